#include "linker/absolute_writer.h"

#include <string_view>

#include "object/object_format.h"

namespace kelvar::link {
namespace {

using namespace object;

constexpr uint32_t RECORD_LIMIT = 0xFFFF;
constexpr std::size_t SEGMENT_LIMIT = 255;  // what the reader takes

// The memory type codes of the segment module records.
constexpr uint16_t TYPE_CODES[] = {0x78, 0x7B, 0x7A, 0x7C, 0x79, 0};
static_assert(sizeof(TYPE_CODES) / sizeof(TYPE_CODES[0]) ==
              static_cast<int>(MemoryType::NUMBER) + 1);

// Appends a record by the format's layout string: one digit per field, its width.
void put(std::vector<uint8_t>& out, std::string_view layout,
         std::initializer_list<uint32_t> fields) {
    auto field = fields.begin();
    for (char digit : layout) {
        const uint32_t value = field == fields.end() ? 0 : *field++;
        for (int byte = 0; byte < digit - '0'; ++byte)
            out.push_back(static_cast<uint8_t>(value >> (8 * byte)));
    }
}

bool is_debug(uint8_t type) {
    return type != RT_SYMBOL && type != RT_MODULE && type != RT_SEGMENT;
}

struct OutRecord {
    std::optional<std::string> name;
    uint16_t kind_word = 0;
    uint16_t auxiliary = 0;
    uint32_t value = 0;
    uint16_t segment = 0;
};

}  // namespace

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
        if (field < FIRST_SEGMENT_INDEX) return -1;
        const Part* part = module.part(field);
        if (part == nullptr) return -1;
        if (part->absolute()) return image.of_absolute[static_cast<int>(part->type)];
        if (part->segment < 0) return -1;
        return image.of_segment[static_cast<std::size_t>(part->segment)];
    };

    std::vector<OutRecord> records;
    for (std::size_t m = 0; m < modules.size(); ++m) {
        LinkModule& module = modules[m];
        if (!module.linked) continue;
        // The module record first.
        for (const ModuleSymbol& symbol : module.symbols) {
            if (symbol.type != RT_MODULE) continue;
            records.push_back({symbol.name, static_cast<uint16_t>(RT_MODULE << 8), symbol.auxiliary,
                               symbol.value, 0});
            break;
        }
        bool module_seen = false;
        for (std::size_t r = 0; r < module.symbols.size(); ++r) {
            const ModuleSymbol& symbol = module.symbols[r];
            if (symbol.type == RT_MODULE && !module_seen) {
                module_seen = true;
                continue;
            }
            if (symbol.is_external() || symbol.type == RT_SEGMENT) continue;
            if (options.strip_debug && is_debug(symbol.type)) continue;
            if (options.no_locals && symbol.type == RT_SYMBOL && !symbol.is_public()) continue;
            const Part* part = module.part(symbol.segment);
            if (part != nullptr && (!part->kept || (!part->placed && !part->absolute()))) continue;
            OutRecord out;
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
            if ((kind & (SK_ABSOLUTE | SK_RELOCATABLE)) != 0) {
                kind = static_cast<uint8_t>((kind & ~(SK_ABSOLUTE | SK_RELOCATABLE)) |
                                            (field == 1 ? SK_ABSOLUTE : SK_RELOCATABLE));
            }
            out.kind_word = static_cast<uint16_t>((symbol.type << 8) | kind);
            out.segment = field;
            records.push_back(std::move(out));
        }
    }
    for (std::size_t i = 0; i < image.segments.size(); ++i) {
        const OutputSegment& segment = image.segments[i];
        records.push_back({segment.name, static_cast<uint16_t>((RT_SEGMENT << 8) | SK_RELOCATABLE),
                           0, segment.start, segment_index(static_cast<int>(i))});
    }
    std::size_t range_count = 0;
    for (const OutputSegment& segment : image.segments)
        range_count += segment.pieces.size();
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

    // Data blocks and the string section.
    uint32_t data_size = 0;
    for (const OutputSegment& segment : image.segments) {
        if (segment.type != MemoryType::CODE) continue;
        for (const auto& [start, end] : segment.pieces)
            data_size += end - start;
    }
    std::string strings;
    std::vector<uint32_t> name_at(records.size(), 0);
    const uint32_t strings_at =
        static_cast<uint32_t>(HEADER_SIZE + SEGMENT_ENTRY_SIZE * image.segments.size() + data_size +
                              SYMBOL_SIZE * records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (!records[i].name) continue;
        name_at[i] = strings_at + static_cast<uint32_t>(strings.size());
        strings += *records[i].name;
        strings += '\0';
    }

    std::vector<uint8_t> out;
    put(out, HEADER_LAYOUT,
        {HEADER_MAGIC, HEADER_VERSION, HEADER_FLAGS, static_cast<uint32_t>(image.segments.size()),
         0, static_cast<uint32_t>(records.size()), data_size, static_cast<uint32_t>(strings.size()),
         0});
    uint32_t block_at =
        static_cast<uint32_t>(HEADER_SIZE + SEGMENT_ENTRY_SIZE * image.segments.size());
    for (const OutputSegment& segment : image.segments) {
        uint32_t extent = 0;
        uint32_t bytes = 0;
        for (const auto& [start, end] : segment.pieces) {
            extent = std::max(extent, end);
            if (segment.type == MemoryType::CODE) bytes += end - start;
        }
        put(out, SEGMENT_ENTRY_LAYOUT, {0, extent, block_at, bytes, 1});
        block_at += bytes;
    }
    for (const OutputSegment& segment : image.segments) {
        if (segment.type != MemoryType::CODE) continue;
        for (const auto& [start, end] : segment.pieces)
            out.insert(out.end(), image.bytes.begin() + start, image.bytes.begin() + end);
    }
    for (std::size_t i = 0; i < records.size(); ++i) {
        const OutRecord& record = records[i];
        put(out, SYMBOL_LAYOUT,
            {name_at[i], record.kind_word, record.auxiliary, record.value, record.segment});
    }
    out.insert(out.end(), strings.begin(), strings.end());
    put(out, RANGE_HEADER_LAYOUT,
        {RANGE_HEADER_MAGIC, 0, static_cast<uint32_t>(range_count),
         static_cast<uint32_t>(image.segments.size() + 1)});
    for (std::size_t i = 0; i < image.segments.size(); ++i) {
        for (const auto& [start, end] : image.segments[i].pieces)
            put(out, RANGE_LAYOUT,
                {RANGE_RECORD_TAG, 0, start, end, segment_index(static_cast<int>(i))});
    }
    for (std::size_t i = 0; i < image.segments.size(); ++i) {
        const OutputSegment& segment = image.segments[i];
        put(out, MODULE_LAYOUT,
            {SEGMENT_RECORD_TAG, TYPE_CODES[static_cast<int>(segment.type)], segment.attributes,
             segment_index(static_cast<int>(i))});
    }
    put(out, MODULE_LAYOUT, {BANK_RECORD_TAG, 0, banks, 0});
    return out;
}

}  // namespace kelvar::link
