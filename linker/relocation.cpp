/*
 * Completes the code bytes that depend on addresses known only after placement, for an 8051
 * linker. One walk over the linked modules checks each relocation record, gathers its operands,
 * hands them to a pure arithmetic step and stores the resulting bytes back into the part, or turns
 * the returned message number into a diagnostic. Parts must already be placed and externals bound
 * to the public table, because the walk reads bases and bindings without setting them. Unresolved
 * externals are collected per module and reported after that module's records, so each is named
 * once with a count of its uses.
 */
#include "linker/relocation.h"

namespace kelvar::link {

// Expects `bit` in 0-7; a larger one would run into the next byte's bits. Byte 22H bit 3 gives
// (22H-20H)*8+3 = 13H, and byte 90H bit 5 gives 95H.
std::optional<uint32_t> bit_address(uint32_t byte, int bit) {
    if (byte >= 0x20 && byte <= 0x2F) return (byte - 0x20) * 8 + static_cast<uint32_t>(bit);
    if (byte >= 0x80 && byte <= 0xFF && byte % 8 == 0) return byte + static_cast<uint32_t>(bit);
    return std::nullopt;
}

// Works on its input alone and reports nothing: message 0 means the bytes are ready, otherwise the
// caller words the diagnostic from `value` and `distance`. The target is widened to 64 bits so
// that sums can go negative or pass 64K before the range checks see them.
RelocationOutcome compute_relocation(const RelocationInput& input) {
    RelocationOutcome out;
    const DecodedKind& kind = input.kind;
    const uint8_t b0 = input.known[0];
    const uint8_t b1 = input.known[1];
    const int64_t t = input.target;
    // Start from the known bytes, since a case may replace just one of them and the caller writes
    // both back for a two-byte record.
    out.bytes[0] = b0;
    out.bytes[1] = b1;
    switch (kind.cls) {
        case RelocationClass::BYTE:
        case RelocationClass::WORD: {
            const bool word = kind.cls == RelocationClass::WORD;
            // A word with a part keeps that part's value in its low byte.
            const uint8_t b = word ? b1 : b0;
            uint8_t result = 0;
            switch (kind.part) {
                case RelocationPart::WHOLE: {
                    if (word) {
                        // The whole word wraps at 64K and has no range check, which lets the known
                        // bytes act as a negative addend: target 1234H with FFH FEH gives 1232H.
                        const int64_t value = (t + b0 * 256 + b1) & 0xFFFF;
                        out.bytes[0] = static_cast<uint8_t>(value >> 8);
                        out.bytes[1] = static_cast<uint8_t>(value);
                        out.value = value;
                        return out;
                    }
                    // The mark says the assembler's value had a high byte FF: the
                    // addend is negative.
                    const int64_t value = t + (kind.mark ? b - 256 : b);
                    // Stored before the check because L400 prints it. With known byte FEH and
                    // target 30H, a marked record gives 2EH, while an unmarked one gives 12EH and
                    // fails.
                    out.value = value;
                    // Accepts -256 to 255, so a value with high byte FF passes as well as one with
                    // high byte 00; -1 is stored as FFH.
                    if (value > 0xFF || value < -256) {
                        out.message = L400;
                        return out;
                    }
                    result = static_cast<uint8_t>(value & 0xFF);
                    break;
                }
                case RelocationPart::LOW:
                    result = static_cast<uint8_t>((t + b) & 0xFF);
                    break;
                case RelocationPart::HIGH:
                    // The operand's low byte takes part so that its carry reaches the high byte:
                    // 12F0H + 01H*256 + 20H = 1410H gives 14H, where leaving out the 20H would
                    // give 13H.
                    result =
                        static_cast<uint8_t>(((t + b * 256 + input.high_operand_low) >> 8) & 0xFF);
                    break;
                case RelocationPart::BANK:
                    // No code banking: every address is in bank 0.
                    result = b;
                    break;
            }
            // In a word the result goes to the second byte and the first keeps what the assembler
            // left.
            if (word) {
                out.bytes[1] = result;
            } else {
                out.bytes[0] = result;
            }
            out.value = result;
            return out;
        }
        case RelocationClass::RELATIVE: {
            // The known byte is a signed displacement counted from the byte after it. Adding the
            // record's address + 1 turns it back into an offset from the target's base, and the
            // distance is then measured from the final place. With base 1000H, address 10H, place
            // 1010H and byte FEH, the target is 100FH and the distance -2 again.
            const int64_t displacement = static_cast<int8_t>(b0);
            const int64_t target = t + displacement + input.address + 1;
            const int64_t distance = target - (int64_t{input.place} + 1);
            out.value = target;
            out.distance = distance;
            // The distance must fit the signed byte that the processor adds to the address of the
            // next instruction.
            if (distance < -128 || distance > 127) {
                out.message = L402;
                return out;
            }
            out.bytes[0] = static_cast<uint8_t>(distance & 0xFF);
            return out;
        }
        case RelocationClass::INBLOCK: {
            // The top three opcode bits are address bits 8-10: 71H 45H gives 60H*8 + 45H = 345H.
            const uint32_t low11 = (uint32_t{b0} & 0xE0) * 8 + b1;
            // For a target in a segment the assembler checked the block on offsets,
            // so the missing bits 11-15 are those of the next instruction's offset.
            const uint32_t addend =
                input.target_is_segment ? (((input.address + 2) & 0xF800) | low11) : low11;
            // For example, a segment target at 2000H, record address 0900H and low bits 123H give
            // the addend 0923H and the destination 2923H.
            uint32_t q = static_cast<uint32_t>((t + addend) & 0xFFFF);
            if (kind.part == RelocationPart::LOW) q = static_cast<uint32_t>((t + low11) & 0xFF);
            out.value = q;
            // The block is that of the next instruction, two bytes on, not of the jump itself: a
            // jump at 07FEH reaches 0800H-0FFFH.
            if ((q & 0xF800) != ((input.place + 2) & 0xF800)) {
                out.message = L401;
                return out;
            }
            // Bits 8-10 of the destination return to the top of the opcode and the low five opcode
            // bits stay: 2345H with opcode 11H gives 71H 45H.
            out.bytes[0] = static_cast<uint8_t>((b0 & 0x1F) | ((q >> 3) & 0xE0));
            out.bytes[1] = static_cast<uint8_t>(q & 0xFF);
            return out;
        }
        case RelocationClass::BIT: {
            // The byte address wraps at 256 and is kept as the value so that L403 can name it.
            const uint32_t byte = static_cast<uint32_t>((t + b0) & 0xFF);
            out.value = byte;
            const auto bit = bit_address(byte, kind.bit);
            if (!bit) {
                out.message = L403;
                return out;
            }
            out.bytes[0] = static_cast<uint8_t>(*bit);
            return out;
        }
        // These kinds complete symbol records, not code bytes, so one that arrives here ends in
        // L999.
        case RelocationClass::SYMBOL:
        case RelocationClass::SYMBOL_BIT:
            break;
    }
    out.message = L999;
    return out;
}

}  // namespace kelvar::link

#include <algorithm>
#include <cstdio>
#include <map>

#include "object/object_format.h"

namespace kelvar::link {
namespace {

// Four digits are the minimum; a larger value prints in full, and even eight digits with the H fit
// the buffer.
std::string hex4(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%04XH", value);
    return text;
}

std::string hex2(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%02XH", value);
    return text;
}

// The sign goes in front of the magnitude: -2 becomes "-0002H".
std::string signed_hex(int64_t value) {
    return value < 0 ? "-" + hex4(static_cast<uint32_t>(-value))
                     : hex4(static_cast<uint32_t>(value));
}

// The first use of an unresolved external, and how many more there are.
struct Unresolved {
    std::string place;
    // Uses after the first, which is not counted here.
    int more = 0;
};

// Folds ASCII letters only and leaves other characters as they are.
std::string lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// " (NAME)" of a symbol record that has a name.
std::string record_label(const LinkModule& module, uint32_t record) {
    if (record >= module.symbols.size() || !module.symbols[record].name) return {};
    return " (" + *module.symbols[record].name + ")";
}

// "NAME is defined by FILE [MODULE] in segment S" for an external's public.
std::string definition_note(const std::vector<LinkModule>& modules, const PublicTable& table,
                            const LinkModule& module, const Relocation& relocation) {
    // An empty result means there is nothing to tell: the target is no symbol record, no external,
    // or an unbound one.
    if (relocation.index >= module.symbols.size()) return {};
    const ModuleSymbol& symbol = module.symbols[relocation.index];
    if (!symbol.is_external() || symbol.binding < 0) return {};
    const PublicSymbol& entry = table.entries[static_cast<std::size_t>(symbol.binding)];
    // A negative module marks a name from the command line; it must be caught before it is used as
    // an index.
    if (entry.module < 0) return entry.name + " is defined by --define";
    const LinkModule& definer = modules[static_cast<std::size_t>(entry.module)];
    const Part* part =
        definer.part(definer.symbols[static_cast<std::size_t>(entry.record)].segment);
    return entry.name + " is defined by " + definer.where() +
           (part == nullptr ? std::string() : " in segment " + part->name);
}

}  // namespace

// For an absolute part `offset` is already the address. Otherwise base 1200H and offset 34H print
// as "+0034H (1234H)" after the name.
std::string place_text(const LinkModule& module, const Part& part, uint32_t offset) {
    const uint32_t address = part.absolute() ? offset : part.base + offset;
    std::string text = part.absolute()
                           ? part.name + " " + hex4(address)
                           : part.name + "+" + hex4(offset) + " (" + hex4(address) + ")";
    const int index = part.index - object::FIRST_SEGMENT_INDEX;
    // The search needs the line marks sorted by part, then offset. It finds the first mark beyond
    // the offset, so the one before it covers the place: with marks at 0, 5 and 9, offset 7
    // belongs to the mark at 5.
    const auto it = std::upper_bound(
        module.lines.begin(), module.lines.end(), std::make_pair(index, offset),
        [](const std::pair<int, uint32_t>& key, const LineMark& mark) {
            return key.first != mark.part ? key.first < mark.part : key.second < mark.offset;
        });
    if (it != module.lines.begin()) {
        const LineMark& mark = *(it - 1);
        // The preceding mark may belong to an earlier part, when this one has no mark at or before
        // the offset; then no line is given.
        if (mark.part == index) {
            text += ", ";
            if (mark.file >= 0) text += module.files[static_cast<std::size_t>(mark.file)] + " ";
            text += "line " + std::to_string(mark.line);
        }
    }
    return text;
}

// Changes the parts' bytes in place, so it must run once: a second run would take completed bytes
// for addends. A record that fails is reported and skipped, and the rest go on.
void apply_relocations(std::vector<LinkModule>& modules, const PublicTable& table,
                       Diagnostics& diagnostics) {
    // Case-folded public names, for the hint under an unresolved external.
    std::map<std::string, int> folded;
    // Where several publics fold to the same text, emplace keeps the first for the hint.
    for (std::size_t i = 0; i < table.entries.size(); ++i)
        folded.emplace(lower(table.entries[i].name), static_cast<int>(i));

    for (std::size_t m = 0; m < modules.size(); ++m) {
        LinkModule& module = modules[m];
        if (!module.linked) continue;
        const std::string where = module.where();
        // For each part, the record that claimed each byte, or -1; a part's list is made when its
        // first record needs it.
        std::vector<std::vector<int>> touched(module.parts.size());
        std::map<int, Unresolved> unresolved;  // by external record, in record order
        for (std::size_t i = 0; i < module.relocations.size(); ++i) {
            const Relocation& relocation = module.relocations[i];
            if (relocation.padding) continue;
            // Segment 0 means the record's address is a symbol record's index, not a place in a
            // part. Such records are followed here only to count uses of unresolved externals.
            const bool completes_record = relocation.segment == 0;
            Part* part = completes_record ? nullptr : module.part(relocation.segment);
            if (!completes_record && (part == nullptr || !part->kept || !part->placed)) continue;
            // An unresolved external: named once, at its first use.
            if (relocation.index != object::RELOCATION_ABSOLUTE_INDEX &&
                relocation.index < module.symbols.size()) {
                const ModuleSymbol& target = module.symbols[relocation.index];
                if (target.is_external() && target.binding < 0) {
                    auto [it, fresh] = unresolved.emplace(relocation.index, Unresolved{});
                    if (fresh) {
                        it->second.place = part != nullptr
                                               ? place_text(module, *part, relocation.address)
                                               : "symbol record " +
                                                     std::to_string(relocation.address) +
                                                     record_label(module, relocation.address);
                    } else {
                        ++it->second.more;
                    }
                    continue;
                }
            }
            if (completes_record) continue;  // worked out with the symbol values
            const int width = relocation.decoded.width;
            if (part->type != MemoryType::CODE) {
                diagnostics.report(
                    L107, where, {std::to_string(i), part->name + "+" + hex4(relocation.address)});
                continue;
            }
            // The whole width must lie in one piece; a negative result is an error code, with -2
            // reported as L108 and the others as L107.
            const int piece_index =
                part->piece_at(relocation.address, static_cast<uint32_t>(width));
            if (piece_index < 0) {
                diagnostics.report(
                    piece_index == -2 ? L108 : L107, where,
                    {std::to_string(i), part->name + "+" + hex4(relocation.address)});
                continue;
            }
            const Piece& piece = part->pieces[static_cast<std::size_t>(piece_index)];
            // Converts the record's address to an index into the part's bytes: in a piece that
            // starts at 10H and is stored from 40H, address 13H is byte 43H.
            const uint32_t at = piece.block + (relocation.address - piece.start);
            auto& marks =
                touched[static_cast<std::size_t>(part->index - object::FIRST_SEGMENT_INDEX)];
            if (marks.empty()) marks.assign(part->bytes.size(), -1);
            bool clash = false;
            // Every byte is tested before any is claimed, so a refused record leaves no marks and
            // the earlier record keeps its bytes.
            for (int b = 0; b < width; ++b) {
                if (marks[at + static_cast<uint32_t>(b)] >= 0) {
                    diagnostics.report(
                        L113, where,
                        {std::to_string(marks[at + static_cast<uint32_t>(b)]), std::to_string(i),
                         part->name + "+" + hex4(relocation.address)});
                    clash = true;
                    break;
                }
            }
            if (clash) continue;
            for (int b = 0; b < width; ++b)
                marks[at + static_cast<uint32_t>(b)] = static_cast<int>(i);

            RelocationInput input;
            input.kind = relocation.decoded;
            input.address = relocation.address;
            input.target =
                relocation_target(modules, table, static_cast<int>(m), relocation, diagnostics);
            input.place = part->absolute() ? relocation.address : part->base + relocation.address;
            // The missing high bits of an in-block offset are those of the instruction's
            // own offset only when the target lies in the same segment; in another
            // segment the offset counts from that segment's start, like an external's.
            input.target_is_segment =
                relocation.index < module.symbols.size() &&
                module.symbols[relocation.index].type == object::RT_SEGMENT &&
                module.symbols[relocation.index].segment == relocation.segment;
            // The clash test guarantees that no earlier record has rewritten these bytes, so they
            // still hold the assembler's addend.
            input.known[0] = part->bytes[at];
            if (width == 2) input.known[1] = part->bytes[at + 1];
            input.high_operand_low = relocation.high_operand_low;
            const RelocationOutcome outcome = compute_relocation(input);
            // Bytes are stored only on success; after a failed check the part keeps the
            // assembler's bytes.
            if (outcome.message == 0) {
                part->bytes[at] = outcome.bytes[0];
                if (width == 2) part->bytes[at + 1] = outcome.bytes[1];
                continue;
            }
            // The texts of a diagnostic, made only when there is one.
            const std::string name = target_name(module, relocation);
            const std::string place = place_text(module, *part, relocation.address);
            switch (outcome.message) {
                case L400:
                    diagnostics.report(L400, where, {signed_hex(outcome.value), name, place});
                    break;
                case L401: {
                    // The low five opcode bits tell the two apart: 71H leaves 11H, an ACALL, and
                    // 61H leaves 01H, an AJMP.
                    const bool call = (input.known[0] & 0x1F) == 0x11;
                    const uint32_t block = (input.place + 2) & 0xF800;
                    diagnostics.report(L401, where,
                                       {call ? "ACALL" : "AJMP", place, name,
                                        hex4(static_cast<uint32_t>(outcome.value)),
                                        hex4(block) + "-" + hex4(block + 0x7FF)});
                    if (const std::string definer =
                            definition_note(modules, table, module, relocation);
                        !definer.empty()) {
                        diagnostics.note(definer);
                    }
                    diagnostics.note("put both into one INBLOCK segment of the same name, or use " +
                                     std::string(call ? "LCALL" : "LJMP"));
                    break;
                }
                case L402:
                    // The target is cut to 16 bits for printing, as it may be negative: -2 shows
                    // as FFFEH. The distance is printed uncut.
                    diagnostics.report(
                        L402, where,
                        {place, name, hex4(static_cast<uint32_t>(outcome.value & 0xFFFF)),
                         std::to_string(outcome.distance)});
                    break;
                case L403:
                    diagnostics.report(L403, where,
                                       {hex2(static_cast<uint32_t>(outcome.value)), name,
                                        std::to_string(relocation.decoded.bit), place});
                    break;
                default:
                    diagnostics.report(L999, where, {"relocation record " + std::to_string(i)});
                    break;
            }
        }
        // Runs after all the module's records, when the use counts are final.
        for (const auto& [record, use] : unresolved) {
            const ModuleSymbol& symbol = module.symbols[static_cast<std::size_t>(record)];
            const std::string name = symbol.name.value_or("?");
            diagnostics.report(L201, where, {name, memory_type_text(record_type(module, symbol))});
            diagnostics.note(
                "first used " +
                std::string(use.place.rfind("symbol record", 0) == 0 ? "by " : "at ") + use.place +
                (use.more == 0
                     ? std::string()
                     : "; " + std::to_string(use.more) + " more use" + (use.more == 1 ? "" : "s")));
            // The hint only adds a note; a name that differs in case stays unresolved.
            const auto hint = folded.find(lower(name));
            if (hint != folded.end()) {
                const PublicSymbol& similar = table.entries[static_cast<std::size_t>(hint->second)];
                const std::string definer =
                    similar.module < 0 ? std::string("--define")
                                       : modules[static_cast<std::size_t>(similar.module)].where();
                diagnostics.note(definer + " defines " + similar.name +
                                 ", which differs only in case");
            }
            if (!name.empty() && name[0] == '$') {
                diagnostics.note(
                    "earlier releases of the assembler wrote no record for a public beginning with "
                    "$; "
                    "reassemble the defining module");
            }
        }
    }
}

}  // namespace kelvar::link
