/*
 * Turns the bytes of an object module into a LinkModule and gives the lookups later work needs on
 * it. decode_module reads the records, copies the symbols first because part names and relocation
 * checks depend on them, then fills the parts, their pieces, the relocations and the line marks.
 * Parts are found through segment numbers that start at FIRST_SEGMENT_INDEX, while vectors count
 * from zero, so LinkModule::part does the conversion. decode_kind splits a relocation's kind byte,
 * and piece_at relies on the by_start order and overlap flag that decode_module sets.
 */
#include "linker/link_module.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "object/object_format.h"
#include "object/object_module.h"

namespace kelvar::link {
namespace {

using namespace object;

// An exclusive end: a piece may end at exactly 0x10000, which makes 0xFFFF its last byte.
constexpr uint32_t ADDRESS_SPACE_END = 0x10000;

// One row serves both directions, from record code to type and from type to text, so a new memory
// type needs only a row here.
struct TypeRow {
    uint32_t code;
    MemoryType type;
    const char* text;
};
// The memory types of the segment module records.
constexpr std::array<TypeRow, 5> MEMORY_TYPES{{
    {MT_CODE, MemoryType::CODE, "CODE"},
    {MT_BIT, MemoryType::BIT, "BIT"},
    {MT_DATA, MemoryType::DATA, "DATA"},
    {MT_XDATA, MemoryType::XDATA, "XDATA"},
    {MT_IDATA, MemoryType::IDATA, "IDATA"},
}};

// The digit count is a minimum: hex(0x1F, 4) gives "001FH", and a larger value is printed in full.
// Eight digits, the H and the ending zero fit the buffer.
std::string hex(uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*XH", digits, value);
    return text;
}

// Only the last extension goes, so "dir/a.b.obj" gives "a.b". A dot in first place is kept, since
// removing from there would leave an empty name.
std::string base_name(const std::string& file) {
    std::string name = file;
    if (const auto slash = name.find_last_of("/\\"); slash != std::string::npos) {
        name.erase(0, slash + 1);
    }
    if (const auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.erase(dot);
    return name;
}

}  // namespace

const char* memory_type_text(MemoryType type) {
    for (const TypeRow& row : MEMORY_TYPES) {
        if (row.type == type) return row.text;
    }
    // Reached for a type without a row in the table, that is, one that no segment module record
    // can carry.
    return "NUMBER";
}

std::optional<MemoryType> memory_type_from_record(uint32_t code) {
    for (const TypeRow& row : MEMORY_TYPES) {
        if (row.code == code) return row.type;
    }
    return std::nullopt;
}

bool Part::absolute() const {
    return (attributes & object::SA_ABSOLUTE) != 0;
}

// Gives the index of the one piece that holds all of the width bytes from the offset, -1 if no
// piece holds them all or a piece holds only some, and -2 if more than one piece holds them. The
// binary search needs by_start sorted by start and free of overlaps; otherwise the pieces are
// scanned in turn.
int Part::piece_at(uint32_t at, uint32_t width) const {
    if (!overlapping && !by_start.empty()) {
        // The last piece that starts at or below the offset is the only one that
        // can hold it.
        const auto after =
            std::upper_bound(by_start.begin(), by_start.end(), at, [&](uint32_t offset, int i) {
                return offset < pieces[static_cast<std::size_t>(i)].start;
            });
        if (after == by_start.begin()) return -1;
        const int index = *(after - 1);
        const Piece& piece = pieces[static_cast<std::size_t>(index)];
        // The sum is taken in 64 bits so that it cannot wrap. In a piece 0x10-0x20, two bytes at
        // 0x1E fit, but at 0x1F they would end at 0x21 and give -1.
        return at < piece.end && uint64_t{at} + width <= piece.end ? index : -1;
    }
    int found = -1;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const Piece& piece = pieces[i];
        const bool covers_first = at >= piece.start && at < piece.end;
        const bool covers_any = at < piece.end && at + width > piece.start;
        if (!covers_any) continue;
        // A place that crosses the edge of a piece is refused at once, even if another piece holds
        // it whole, because its bytes would then belong to different pieces.
        if (!covers_first || at + width > piece.end) return -1;
        if (!overlapping) return static_cast<int>(i);
        // With overlapping pieces the scan must go on after a hit, since a second full match makes
        // the place ambiguous.
        if (found >= 0) return -2;
        found = static_cast<int>(i);
    }
    return found;
}

// The extern bit wins: a symbol record with both bits set counts as external and not as public.
bool ModuleSymbol::is_public() const {
    return type == RT_SYMBOL && (kind & SK_PUBLIC) != 0 && (kind & SK_EXTERN) == 0;
}

bool ModuleSymbol::is_external() const {
    return type == RT_SYMBOL && (kind & SK_EXTERN) != 0;
}

// Takes the segment number used in the records, not a position in the vector, and gives null
// outside the module's range. The pointer stays good only while the parts vector is not resized.
Part* LinkModule::part(int index) {
    const int at = index - FIRST_SEGMENT_INDEX;
    if (at < 0 || at >= static_cast<int>(parts.size())) return nullptr;
    return &parts[static_cast<std::size_t>(at)];
}

const Part* LinkModule::part(int index) const {
    // The cast is harmless to a const module because the other overload only computes an address
    // and changes nothing.
    return const_cast<LinkModule*>(this)->part(index);
}

std::string LinkModule::where() const {
    return file + " [" + name + "]";
}

// Splits the kind byte into class, part, width and mark, or gives nothing for a combination that
// has no meaning here. The order of the tests matters: the bit class comes first because it uses
// the size bits for the bit number, and segment 0 comes next because such a record completes a
// symbol instead of patching bytes, which is why its width is 0.
std::optional<DecodedKind> decode_kind(uint8_t kind, uint8_t segment) {
    DecodedKind decoded;
    decoded.mark = (kind & RK_MARK) != 0;
    const unsigned size = kind & RK_SIZE_MASK;
    const auto part = static_cast<RelocationPart>((kind & RK_PART_MASK) >> 2);
    const unsigned cls = kind & RK_CLASS_MASK;
    if (cls == RK_BIT) {
        // Bits 0, 1 and 4 are the bit number; only LOW may stand before a bit.
        if (decoded.mark || (part != RelocationPart::WHOLE && part != RelocationPart::LOW)) {
            return std::nullopt;
        }
        decoded.cls = segment == 0 ? RelocationClass::SYMBOL_BIT : RelocationClass::BIT;
        // Bits 0 and 1 stay in place and bit 4 moves down to bit 2: low bits 0x13 give 3 | 4, bit
        // number 7.
        decoded.bit = static_cast<int>((kind & 0x03) | ((kind >> 2) & 0x04));
        decoded.part = part;
        decoded.width = segment == 0 ? 0 : 1;
        return decoded;
    }
    if (segment == 0) {
        if (kind != 0x02) return std::nullopt;
        decoded.cls = RelocationClass::SYMBOL;
        decoded.width = 0;
        return decoded;
    }
    // From here the size bits select a byte (0) or a word (1), so the other values are refused.
    if (size > 1) return std::nullopt;
    decoded.part = part;
    if (cls == RK_INBLOCK) {
        // An in-block reference has size bits 0 like a byte, yet its width is 2, so the class must
        // be settled before the size is turned into a width.
        if (size != 0 || (kind & RK_RELATIVE) != 0) return std::nullopt;
        if (part != RelocationPart::WHOLE && part != RelocationPart::LOW) return std::nullopt;
        decoded.cls = RelocationClass::INBLOCK;
        decoded.width = 2;
        return decoded;
    }
    if ((kind & RK_RELATIVE) != 0) {
        if (size != 0 || part != RelocationPart::WHOLE || cls != 0) return std::nullopt;
        decoded.cls = RelocationClass::RELATIVE;
        decoded.width = 1;
        return decoded;
    }
    decoded.cls = size == 0 ? RelocationClass::BYTE : RelocationClass::WORD;
    decoded.width = size == 0 ? 1 : 2;
    return decoded;
}

// Absolute hides the other attributes. Otherwise the names are joined in table order, then the
// overlay sets, and a segment with none of them reads as UNIT.
std::string segment_class_text(uint16_t attributes) {
    if ((attributes & object::SA_ABSOLUTE) != 0) return "absolute";
    struct Named {
        uint16_t bit;
        const char* text;
    };
    static constexpr std::array<Named, 8> NAMES{{
        {object::SA_PAGE, "PAGE"},
        {object::SA_INPAGE, "INPAGE"},
        {object::SA_INBLOCK, "INBLOCK"},
        {object::SA_BITADDRESSABLE, "BITADDRESSABLE"},
        {object::SA_SHORT, "SHORT"},
        {object::SA_UNIT, "UNIT"},
        {object::SA_ROMDATA, "ROMDATA"},
        {object::SA_COMMON, "COMMON"},
    }};
    std::string text;
    for (const Named& named : NAMES) {
        if ((attributes & named.bit) == 0) continue;
        if (!text.empty()) text += ' ';
        text += named.text;
    }
    // Dividing by the first overlay bit brings the set bits down to bit 0: a result of 5 has bits
    // 0 and 2 and prints as OVERLAY(0,2).
    if (const unsigned sets = (attributes & object::SA_OVERLAY_MASK) / object::SA_OVERLAY_FIRST;
        sets != 0) {
        std::string numbers;
        for (int n = 0; n < 4; ++n) {
            if ((sets & (1u << n)) == 0) continue;
            if (!numbers.empty()) numbers += ',';
            numbers += static_cast<char>('0' + n);
        }
        if (!text.empty()) text += ' ';
        text += "OVERLAY(" + numbers + ")";
    }
    return text.empty() ? "UNIT" : text;
}

// Once the image itself can be read, errors do not stop the decoding: each clears ok and the work
// goes on, so one run reports as many problems as it can. When false is returned the module may be
// partly filled and should not be linked. Warnings leave the result true.
bool decode_module(std::span<const uint8_t> image, const std::string& file, LinkModule& module,
                   Diagnostics& diagnostics) {
    module.file = file;
    module.name = base_name(file);
    ObjectReadResult read = read_object_module(image);
    if (!read.module) {
        diagnostics.report(L102, file, {read.error});
        return false;
    }
    // The read module is ours alone: its blocks and names move into the parts.
    ObjectModule& object = *read.module;

    module.symbols.reserve(object.symbols.size());
    for (ObjectSymbol& record : object.symbols) {
        ModuleSymbol symbol;
        symbol.type = record.type();
        symbol.kind = record.classes();
        symbol.auxiliary = record.auxiliary;
        symbol.value = record.value;
        symbol.segment = record.segment;
        symbol.name = std::move(record.name);
        module.symbols.push_back(std::move(symbol));
    }
    // The first named module record replaces the name taken from the file. This must come before
    // where() is called, as the text it builds goes into the later messages.
    for (const ModuleSymbol& symbol : module.symbols) {
        if (symbol.type == RT_MODULE && symbol.name) {
            module.name = *symbol.name;
            break;
        }
    }
    const std::string where = module.where();
    bool ok = true;

    // Parts, their names and types.
    module.parts.resize(object.segments.size());
    // Holds for each part the number of its first named segment record, or -1 if there is none;
    // later records for the same part are ignored.
    std::vector<int> name_record(object.segments.size(), -1);
    for (std::size_t i = 0; i < module.symbols.size(); ++i) {
        const ModuleSymbol& symbol = module.symbols[i];
        const int at = static_cast<int>(symbol.segment) - FIRST_SEGMENT_INDEX;
        if (symbol.type == RT_SEGMENT && symbol.name && at >= 0 &&
            at < static_cast<int>(name_record.size()) &&
            name_record[static_cast<std::size_t>(at)] < 0) {
            name_record[static_cast<std::size_t>(at)] = static_cast<int>(i);
        }
    }
    std::vector<bool> typed(object.segments.size(), false);
    for (const ModuleRecord& record : object.module_records) {
        // A bank record describes the whole module and not a segment, so it is taken out before
        // its segment number is looked up.
        if (record.tag == BANK_RECORD_TAG) {
            module.bank_mask = record.value;
            continue;
        }
        Part* part = module.part(record.segment);
        if (part == nullptr) continue;
        const auto type = memory_type_from_record(record.type);
        if (!type) {
            diagnostics.report(
                L103, where,
                {std::to_string(record.segment), "unknown memory type " + hex(record.type, 2)});
            ok = false;
            continue;
        }
        // If a segment has several valid records, the last one sets its type and attributes.
        part->type = *type;
        part->attributes = static_cast<uint16_t>(record.value);
        typed[static_cast<std::size_t>(record.segment - FIRST_SEGMENT_INDEX)] = true;
    }
    for (std::size_t i = 0; i < module.parts.size(); ++i) {
        Part& part = module.parts[i];
        ObjectSegment& entry = object.segments[i];
        part.index = FIRST_SEGMENT_INDEX + static_cast<int>(i);
        part.extent = entry.extent;
        part.used = entry.used;
        part.bytes = std::move(entry.data);
        if (name_record[i] >= 0) {
            part.name =
                unmarked_name(*module.symbols[static_cast<std::size_t>(name_record[i])].name);
        } else {
            // A part without a segment record still gets a name, built from its segment number, so
            // that messages can refer to it.
            part.name = "?" + std::to_string(part.index);
        }
        if (!typed[i]) {
            diagnostics.report(L103, where, {part.name, "no segment module record"});
            ok = false;
        }
        if ((part.attributes & ~KNOWN_ATTRIBUTES) != 0) {
            diagnostics.report(W112, where,
                               {part.name, hex(part.attributes & ~KNOWN_ATTRIBUTES, 4)});
            // Unknown bits are dropped after the warning, so later tests see only attributes they
            // know.
            part.attributes &= KNOWN_ATTRIBUTES;
        }
    }

    // Pieces: the data block holds the bytes of a CODE part's pieces back to back.
    std::vector<uint32_t> filled(module.parts.size(), 0);
    // Types must be set by now, because only pieces of CODE parts take up room in a data block.
    for (const RangeRecord& range : object.ranges) {
        Part* part = module.part(range.segment);
        if (part == nullptr) continue;
        const std::size_t at = static_cast<std::size_t>(range.segment - FIRST_SEGMENT_INDEX);
        if (range.end > ADDRESS_SPACE_END) {
            diagnostics.report(L103, where,
                               {part->name, "piece " + hex(range.start, 4) + "-" +
                                                hex(range.end, 4) + " lies beyond 64 KB"});
            ok = false;
            continue;
        }
        // The running total is the piece's offset in the data block. CODE pieces 0x00-0x10 and
        // 0x20-0x28 get offsets 0 and 16, and the block must then hold 24 bytes. In other parts
        // the total stays 0.
        Piece piece{range.start, range.end, filled[at]};
        if (part->type == MemoryType::CODE) filled[at] += range.end - range.start;
        part->pieces.push_back(piece);
    }
    for (Part& part : module.parts) {
        const std::size_t at = static_cast<std::size_t>(part.index - FIRST_SEGMENT_INDEX);
        if (part.type == MemoryType::CODE && filled[at] != part.bytes.size()) {
            diagnostics.report(
                L103, where,
                {part.name, "its pieces hold " + std::to_string(filled[at]) +
                                " bytes but its data block " + std::to_string(part.bytes.size())});
            ok = false;
        }
        if (part.type != MemoryType::CODE && !part.bytes.empty()) {
            diagnostics.report(L103, where,
                               {part.name, std::string("data bytes in a ") +
                                               memory_type_text(part.type) + " segment"});
            ok = false;
        }
        uint32_t largest = 0;
        for (const Piece& piece : part.pieces)
            largest = std::max(largest, piece.end);
        // The extent is an end offset, not a byte count, so gaps between pieces count towards it.
        // A part without pieces has only its extent to go by, and that is checked against 64 KB
        // below.
        if (!part.pieces.empty() && largest != part.extent) {
            diagnostics.report(
                L103, where,
                {part.name, "extent " + hex(part.extent, 4) +
                                " is not the end of its largest piece " + hex(largest, 4)});
            ok = false;
        }
        if (part.pieces.empty() && part.extent > ADDRESS_SPACE_END) {
            diagnostics.report(L103, where, {part.name, "extent beyond 64 KB"});
            ok = false;
        }
        // Overlapping pieces: the later bytes are kept.
        for (std::size_t i = 0; i < part.pieces.size(); ++i) {
            // Empty pieces stay in the list but not in the order, as they can hold no place and
            // could hide a real piece that starts at the same offset.
            if (part.pieces[i].end > part.pieces[i].start)
                part.by_start.push_back(static_cast<int>(i));
        }
        std::stable_sort(part.by_start.begin(), part.by_start.end(), [&](int a, int b) {
            const Piece& x = part.pieces[static_cast<std::size_t>(a)];
            const Piece& y = part.pieces[static_cast<std::size_t>(b)];
            return x.start != y.start ? x.start < y.start : x.end < y.end;
        });
        std::vector<Piece> sorted;
        for (int i : part.by_start)
            sorted.push_back(part.pieces[static_cast<std::size_t>(i)]);
        uint32_t reach = 0;
        bool any = false;
        for (const Piece& piece : sorted) {
            // Comparing with the furthest end so far, not just the previous piece, finds a piece
            // that lies under a long earlier one. For 0x10-0x30 and 0x20-0x40 the warning names
            // 0020H-002FH, with the last shared byte included.
            if (any && piece.start < reach && piece.end > piece.start) {
                part.overlapping = true;
                diagnostics.report(W109, where,
                                   {part.name, hex(piece.start, 4) + "-" +
                                                   hex(std::min(reach, piece.end) - 1, 4)});
            }
            if (piece.end > piece.start) {
                reach = std::max(reach, piece.end);
                any = true;
            }
        }
    }

    // Relocation records.
    int padding = 0;
    module.relocations.reserve(object.relocations.size());
    for (std::size_t i = 0; i < object.relocations.size(); ++i) {
        const RelocationRecord& record = object.relocations[i];
        Relocation relocation;
        relocation.kind = record.kind;
        relocation.segment = record.segment;
        relocation.index = record.index;
        relocation.address = record.address;
        if (is_padding(record)) {
            // Padding is kept in the list, as is a record that cannot be decoded, so that a
            // relocation's position stays equal to its record number. Messages and the completing
            // field use that number.
            relocation.padding = true;
            ++padding;
            module.relocations.push_back(relocation);
            continue;
        }
        const auto decoded = decode_kind(record.kind, record.segment);
        if (!decoded) {
            diagnostics.report(L104, where, {std::to_string(i), hex(record.kind, 2)});
            ok = false;
            relocation.padding = true;
            module.relocations.push_back(relocation);
            continue;
        }
        relocation.decoded = *decoded;
        if (decoded->part == RelocationPart::HIGH) {
            // For a HIGH part the top byte of the address field carries the operand's low byte:
            // 0x34001200 gives 0x34 and leaves 0x001200 as the offset. The mask must follow, or
            // the offset would be far outside the part.
            relocation.high_operand_low = static_cast<uint8_t>(record.address >> 24);
            relocation.address &= 0x00FFFFFF;
        }
        // The absolute index refers to no symbol record, so there is nothing to look up.
        if (record.index != RELOCATION_ABSOLUTE_INDEX) {
            if (record.index >= module.symbols.size()) {
                diagnostics.report(
                    L106, where,
                    {std::to_string(i), std::to_string(record.index), "not in the module"});
                ok = false;
            } else {
                const uint8_t type = module.symbols[record.index].type;
                if (type != RT_SYMBOL && type != RT_SEGMENT) {
                    diagnostics.report(
                        L106, where,
                        {std::to_string(i), std::to_string(record.index),
                         "a record of type " + hex(type, 2) + ", not a symbol or a segment"});
                    ok = false;
                }
            }
        }
        // With segment 0 the address is the number of a symbol record, not an offset into a part.
        if (record.segment == 0) {
            if (record.address >= module.symbols.size()) {
                diagnostics.report(
                    L106, where,
                    {std::to_string(i), std::to_string(record.address), "not in the module"});
                ok = false;
            } else {
                ModuleSymbol& completed = module.symbols[record.address];
                // A symbol may be completed by one relocation only. The first stays recorded, and
                // a second is reported with both record numbers.
                if (completed.completing >= 0) {
                    diagnostics.report(L113, where,
                                       {std::to_string(completed.completing), std::to_string(i),
                                        "symbol record " + std::to_string(record.address)});
                    ok = false;
                } else {
                    completed.completing = static_cast<int>(i);
                }
            }
        } else if (module.part(record.segment) == nullptr) {
            diagnostics.report(L107, where,
                               {std::to_string(i), "segment " + std::to_string(record.segment) +
                                                       ", which the module does not have"});
            ok = false;
        }
        module.relocations.push_back(relocation);
    }
    if (padding > 0) diagnostics.report(W105, where, {std::to_string(padding)});

    // File and line records, for naming the source line of a place.
    int file_index = -1;
    // Record order matters here: a line belongs to the file record last seen before it, and lines
    // ahead of the first file keep index -1.
    for (const ModuleSymbol& symbol : module.symbols) {
        // ?FILE records and the source-file records of the assembler line information.
        if ((symbol.type == RT_FILE || symbol.type == RT_SOURCE_FILE) && symbol.name) {
            module.files.push_back(*symbol.name);
            file_index = static_cast<int>(module.files.size()) - 1;
        } else if (symbol.type == RT_LINE) {
            if (module.part(symbol.segment) == nullptr) continue;
            // The mark stores the zero-based position of the part, unlike the segment number that
            // LinkModule::part expects.
            module.lines.push_back(
                {symbol.segment - FIRST_SEGMENT_INDEX, symbol.value, symbol.auxiliary, file_index});
        }
    }
    // Sorting comes after the walk because file indexes depend on record order. Being stable, it
    // keeps lines at the same offset in the order of their records.
    std::stable_sort(module.lines.begin(), module.lines.end(),
                     [](const LineMark& a, const LineMark& b) {
                         return a.part != b.part ? a.part < b.part : a.offset < b.offset;
                     });
    return ok;
}

}  // namespace kelvar::link
