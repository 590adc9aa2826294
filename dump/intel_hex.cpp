/*
 * Turns a module into Intel HEX text. object_to_ihex hands ihex_text to from_module; ihex_text
 * first lets refusal reject code that still needs the linker, then goes through the segments by
 * index and, within each, through its range records in table order. The ranges give the addresses
 * and the data block gives the bytes, so the two must cover exactly the same amount.
 */
#include "dump/intel_hex.h"

#include <algorithm>
#include <string>

namespace kelvar {
namespace {

using namespace object;

constexpr uint32_t ADDRESS_SPACE_END = 0x10000;
constexpr uint32_t HEX_ROW = 16;
constexpr uint8_t DATA_RECORD = 0;
constexpr uint8_t END_RECORD = 1;

// The last byte is the two's complement of the sum of all the others, so that a whole record adds
// up to 0 modulo 256. The end record sums to 1, which gives 0xFF and the line ":00000001FF". The
// address must fit in 16 bits, because the field has four digits.
std::string hex_record(uint32_t address, uint8_t type, std::span<const uint8_t> bytes) {
    uint32_t sum = static_cast<uint32_t>(bytes.size()) + (address >> 8) + (address & 0xFF) + type;
    std::string line =
        formatted(":%02X%04X%02X", static_cast<unsigned>(bytes.size()), address, type);
    for (uint8_t byte : bytes) {
        sum += byte;
        line += formatted("%02X", byte);
    }
    // The outer mask matters when the low byte of the sum is 0: 0x100 then becomes 00 and not
    // three digits.
    line += formatted("%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
    return line;
}

// Code that is not absolute, and code that relocation records still complete, can
// only be placed by the linker.
bool refusal(const ObjectModule& module, std::string& error) {
    for (int index = FIRST_SEGMENT_INDEX; index <= module.last_segment(); ++index) {
        const ObjectSegment& segment = module.segment(index);
        // A segment without bytes puts nothing in the output, so it may be relocatable or lack a
        // module record.
        if (segment.data.empty()) continue;
        const ModuleRecord* record = module.segment_record(index);
        const std::string label = segment_label(module, index);
        if (record == nullptr) {
            error = label + " has no segment module record";
            return true;
        }
        if ((record->value & SA_ABSOLUTE) == 0) {
            error = label + " holds relocatable code: the module must be linked first";
            return true;
        }
        if (record->type != MT_CODE) {
            error = formatted("%s holds %zu data bytes but is not a CODE segment", label.c_str(),
                              segment.data.size());
            return true;
        }
    }
    for (std::size_t i = 0; i < module.relocations.size(); ++i) {
        const RelocationRecord& r = module.relocations[i];
        // Records with NO_SEGMENT complete no segment's code and do not stand in the way.
        if (r.segment != NO_SEGMENT) {
            error = formatted(
                "relocation record %zu completes code of %s: the module must be "
                "linked first",
                i, segment_label(module, r.segment).c_str());
            return true;
        }
    }
    return false;
}

// Here `used` counts the bytes of the block already given to pieces. It never passes block.size(),
// so the subtraction in the length check cannot wrap.
bool ihex_text(const ObjectModule& module, std::string& out, std::string& error) {
    if (refusal(module, error)) return false;
    for (int index = FIRST_SEGMENT_INDEX; index <= module.last_segment(); ++index) {
        const std::span<const uint8_t> block(module.segment(index).data);
        if (block.empty()) continue;
        const std::string label = segment_label(module, index);
        std::size_t used = 0;
        for (const RangeRecord& range : module.ranges) {
            if (range.segment != index) continue;
            // The end is one past the last byte, so a piece ending at 0x10000 is still allowed:
            // its last byte lies at 0xFFFF.
            if (range.end > ADDRESS_SPACE_END) {
                error = formatted("%s: piece 0x%x..0x%x lies above 64 KB", label.c_str(),
                                  range.start, range.end);
                return false;
            }
            const uint32_t length = range.end - range.start;
            if (length > block.size() - used) {
                error = formatted("%s: its pieces cover more than the %zu bytes of its data block",
                                  label.c_str(), block.size());
                return false;
            }
            // Rows start at the piece's own address. A piece 0x0100..0x0125 gives 16 bytes at
            // 0x0100, 16 at 0x0110 and 5 at 0x0120.
            for (uint32_t at = 0; at < length; at += HEX_ROW) {
                const uint32_t count = std::min(HEX_ROW, length - at);
                out += hex_record(range.start + at, DATA_RECORD, block.subspan(used + at, count));
            }
            used += length;
        }
        // Bytes left over have no address to be written at, so the module is refused and not
        // silently cut short.
        if (used != block.size()) {
            error = formatted("%s: its pieces cover %zu of the %zu bytes of its data block",
                              label.c_str(), used, block.size());
            return false;
        }
    }
    // A module without any data bytes yields this record alone.
    out += hex_record(0, END_RECORD, {});
    return true;
}

}  // namespace

DumpResult object_to_ihex(std::span<const uint8_t> image) {
    return from_module(image, ihex_text);
}

}  // namespace kelvar
