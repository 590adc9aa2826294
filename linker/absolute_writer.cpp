/*
 * Turns a placed and relocated program into the bytes of one object module. Symbol records are
 * gathered first, module by module, with their segment fields renumbered from each module's own
 * parts to the program's output segments. Segment contents, ranges and type records follow, all in
 * the order of the image's segments, since position in that order is what ties them together.
 * Modules that are not linked contribute nothing, and the counts are checked before anything is
 * encoded.
 */
#include "linker/absolute_writer.h"

#include <algorithm>

#include "object/object_builder.h"
#include "object/object_format.h"
#include "object/object_module.h"

namespace kelvar::link {
namespace {

using namespace object;

constexpr uint32_t RECORD_LIMIT = MAX_RECORDS;
constexpr std::size_t SEGMENT_LIMIT = MAX_SEGMENT_COUNT;

// The memory type codes of the segment module records.
constexpr uint16_t TYPE_CODES[] = {MT_CODE, MT_XDATA, MT_DATA, MT_IDATA, MT_BIT, MT_NONE};
// The table is indexed by MemoryType, so its rows must stand in the order of the enumerators. This
// check catches a missing row but not two that are swapped.
static_assert(sizeof(TYPE_CODES) / sizeof(TYPE_CODES[0]) ==
              static_cast<int>(MemoryType::NUMBER) + 1);

// Whatever is not a symbol, module or segment record counts as debug information, so a new record
// type would be dropped by strip_debug unless it is listed here.
bool is_debug(uint8_t type) {
    return type != RT_SYMBOL && type != RT_MODULE && type != RT_SEGMENT;
}

}  // namespace

// Returns nothing in four cases, each with a message: too many symbol records, too many ranges,
// too many segments, or a failure to encode the finished module. Symbol evaluation may add
// messages of its own without stopping the build.
std::optional<std::vector<uint8_t>> build_absolute_module(std::vector<LinkModule>& modules,
                                                          const PublicTable& table,
                                                          const ProgramImage& image, uint32_t banks,
                                                          const LinkOptions& options,
                                                          Diagnostics& diagnostics) {
    const auto segment_index = [](int output) {
        return static_cast<uint16_t>(FIRST_SEGMENT_INDEX + output);
    };
    // The output segment that a record's segment field maps to.
    const auto map_segment = [&](const LinkModule& module, uint16_t field) -> int {
        // The result is an index into image.segments, or -1 when the field names no part or the
        // part has no combined segment. Absolute parts share one output segment for each memory
        // type, while others go through their combined segment.
        if (field < FIRST_SEGMENT_INDEX) return -1;
        const Part* part = module.part(field);
        if (part == nullptr) return -1;
        if (part->absolute()) return image.of_absolute[static_cast<int>(part->type)];
        if (part->segment < 0) return -1;
        return image.of_segment[static_cast<std::size_t>(part->segment)];
    };

    // The records go straight into the module that is built.
    std::vector<ObjectSymbol> records;
    // An upper bound: each input record yields at most one output record, and externals and
    // filtered records yield none.
    std::size_t record_count = image.segments.size();
    for (const LinkModule& module : modules)
        record_count += module.linked ? module.symbols.size() : 0;
    records.reserve(record_count);
    for (std::size_t m = 0; m < modules.size(); ++m) {
        LinkModule& module = modules[m];
        if (!module.linked) continue;
        // The module record first.
        for (const ModuleSymbol& symbol : module.symbols) {
            if (symbol.type != RT_MODULE) continue;
            ObjectSymbol& out = records.emplace_back();
            out.kind_word = static_cast<uint16_t>(RT_MODULE << 8);
            out.auxiliary = symbol.auxiliary;
            out.value = symbol.value;
            out.name = symbol.name;
            break;
        }
        // The first module record was already written ahead of the others and is skipped here;
        // without the flag it would appear twice. A later module record in the same module is
        // treated like an ordinary record.
        bool module_seen = false;
        for (std::size_t r = 0; r < module.symbols.size(); ++r) {
            const ModuleSymbol& symbol = module.symbols[r];
            if (symbol.type == RT_MODULE && !module_seen) {
                module_seen = true;
                continue;
            }
            // Externals are resolved by now, and the input segment records are replaced by one
            // record for each output segment, added after this loop.
            if (symbol.is_external() || symbol.type == RT_SEGMENT) continue;
            if (options.strip_debug && is_debug(symbol.type)) continue;
            if (options.no_locals && symbol.type == RT_SYMBOL && !symbol.is_public()) continue;
            const Part* part = module.part(symbol.segment);
            // Records of parts that were removed or never got an address are dropped. A record
            // whose field names no part stays.
            if (part != nullptr && (!part->kept || (!part->placed && !part->absolute()))) continue;
            ObjectSymbol out;
            out.name = symbol.name;
            out.auxiliary = symbol.auxiliary;
            out.value =
                symbol_value(modules, table, static_cast<int>(m), static_cast<int>(r), diagnostics);
            uint16_t field = symbol.segment;
            if (symbol.segment >= FIRST_SEGMENT_INDEX) {
                const int output = map_segment(module, symbol.segment);
                if (output < 0) {
                    // An unused part: an absolute segment of its type takes the record.
                    field = 1;
                } else {
                    field = segment_index(output);
                }
            }
            uint8_t kind = symbol.kind;
            // The two kind bits must agree with the new field, so both are cleared and one is set
            // again: field 1 gives SK_ABSOLUTE, any other gives SK_RELOCATABLE. A record that had
            // neither bit is left as it is.
            if ((kind & (SK_ABSOLUTE | SK_RELOCATABLE)) != 0) {
                kind = static_cast<uint8_t>((kind & ~(SK_ABSOLUTE | SK_RELOCATABLE)) |
                                            (field == 1 ? SK_ABSOLUTE : SK_RELOCATABLE));
            }
            out.kind_word = static_cast<uint16_t>((symbol.type << 8) | kind);
            out.segment = field;
            records.push_back(std::move(out));
        }
    }
    // Segment i gets index FIRST_SEGMENT_INDEX + i, the same number that the symbol records above
    // and the range and type records below use.
    for (std::size_t i = 0; i < image.segments.size(); ++i) {
        const OutputSegment& segment = image.segments[i];
        ObjectSymbol& out = records.emplace_back();
        out.kind_word = static_cast<uint16_t>((RT_SEGMENT << 8) | SK_RELOCATABLE);
        out.value = segment.start;
        out.segment = segment_index(static_cast<int>(i));
        out.name = segment.name;
    }
    std::size_t range_count = 0;
    for (const OutputSegment& segment : image.segments)
        range_count += segment.pieces.size();
    // The limit applies to what is left after filtering, segment records included, so dropping
    // debug or local records can bring a program under it.
    if (records.size() > RECORD_LIMIT) {
        diagnostics.report(L501, "kelvar-link", {std::to_string(records.size()), "symbol"});
        return std::nullopt;
    }
    if (range_count > RECORD_LIMIT) {
        diagnostics.report(L501, "kelvar-link", {std::to_string(range_count), "range"});
        return std::nullopt;
    }
    if (image.segments.size() > SEGMENT_LIMIT) {
        diagnostics.report(L999, "kelvar-link",
                           {std::to_string(image.segments.size()) +
                            " output segments do not fit into one module"});
        return std::nullopt;
    }

    ObjectModule module;
    for (const OutputSegment& segment : image.segments) {
        ObjectSegment entry;
        // The extent is the highest end address, but the data holds only the bytes of the pieces,
        // back to back. Pieces 0 to 3 and 100H to 102H give an extent of 102H and 5 data bytes, so
        // the ranges are needed to put the bytes back at their addresses.
        for (const auto& [start, end] : segment.pieces) {
            entry.extent = std::max(entry.extent, end);
            if (segment.type == MemoryType::CODE) {
                entry.data.insert(entry.data.end(), image.bytes.begin() + start,
                                  image.bytes.begin() + end);
            }
        }
        module.segments.push_back(std::move(entry));
    }
    module.symbols = std::move(records);
    // Ranges are pushed in the same segment and piece order as the data above; a different order
    // would pair bytes with the wrong addresses.
    for (std::size_t i = 0; i < image.segments.size(); ++i) {
        for (const auto& [start, end] : image.segments[i].pieces) {
            module.ranges.push_back(
                {RANGE_RECORD_TAG, 0, start, end, segment_index(static_cast<int>(i))});
        }
    }
    for (std::size_t i = 0; i < image.segments.size(); ++i) {
        const OutputSegment& segment = image.segments[i];
        module.module_records.push_back({SEGMENT_RECORD_TAG,
                                         TYPE_CODES[static_cast<int>(segment.type)],
                                         segment.attributes, segment_index(static_cast<int>(i))});
    }
    module.module_records.push_back({BANK_RECORD_TAG, 0, banks, 0});
    ObjectBuildResult built = build_object_module(module);
    if (!built.bytes) {
        diagnostics.report(L999, "kelvar-link", {"the absolute module: " + built.error});
        return std::nullopt;
    }
    return std::move(*built.bytes);
}

}  // namespace kelvar::link
