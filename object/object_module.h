// An object module read into memory: every record of every section as the file
// holds it, after the reader's checks of counts, offsets and the file end.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "object/object_format.h"

namespace kelvar::object {

struct ObjectModule {
    Header header{};
    std::vector<SegmentEntry> segments;        // the entry of segment FIRST_SEGMENT_INDEX + i
    std::vector<std::vector<uint8_t>> blocks;  // the data block of each entry
    std::vector<RelocationRecord> relocations;
    std::vector<SymbolRecord> symbols;
    std::vector<std::optional<std::string>> names;  // the name of each symbol record
    RangeHeader range_header{};
    std::vector<RangeRecord> ranges;
    std::vector<ModuleRecord> modules;
};

// The module, or the reader's one-line text of what is wrong with the image.
struct ObjectReadResult {
    std::optional<ObjectModule> module;
    std::string error;
};

ObjectReadResult read_object_module(std::span<const uint8_t> image);

}  // namespace kelvar::object
