/*
 * Turns a placed program into one list of absolute output segments and a byte image of CODE, then
 * renders or verifies that image. build_image has to run first, since the Intel HEX text, the flat
 * binary and the check of an object module all only read what it stored. The owner array links the
 * two halves: for each CODE address it holds the index of the output segment that wrote the byte,
 * negative where nothing did, and the pieces of CODE segments are derived from it. Other memory
 * types carry address ranges but no bytes.
 */
#include "linker/program_image.h"

#include <algorithm>
#include <cstdio>

#include "object/object_format.h"
#include "object/object_module.h"

namespace kelvar::link {
namespace {

constexpr int HEX_ROW = 16;
// MemoryType values index arrays of this size, so each must stay below it. The -1 initializer
// lists in build_image are written out for six entries; a larger count would leave the extra slots
// at 0, which is a valid list index rather than "none".
constexpr int TYPE_COUNT = 6;

// Builds one Intel HEX line. The string is created at its full length and filled with line ends,
// so the digits overwrite all but the last character and the newline needs no separate write.
std::string hex_record(uint32_t address, uint8_t type, const uint8_t* bytes, std::size_t count) {
    constexpr char DIGITS[] = "0123456789ABCDEF";
    uint32_t sum = static_cast<uint32_t>(count) + (address >> 8) + (address & 0xFF) + type;
    // ':', count, address, type, the bytes and the checksum as hex pairs, the line end.
    std::string line(1 + 2 * (count + 5) + 1, '\n');
    char* at = line.data();
    // Writes only the low eight bits of its argument, which is why address >> 8 followed by
    // address gives the four address digits.
    const auto put = [&at, &DIGITS](uint32_t value) {
        *at++ = DIGITS[(value >> 4) & 0xF];
        *at++ = DIGITS[value & 0xF];
    };
    *at++ = ':';
    put(static_cast<uint32_t>(count));
    put(address >> 8);
    put(address);
    put(type);
    for (std::size_t i = 0; i < count; ++i) {
        sum += bytes[i];
        put(bytes[i]);
    }
    // Two's complement of the sum, so that all bytes of the record add up to 0 modulo 256. The
    // outer mask turns 0x100 back into 0 when the sum's low byte is 0.
    put((0x100 - (sum & 0xFF)) & 0xFF);
    return line;
}

std::string address(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%04XH", value);
    return text;
}

// Ranges of a non-CODE part: its placed extent (relocatable) or its pieces (absolute).
void add_ranges(std::vector<std::pair<uint32_t, uint32_t>>& into, uint32_t start, uint32_t end) {
    // Ranges are half-open; an empty one is dropped here so that it never becomes a piece.
    if (start < end) into.push_back({start, end});
}

// Sorts the ranges and joins those that overlap or touch: {4,8}, {0,4}, {10,12} become {0,8},
// {10,12}.
void merge(std::vector<std::pair<uint32_t, uint32_t>>& ranges) {
    std::sort(ranges.begin(), ranges.end());
    std::vector<std::pair<uint32_t, uint32_t>> merged;
    for (const auto& range : ranges) {
        if (!merged.empty() && range.first <= merged.back().second) {
            // The maximum matters for nested ranges: {2,4} after {0,10} must not shorten the
            // result to {0,4}.
            merged.back().second = std::max(merged.back().second, range.second);
        } else {
            merged.push_back(range);
        }
    }
    ranges = std::move(merged);
}

// The absolute segment of the program that holds all of one memory type's absolute pieces
// (or, when there are too many segments, all of the type), named after the type.
OutputSegment absolute_segment(MemoryType type, uint32_t start) {
    OutputSegment out;
    out.name = memory_type_text(type);
    out.type = type;
    out.attributes = object::SA_ABSOLUTE;
    out.start = start;
    return out;
}

}  // namespace

// Works in two stages: it collects, sorts and numbers the output segments, then copies the CODE
// bytes under those final numbers. image.segments must be empty on entry, because the stored
// indices count from 0, and image.bytes and image.owner must already have their full size, because
// nothing here resizes them.
void build_image(const std::vector<LinkModule>& modules, const std::vector<Segment>& segments,
                 ProgramImage& image, Diagnostics& diagnostics) {
    // The segments of the absolute module, before they are sorted.
    std::vector<OutputSegment> list;
    // Index into list for each linker segment, -1 for one that gets no output segment; translated
    // twice below, when segments are folded together and after sorting.
    std::vector<int> of_segment(segments.size(), -1);
    int of_absolute[TYPE_COUNT] = {-1, -1, -1, -1, -1, -1};
    // An absolute segment per memory type that holds pieces or that a symbol record
    // of the absolute module refers to.
    bool needed[TYPE_COUNT] = {};
    for (const LinkModule& module : modules) {
        if (!module.linked) continue;
        for (const Part& part : module.parts) {
            if (!part.used || !part.absolute()) continue;
            for (const Piece& piece : part.pieces) {
                if (piece.end > piece.start) needed[static_cast<int>(part.type)] = true;
            }
        }
        for (const ModuleSymbol& symbol : module.symbols) {
            if (symbol.is_external() || symbol.type == object::RT_SEGMENT) continue;
            const Part* part = module.part(symbol.segment);
            // A symbol in an absolute part needs a segment to refer to even if that part has no
            // bytes, so the type counts as needed without any piece.
            if (part != nullptr && part->absolute()) needed[static_cast<int>(part->type)] = true;
        }
    }
    for (const LinkModule& module : modules) {
        if (!module.linked) continue;
        for (const Part& part : module.parts) {
            if (!part.absolute() || !needed[static_cast<int>(part.type)]) continue;
            int& slot = of_absolute[static_cast<int>(part.type)];
            if (slot < 0) {
                slot = static_cast<int>(list.size());
                // The highest value serves as "no start yet", so the first non-empty piece always
                // lowers it.
                list.push_back(absolute_segment(part.type, 0xFFFFFFFF));
            }
            OutputSegment& out = list[static_cast<std::size_t>(slot)];
            for (const Piece& piece : part.pieces) {
                if (piece.end > piece.start) out.start = std::min(out.start, piece.start);
                // CODE pieces stay empty at this stage; they are read off the owner array at the
                // end, when it is known which segment's bytes survived an overlap.
                if (part.type != MemoryType::CODE) add_ranges(out.pieces, piece.start, piece.end);
            }
        }
    }
    for (std::size_t s = 0; s < segments.size(); ++s) {
        const Segment& segment = segments[s];
        if (!segment.placed || !segment.kept) continue;
        of_segment[s] = static_cast<int>(list.size());
        OutputSegment out;
        out.name = segment.name;
        out.type = segment.type;
        out.attributes = static_cast<uint16_t>(segment.attributes | object::SA_ABSOLUTE);
        out.start = segment.start;
        out.segment = static_cast<int>(s);
        if (segment.type != MemoryType::CODE) {
            for (const PartRef& ref : segment.parts) {
                const Part& part = modules[static_cast<std::size_t>(ref.module)]
                                       .parts[static_cast<std::size_t>(ref.part)];
                // Parts that share memory give overlapping ranges here; merge joins them later.
                add_ranges(out.pieces, part.base, part.base + part.extent);
            }
        }
        list.push_back(std::move(out));
    }
    // More segments than a module can hold: one absolute segment per memory type.
    if (list.size() > object::MAX_SEGMENT_COUNT) {
        diagnostics.report(W502, "kelvar-link", {std::to_string(list.size())});
        std::vector<OutputSegment> merged;
        int of_type[TYPE_COUNT] = {-1, -1, -1, -1, -1, -1};
        // Maps each old list index to its merged one, so that of_segment and of_absolute can be
        // redirected. Several linker segments may then share one output segment.
        std::vector<int> moved(list.size());
        for (std::size_t i = 0; i < list.size(); ++i) {
            OutputSegment& out = list[i];
            int& slot = of_type[static_cast<int>(out.type)];
            if (slot < 0) {
                slot = static_cast<int>(merged.size());
                merged.push_back(absolute_segment(out.type, out.start));
            }
            OutputSegment& whole = merged[static_cast<std::size_t>(slot)];
            // A start that is still 0xFFFFFFFF has no effect on this minimum.
            whole.start = std::min(whole.start, out.start);
            whole.pieces.insert(whole.pieces.end(), out.pieces.begin(), out.pieces.end());
            moved[i] = slot;
        }
        for (int& index : of_segment) {
            if (index >= 0) index = moved[static_cast<std::size_t>(index)];
        }
        for (int& index : of_absolute) {
            if (index >= 0) index = moved[static_cast<std::size_t>(index)];
        }
        list = std::move(merged);
    }
    for (OutputSegment& out : list) {
        // A segment needed only for its symbols has no start and gets 0. This has to wait until
        // after the folding above, where a 0 would pull the start of the whole type down to 0.
        if (out.start == 0xFFFFFFFF) out.start = 0;
        if (out.type != MemoryType::CODE) merge(out.pieces);
    }
    // Sorted: CODE, XDATA, DATA, IDATA, BIT, each by start address.
    std::vector<int> order(list.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<int>(i);
    // Being stable, the sort keeps segments of equal type and start in list order, with those from
    // absolute parts ahead of the relocatable ones.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        const OutputSegment& x = list[static_cast<std::size_t>(a)];
        const OutputSegment& y = list[static_cast<std::size_t>(b)];
        if (x.type != y.type) return x.type < y.type;
        return x.start < y.start;
    });
    // The inverse of order, from old index to sorted index: order {2,0,1} gives position {1,2,0}.
    std::vector<int> position(list.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        position[static_cast<std::size_t>(order[i])] = static_cast<int>(i);
        image.segments.push_back(list[static_cast<std::size_t>(order[i])]);
    }
    image.of_segment.assign(segments.size(), -1);
    for (std::size_t s = 0; s < segments.size(); ++s) {
        if (of_segment[s] >= 0)
            image.of_segment[s] = position[static_cast<std::size_t>(of_segment[s])];
    }
    for (int t = 0; t < TYPE_COUNT; ++t) {
        if (of_absolute[t] >= 0)
            image.of_absolute[t] = position[static_cast<std::size_t>(of_absolute[t])];
    }

    // The CODE image. Absolute pieces first, then the placed parts.
    std::vector<bool> reported(segments.size(), false);
    for (const LinkModule& module : modules) {
        if (!module.linked) continue;
        for (const Part& part : module.parts) {
            if (!part.used || part.type != MemoryType::CODE || !part.kept) continue;
            int out = -1;
            uint32_t base = 0;
            if (part.absolute()) {
                out = image.of_absolute[static_cast<int>(MemoryType::CODE)];
            } else {
                if (!part.placed || part.segment < 0) continue;
                out = image.of_segment[static_cast<std::size_t>(part.segment)];
                base = part.base;
            }
            if (out < 0) continue;
            // Parts of a common segment are expected to hold the same bytes at the same addresses,
            // so they take the slower loop that compares each byte before writing it.
            const bool common = !part.absolute() && (part.attributes & object::SA_COMMON) != 0;
            for (const Piece& piece : part.pieces) {
                if (!common) {
                    // A run of bytes at once; the later of overlapping pieces wins.
                    const uint32_t first = base + piece.start;
                    // Skipping empty pieces also keeps count at 1 or more, so first + count - 1
                    // below cannot wrap.
                    if (first >= image.bytes.size() || piece.end <= piece.start) continue;
                    // Clips a piece that runs past the image: with 10000H bytes, a 4-byte piece at
                    // FFFEH copies 2.
                    const uint32_t count = std::min<uint32_t>(
                        piece.end - piece.start, static_cast<uint32_t>(image.bytes.size()) - first);
                    std::copy_n(part.bytes.begin() + piece.block, count,
                                image.bytes.begin() + first);
                    std::fill_n(image.owner.begin() + first, count, out);
                    image.empty = false;
                    // highest is the last address written, not one past it.
                    image.highest = std::max(image.highest, first + count - 1);
                    continue;
                }
                for (uint32_t at = piece.start; at < piece.end; ++at) {
                    const uint32_t where = base + at;
                    if (where >= image.bytes.size()) break;
                    const uint8_t byte = part.bytes[piece.block + (at - piece.start)];
                    // Only a byte already written under the same output segment is compared. After
                    // a mismatch the copy goes on, so the later module's byte stays.
                    if (common && image.owner[where] == out && image.bytes[where] != byte &&
                        !reported[static_cast<std::size_t>(part.segment)]) {
                        const Segment& segment = segments[static_cast<std::size_t>(part.segment)];
                        diagnostics.report(
                            L306, module.where(),
                            {segment.name,
                             modules[static_cast<std::size_t>(segment.parts.front().module)]
                                 .where(),
                             module.where(), "at " + address(where)});
                        reported[static_cast<std::size_t>(part.segment)] = true;
                    }
                    image.bytes[where] = byte;
                    image.owner[where] = out;
                    image.empty = false;
                    image.highest = std::max(image.highest, where);
                }
            }
        }
    }
    // The pieces of the CODE segments: the runs of bytes each owns.
    for (uint32_t at = 0; at < image.owner.size(); ++at) {
        const int32_t out = image.owner[at];
        if (out < 0) continue;
        auto& pieces = image.segments[static_cast<std::size_t>(out)].pieces;
        if (!pieces.empty() && pieces.back().second == at) {
            pieces.back().second = at + 1;
        } else {
            pieces.push_back({at, at + 1});
        }
    }
}

// Writes only owned bytes, so gaps between pieces produce no records.
std::string hex_text(const ProgramImage& image) {
    std::string out;
    for (const OutputSegment& segment : image.segments) {
        if (segment.type != MemoryType::CODE) continue;
        for (const auto& [start, end] : segment.pieces) {
            // Rows count from the start of the piece, not from multiples of 16: a piece 0005H to
            // 0018H gives 16 bytes at 0005H and 3 at 0015H.
            for (uint32_t at = start; at < end; at += HEX_ROW) {
                const uint32_t count = std::min<uint32_t>(HEX_ROW, end - at);
                out += hex_record(at, 0, &image.bytes[at], count);
            }
        }
    }
    // The end-of-file record, ":00000001FF"; with a count of 0 the null pointer is never read.
    out += hex_record(0, 1, nullptr, 0);
    return out;
}

// Reads the object module back and compares it with the image, relying on both listing their
// segments in the same order. problem is set only when the result is false.
bool module_holds_image(std::span<const uint8_t> bytes, const ProgramImage& image,
                        std::string& problem) {
    const object::ObjectReadResult read = object::read_object_module(bytes);
    if (!read.module) {
        problem = read.error;
        return false;
    }
    const object::ObjectModule& module = *read.module;
    if (!module.relocations.empty()) {
        problem = "it holds relocation records";
        return false;
    }
    if (module.segments.size() != image.segments.size()) {
        problem = "it holds " + std::to_string(module.segments.size()) + " segments";
        return false;
    }
    // Each segment's pieces, in the order of the range records, against the image.
    std::vector<std::size_t> used(module.segments.size(), 0);
    std::vector<std::size_t> next(module.segments.size(), 0);
    for (const object::RangeRecord& range : module.ranges) {
        const int index = range.segment - object::FIRST_SEGMENT_INDEX;
        const OutputSegment& expected = image.segments[static_cast<std::size_t>(index)];
        const object::ObjectSegment& segment = module.segment(range.segment);
        const object::ModuleRecord* record = module.segment_record(range.segment);
        if (record == nullptr || (record->value & object::SA_ABSOLUTE) == 0) {
            problem = "segment " + std::to_string(range.segment) + " is not absolute";
            return false;
        }
        std::size_t& piece = next[static_cast<std::size_t>(index)];
        // Matching the range against the expected piece first also keeps the byte comparison below
        // within the image, since CODE pieces come from its own addresses.
        if (piece >= expected.pieces.size() ||
            expected.pieces[piece] != std::make_pair(range.start, range.end)) {
            problem = "segment " + std::to_string(range.segment) + " has other pieces";
            return false;
        }
        ++piece;
        if (expected.type != MemoryType::CODE) continue;
        std::size_t& at = used[static_cast<std::size_t>(index)];
        const uint32_t length = range.end - range.start;
        // A segment's data holds its pieces back to back without the gaps: for {0,2} and {3,4} the
        // second piece is at offset 2. at never exceeds the data size, so the subtraction cannot
        // wrap.
        if (length > segment.data.size() - at ||
            !std::equal(segment.data.begin() + static_cast<long>(at),
                        segment.data.begin() + static_cast<long>(at + length),
                        image.bytes.begin() + range.start)) {
            problem = "segment " + std::to_string(range.segment) + " holds other bytes";
            return false;
        }
        at += length;
    }
    // Surplus pieces were refused in the loop above; this finds segments with too few.
    for (std::size_t i = 0; i < next.size(); ++i) {
        if (next[i] != image.segments[i].pieces.size()) {
            problem =
                "segment " + std::to_string(i + object::FIRST_SEGMENT_INDEX) + " lacks pieces";
            return false;
        }
    }
    return true;
}

std::vector<uint8_t> binary_image(const ProgramImage& image, uint32_t start, uint8_t fill) {
    std::vector<uint8_t> bytes;
    // empty is tested separately because highest alone cannot tell an image without bytes from one
    // that ends at that address.
    if (image.empty || start > image.highest) return bytes;
    // Runs through highest inclusive, so start 2 and highest 4 give 3 bytes; addresses that no
    // segment owns get the fill value.
    for (uint32_t at = start; at <= image.highest; ++at)
        bytes.push_back(image.owner[at] >= 0 ? image.bytes[at] : fill);
    return bytes;
}

}  // namespace kelvar::link
