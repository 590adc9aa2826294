/*
 * Lists an object module as text, section by section. dump_object gives from_module a callback
 * that runs the section writers in a fixed order; each reads the same constant module and appends
 * to the same string, so the order of the calls is the order of the listing. Small helpers turn
 * codes and bit sets into words and keep the raw number or a fallback for values they do not know,
 * so that odd modules can still be inspected. formatted and segment_label also serve the HEX
 * writer.
 */
#include "dump/object_dump.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <optional>
#include <string_view>

namespace kelvar {
namespace {

using namespace object;
using ull = unsigned long long;

constexpr int HEX_ROW = 16;

// Headings of the record tables, with the widths of their rows.
constexpr const char* RELOCATION_COLUMNS = "  %5s  %-4s  %-26s  %3s  %-12s  %s\n";
constexpr const char* SYMBOL_COLUMNS = "  %5s  %-18s  %-18s  %5s  %-10s  %3s  %s\n";
constexpr const char* RANGE_COLUMNS = "  %5s  %3s  %-10s  %s\n";

// Writes control bytes, bytes above 0x7e, quotes and backslashes as \xNN, so that a name can
// neither break its line nor end its quotes early: a quote becomes \x22 and a backslash \x5c. The
// cast to uint8_t keeps a byte such as 0x80 at two digits where char is signed.
std::string printable(std::string_view name) {
    std::string result;
    for (char c : name) {
        const auto byte = static_cast<uint8_t>(c);
        if (byte < 0x20 || byte > 0x7e || c == '"' || c == '\\') {
            result += formatted("\\x%02x", byte);
        } else {
            result += c;
        }
    }
    return result;
}

// One table row, used in two ways: lookup compares `code` as a whole value, while bit_names treats
// it as a mask.
struct Named {
    uint32_t code;
    const char* name;
};

constexpr std::array<Named, 5> SEGMENT_TYPES{{
    {MT_CODE, "CODE"},
    {MT_BIT, "BIT"},
    {MT_DATA, "DATA"},
    {MT_XDATA, "XDATA"},
    {MT_IDATA, "IDATA"},
}};

// Segment attributes in the order of their bits; the overlay bits are shown apart.
constexpr std::array<Named, 10> SEGMENT_ATTRIBUTES{{
    {SA_PAGE, "PAGE"},
    {SA_INPAGE, "INPAGE"},
    {SA_BITADDRESSABLE, "BITADDRESSABLE"},
    {SA_UNIT, "UNIT"},
    {SA_INBLOCK, "INBLOCK"},
    {SA_ABSOLUTE, "absolute"},
    {SA_DECLARED, "declared"},
    {SA_SHORT, "SHORT"},
    {SA_ROMDATA, "ROMDATA"},
    {SA_COMMON, "COMMON"},
}};

// Start and end classes are numbered separately although both are stored in a symbol record's
// auxiliary field; the record's type decides which table applies, as symbol_note does.
constexpr std::array<Named, 3> EXTENT_START_CLASSES{{
    {EXTENT_START_CODE, "code"},
    {EXTENT_START_OTHER, "other"},
    {EXTENT_START_ROMDATA, "romdata"},
}};

constexpr std::array<Named, 6> EXTENT_END_CLASSES{{
    {EXTENT_END_DATA, "data"},
    {EXTENT_END_CODE, "code"},
    {EXTENT_END_XDATA, "xdata"},
    {EXTENT_END_IDATA, "idata"},
    {EXTENT_END_BITADDRESSABLE, "bit-addressable data"},
    {EXTENT_END_BIT, "bit"},
}};

// Bits of the low byte of a symbol record's kind word.
constexpr std::array<Named, 4> SYMBOL_CLASSES{{
    {SK_PUBLIC, "public"},
    {SK_EXTERN, "extern"},
    {SK_ABSOLUTE, "absolute"},
    {SK_RELOCATABLE, "relocatable"},
}};

// Both arrays are indexed directly by the width and part that decode_relocation_kind returns, so
// their order must follow those values and neither value may exceed 3.
constexpr std::array<const char*, 4> RELOCATION_SIZES{"byte", "word", "symbol value", "size 3"};
constexpr std::array<const char*, 4> RELOCATION_PARTS{"", "LOW", "HIGH", "BANK"};

// Matches the whole code and takes the first row that fits, so it suits enumerated values and not
// bit sets. Callers print the number as well, which keeps an unknown code readable.
template <std::size_t N>
const char* lookup(const std::array<Named, N>& table, uint32_t code, const char* otherwise) {
    for (const Named& row : table) {
        if (row.code == code) return row.name;
    }
    return otherwise;
}

// The names of the bits set in `bits`, with any bits not in the table in hex.
template <std::size_t N>
std::string bit_names(const std::array<Named, N>& table, uint32_t bits) {
    std::string result;
    // Gathers the mask of every row, set or not, so that what remains of `bits` is exactly what
    // the table cannot name. With rows for 0x01 and 0x02 only, bits 0x05 give the name of 0x01
    // followed by "0x4".
    uint32_t known = 0;
    for (const Named& row : table) {
        known |= row.code;
        if ((bits & row.code) == 0) continue;
        if (!result.empty()) result += ' ';
        result += row.name;
    }
    if ((bits & ~known) != 0) {
        if (!result.empty()) result += ' ';
        result += formatted("0x%x", bits & ~known);
    }
    return result;
}

std::string type_text(uint32_t type) {
    return formatted("0x%02x %s", type, lookup(SEGMENT_TYPES, type, "unknown"));
}

// The overlay bits are masked out before bit_names runs; otherwise they would turn up as an
// unnamed hex remainder. They follow as a list of numbers instead.
std::string attributes_text(uint32_t attributes) {
    std::string result = formatted("0x%04x", attributes);
    const std::string names =
        bit_names(SEGMENT_ATTRIBUTES, attributes & ~uint32_t{SA_OVERLAY_MASK});
    if (!names.empty()) result += ' ' + names;
    if ((attributes & SA_OVERLAY_MASK) != 0) {
        std::string numbers;
        // The position of a bit above SA_OVERLAY_FIRST is the overlay number, so SA_OVERLAY_FIRST
        // itself together with the bit two places higher gives "OVERLAY(0,2)".
        for (int n = 0; n <= MAX_OVERLAY_NUMBER; ++n) {
            if ((attributes & (uint32_t{SA_OVERLAY_FIRST} << n)) == 0) continue;
            numbers += numbers.empty() ? formatted("%d", n) : formatted(",%d", n);
        }
        result += " OVERLAY(" + numbers + ")";
    }
    return result;
}

// ---- the dump

void dump_header(const ObjectModule& module, std::string& out) {
    const Header& h = module.header;
    // 0x0003 is always set; 0x0004 says that undefined symbols remained after the first
    // parse, that is, that the module declares externals.
    std::string flags;
    // Each flag is removed from `rest` once it has been named, and what is left is printed as
    // "other". With the values above, 0x0007 reads "standard, declares externals", while 0x0001
    // reads "other 0x0001", because "standard" needs both of its bits.
    uint32_t rest = h.flags;
    if ((rest & HEADER_FLAGS) == HEADER_FLAGS) {
        flags += " standard";
        rest &= ~uint32_t{HEADER_FLAGS};
    }
    if ((rest & HEADER_FLAG_UNDEFINED) != 0) {
        flags += flags.empty() ? " declares externals" : ", declares externals";
        rest &= ~uint32_t{HEADER_FLAG_UNDEFINED};
    }
    if (rest != 0) flags += formatted("%s other 0x%04x", flags.empty() ? "" : ",", rest);
    out += "header\n";
    out += formatted("  magic            0x%04x\n", h.magic);
    out += formatted("  version          0x%04x\n", h.version);
    out += formatted("  flags            0x%04x%s\n", h.flags, flags.c_str());
    out += formatted("  segments         %u\n", h.segment_count);
    out += formatted("  relocations      %u\n", h.relocation_count);
    out += formatted("  symbols          %u\n", h.symbol_count);
    out += formatted("  data bytes       %u\n", h.data_size);
    out += formatted("  string bytes     %u\n", h.string_size);
    out += formatted("  reserved         0x%04x\n", h.reserved);
}

void dump_segment_table(const ObjectModule& module, std::string& out) {
    // The conversion to ull, here and in the other headings, is needed because a variadic call
    // does not adapt an argument to %llx.
    out += formatted("\nsegment table at 0x%08llx\n", ull{module.layout.segment_table});
    if (module.segments.empty()) out += "  none\n";
    for (int index = FIRST_SEGMENT_INDEX; index <= module.last_segment(); ++index) {
        const ObjectSegment& segment = module.segment(index);
        out += formatted("  segment %d\n", index);
        out += formatted("    reserved       0x%08x\n", segment.reserved);
        out += formatted("    extent         0x%08x\n", segment.extent);
        out += formatted("    file offset    0x%08x%s\n", segment.file_offset,
                         segment.used ? "" : " unused");
        out += formatted("    data bytes     %zu\n", segment.data.size());
        out += formatted("    in use         %u\n", segment.in_use);
        // The name comes from a symbol record but the type and attributes from a module record.
        // Either may be missing without the other, so each has its own fallback line.
        if (const std::string* name = module.segment_name(index)) {
            out += "    name           " + printable(unmarked_name(*name));
            if (name_marked(*name)) out += " (unused: bit 7 of its first character is set)";
            out += '\n';
        } else {
            out += "    name           (no segment symbol record)\n";
        }
        if (const ModuleRecord* record = module.segment_record(index)) {
            out += "    type           " + type_text(record->type) + '\n';
            out += "    attributes     " + attributes_text(record->value) + '\n';
        } else {
            out += "    type           (no segment module record)\n";
        }
    }
}

// Rows of 16 bytes, each labelled with the address of its first byte, or with its
// offset in the block ("+0010") for bytes that no piece places.
void hex_rows(std::span<const uint8_t> bytes, uint64_t first, bool as_offset, std::string& out) {
    // Rows are counted from `first` and not aligned to multiples of 16: 20 bytes from 0x0105 give
    // a full row at 0105 and a row of 4 bytes at 0115.
    for (std::size_t row = 0; row < bytes.size(); row += HEX_ROW) {
        out += formatted(as_offset ? "      +%04llx " : "      %04llx ", ull{first + row});
        const std::size_t end = std::min(bytes.size(), row + HEX_ROW);
        for (std::size_t i = row; i < end; ++i)
            out += formatted(" %02x", bytes[i]);
        out += '\n';
    }
}

// Each block holds its segment's pieces back to back, in the order of their records.
void dump_data_blocks(const ObjectModule& module, std::string& out) {
    out += "\ndata blocks\n";
    if (module.segments.empty()) out += "  none\n";
    for (int index = FIRST_SEGMENT_INDEX; index <= module.last_segment(); ++index) {
        const ObjectSegment& segment = module.segment(index);
        const std::string label = segment_label(module, index);
        // An unused segment ends here, so any range records that name it are seen only in the
        // range table.
        if (!segment.used) {
            out += "  " + label + ": unused\n";
            continue;
        }
        if (segment.data.empty()) {
            out += "  " + label + ": no bytes\n";
        } else {
            out += formatted("  %s: %zu bytes at 0x%08x\n", label.c_str(), segment.data.size(),
                             segment.file_offset);
        }
        const std::span<const uint8_t> block(segment.data);
        // Counts the block's bytes already shown. Since `here` is limited to what is left, it
        // never passes the block size, and both the subtraction and the subspan calls stay in
        // range.
        std::size_t used = 0;
        for (const RangeRecord& range : module.ranges) {
            if (range.segment != index) continue;
            const uint32_t length = range.end - range.start;
            // A piece may claim more bytes than the block still holds. The HEX writer refuses such
            // a module, but the dump shows what there is: in a block of 10 bytes, pieces of 6 and
            // 8 bytes leave 4 for the second, noted as "4 in the block".
            const std::size_t here = std::min<std::size_t>(length, block.size() - used);
            out += formatted("    piece 0x%04x..0x%04x: %u bytes", range.start, range.end, length);
            // The test of `length` keeps an empty piece from being reported as missing its bytes.
            if (here == 0 && length != 0) {
                out += ", none in the block";
            } else if (here != length) {
                out += formatted(", %zu in the block", here);
            }
            out += '\n';
            hex_rows(block.subspan(used, here), range.start, false, out);
            used += here;
        }
        // These bytes have no address, so their rows carry the offset from the start of the block:
        // with 6 of 10 bytes placed, the last 4 are labelled +0006.
        if (used < block.size()) {
            out += formatted("    outside the pieces: %zu bytes\n", block.size() - used);
            hex_rows(block.subspan(used), used, true, out);
        }
    }
}

// Spells out a relocation kind as a list that begins with the operand's size or form and goes on
// with segment, part, relative and mark, leaving out what does not apply, as in "word, segment,
// LOW".
std::string relocation_meaning(uint8_t kind) {
    const RelocationKind k = decode_relocation_kind(kind);
    std::string result;
    // A bit operand is described by its bit number, so it returns before the width and the
    // relative flag are looked at.
    if (k.form == RK_BIT) {
        result = formatted("bit address, bit %d", k.bit_number);
        if (k.part != RK_PART_WHOLE) result += std::string(", ") + RELOCATION_PARTS[k.part];
        if (k.mark) result += ", mark 0x80";
        return result;
    }
    // For a byte, "in-block" replaces the size; other widths keep their size and have "in-block"
    // added after it.
    if (k.form == RK_INBLOCK && k.width == RK_WIDTH_BYTE) {
        result = "in-block";
    } else {
        result = RELOCATION_SIZES[k.width];
        if (k.form == RK_INBLOCK) result += ", in-block";
    }
    if (k.form == RK_SEGMENT) result += ", segment";
    if (k.part != RK_PART_WHOLE) result += std::string(", ") + RELOCATION_PARTS[k.part];
    if (k.relative) result += ", relative";
    if (k.mark) {
        // The writer adds the mark to a plain or segment byte whose value has a high
        // byte; anywhere else it comes from a CALL-class instruction.
        const bool byte = k.width == RK_WIDTH_BYTE && (k.form == 0 || k.form == RK_SEGMENT);
        result += byte ? ", high byte set" : ", call";
    }
    return result;
}

// The number is checked against the table before it is used as an index, so a reference past the
// end is reported in the listing. A record without a name gives just its number; a named one reads
// like 7 "MAIN".
std::string symbol_reference(const ObjectModule& module, uint32_t number) {
    if (number >= module.symbols.size()) return formatted("%u (no such record)", number);
    const auto& name = module.symbols[number].name;
    if (!name) return formatted("%u", number);
    return formatted("%u \"%s\"", number, printable(*name).c_str());
}

void dump_relocations(const ObjectModule& module, std::string& out) {
    out += formatted("\nrelocation records at 0x%08llx\n", ull{module.layout.relocations});
    if (module.relocations.empty()) {
        out += "  none\n";
        return;
    }
    // The headings are strings and the rows mostly numbers, so each table has a second format
    // string for its rows. A changed column width has to be changed in both.
    out += formatted(RELOCATION_COLUMNS, "no", "kind", "meaning", "seg", "address", "index");
    for (std::size_t i = 0; i < module.relocations.size(); ++i) {
        const RelocationRecord& r = module.relocations[i];
        // Tested before decoding, since padding would otherwise be listed as a relocation. It
        // still uses up a number, so the "no" column stays the position in the table.
        if (is_padding(r)) {
            out += formatted("  %5zu  padding (8 zero bytes)\n", i);
            continue;
        }
        uint32_t address = r.address;
        std::string note;
        // With a HIGH part the address word also carries the operand's low byte, in the bits from
        // HIGH_OPERAND_SHIFT up. The mask takes it out of the address, and the note shows it at
        // the end of the row. For the other parts the whole word is the address.
        if (decode_relocation_kind(r.kind).part == RK_PART_HIGH) {
            address &= RELOCATION_ADDRESS_MASK;
            note = formatted("  HIGH operand low byte 0x%02x", r.address >> HIGH_OPERAND_SHIFT);
        }
        // With segment 0 the address field is shown as a record number, in decimal, and not as a
        // place in a segment.
        const std::string where =
            r.segment == 0 ? formatted("record %u", address) : formatted("0x%08x", address);
        // RELOCATION_ABSOLUTE_INDEX is a marker and not a record number, so it has to be caught
        // before symbol_reference looks it up.
        const std::string index = r.index == RELOCATION_ABSOLUTE_INDEX
                                      ? std::string("absolute")
                                      : symbol_reference(module, r.index);
        out += formatted("  %5zu  0x%02x  %-26s  %3u  %-12s  %s%s\n", i, unsigned{r.kind},
                         relocation_meaning(r.kind).c_str(), r.segment, where.c_str(),
                         index.c_str(), note.c_str());
    }
}

// Gives the remark at the end of a symbol row. The auxiliary number is explained only for the two
// extent types; an empty result makes the caller leave out the separating spaces too.
std::string symbol_note(const ObjectSymbol& record) {
    const uint32_t type = record.type();
    const std::optional<std::string>& name = record.name;
    if (type == RT_EXTENT_START) {
        return formatted("start class %u %s", record.auxiliary,
                         lookup(EXTENT_START_CLASSES, record.auxiliary, "unknown"));
    }
    if (type == RT_EXTENT_END) {
        return formatted("end class %u %s", record.auxiliary,
                         lookup(EXTENT_END_CLASSES, record.auxiliary, "unknown"));
    }
    if (type == RT_SEGMENT && name && name_marked(*name)) {
        return "unused: bit 7 of the first character is set";
    }
    return {};
}

void dump_symbols(const ObjectModule& module, std::string& out) {
    out += formatted("\nsymbol records at 0x%08llx\n", ull{module.layout.symbols});
    if (module.symbols.empty()) {
        out += "  none\n";
        return;
    }
    out += formatted(SYMBOL_COLUMNS, "no", "type", "class", "aux", "value", "seg", "name");
    for (std::size_t i = 0; i < module.symbols.size(); ++i) {
        const ObjectSymbol& record = module.symbols[i];
        const uint8_t type = record.type();
        const char* known = record_type_name(type);
        // record_type_name may return null; such a record is labelled "debug", with its type
        // number still shown.
        const std::string type_name = formatted("0x%02x %s", type, known ? known : "debug");
        std::string classes = bit_names(SYMBOL_CLASSES, record.classes());
        // Keeps the column filled when no class bit is set, so that a row has an entry under every
        // heading.
        if (classes.empty()) classes.push_back('-');
        const auto& name = record.name;
        // A bare dash means no name at all; a real name is put in quotes, so a symbol called "-"
        // can be told apart.
        std::string shown = "-";
        if (name) {
            // The mark is stripped from segment names only, where symbol_note reports it in words.
            // In other records a first byte with bit 7 set stays part of the name and appears as
            // an escape such as \xc1.
            const bool segment_name = type == RT_SEGMENT && name_marked(*name);
            shown.assign(1, '"')
                .append(printable(segment_name ? unmarked_name(*name) : *name))
                .push_back('"');
        }
        const std::string note = symbol_note(record);
        out += formatted("  %5zu  %-18s  %-18s  %5u  0x%08x  %3u  %s%s%s\n", i, type_name.c_str(),
                         classes.c_str(), record.auxiliary, record.value, record.segment,
                         shown.c_str(), note.empty() ? "" : "  ", note.c_str());
    }
}

// Gives only the place and size of the section; the names themselves are listed with the symbol
// records.
void dump_strings(const ObjectModule& module, std::string& out) {
    out += formatted("\nstring section at 0x%08llx: %u bytes\n", ull{module.layout.strings},
                     module.header.string_size);
}

void dump_ranges(const ObjectModule& module, std::string& out) {
    const RangeHeader& h = module.range_header;
    out += formatted("\nrange header at 0x%08llx\n", ull{module.layout.range_header});
    out += formatted("  magic            0x%04x\n", h.magic);
    out += formatted("  reserved         0x%04x\n", h.reserved);
    out += formatted("  range records    %u\n", h.range_count);
    out += formatted("  module records   %u\n", h.module_record_count);
    out += formatted("\nrange records at 0x%08llx\n", ull{module.layout.ranges});
    if (module.ranges.empty()) {
        out += "  none\n";
        return;
    }
    out += formatted(RANGE_COLUMNS, "no", "seg", "start", "end");
    for (std::size_t i = 0; i < module.ranges.size(); ++i) {
        const RangeRecord& r = module.ranges[i];
        out += formatted("  %5zu  %3u  0x%08x  0x%08x", i, r.segment, r.start, r.end);
        // The reserved field has no column and is added only when it is not zero, so that an
        // unexpected value stands out.
        if (r.reserved != 0) out += formatted("  reserved 0x%04x", r.reserved);
        out += '\n';
    }
}

void dump_module_records(const ObjectModule& module, std::string& out) {
    out += formatted("\nmodule records at 0x%08llx\n", ull{module.layout.module_records});
    if (module.module_records.empty()) out += "  none\n";
    for (std::size_t i = 0; i < module.module_records.size(); ++i) {
        const ModuleRecord& r = module.module_records[i];
        // The tag selects one of two readings of the same fields. Every record with another tag is
        // listed as a register bank mask, held in `value`.
        if (r.tag == SEGMENT_RECORD_TAG) {
            out += formatted("  %5zu  segment %u: type %s, attributes %s\n", i, r.segment,
                             type_text(r.type).c_str(), attributes_text(r.value).c_str());
            continue;
        }
        std::string banks;
        // Bit n stands for bank n, so a mask of 0x00000005 gives "banks 0 2". The unsigned 1 keeps
        // the shift to bit 31 well defined.
        for (int bank = 0; bank < 32; ++bank) {
            if ((r.value & (uint32_t{1} << bank)) != 0) banks += formatted(" %d", bank);
        }
        out += formatted("  %5zu  register banks: mask 0x%08x, banks%s", i, r.value,
                         banks.empty() ? " none" : banks.c_str());
        // A bank record makes no use of these two fields, so they are shown only when one of them
        // is not zero.
        if (r.type != 0 || r.segment != 0) {
            out += formatted(", reserved 0x%04x 0x%04x", r.type, r.segment);
        }
        out += '\n';
    }
}

}  // namespace

// Formats in two passes: the first only measures, the second writes into a string of that size.
// The arguments must match the format exactly, as with printf, so a std::string has to be passed
// through c_str().
std::string formatted(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    va_list copy;
    // A va_list cannot be read twice, so the measuring pass uses up a copy and leaves the original
    // for the writing pass.
    va_copy(copy, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string result;
    // An empty text and a formatting error, reported as a negative length, both give an empty
    // string.
    if (length > 0) {
        // The extra byte is for the terminating zero that vsnprintf writes, and pop_back removes
        // it again: formatted("%02X", 10) measures 2, uses a buffer of 3 and returns "0A".
        result.assign(static_cast<std::size_t>(length) + 1, '\0');
        std::vsnprintf(result.data(), result.size(), format, arguments);
        result.pop_back();
    }
    va_end(arguments);
    return result;
}

// "segment 3 MYCODE", or just the number when no record names it.
std::string segment_label(const ObjectModule& module, int index) {
    std::string label = formatted("segment %d", index);
    if (const std::string* name = module.segment_name(index)) {
        label += ' ' + printable(unmarked_name(*name));
    }
    return label;
}

// The callback leaves its error parameter unnamed and always returns true: the listing describes
// oddities and does not refuse them, so any refusal has to come from from_module.
DumpResult dump_object(std::span<const uint8_t> image) {
    return from_module(image, [](const ObjectModule& module, std::string& out, std::string&) {
        dump_header(module, out);
        dump_segment_table(module, out);
        dump_data_blocks(module, out);
        dump_relocations(module, out);
        dump_symbols(module, out);
        dump_strings(module, out);
        dump_ranges(module, out);
        dump_module_records(module, out);
        return true;
    });
}

}  // namespace kelvar
