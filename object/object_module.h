// An object module in memory, every record of every section decoded, and the reader
// that checks a file's bytes against the counts and offsets the file itself gives.
//
//   std::vector<uint8_t> bytes;
//   std::string problem;
//   if (!read_object_file(path, bytes, problem)) ...           // cannot open / too large
//   ObjectReadResult read = read_object_module(bytes);
//   if (!read.module) ... read.error ...                        // one line, no file name
//   const ObjectModule& module = *read.module;
//   for (const ObjectSegment& segment : module.segments) ...    // index 2, 3, ...
//
// The module owns copies of its data blocks and names, so it outlives the bytes it was
// read from. The reader checks the layout only: that every section, block and name
// lies inside the file, that the sections fill it exactly, the magic numbers and the
// version, at most 255 segments, data blocks of at most 64 KB (refused before they are
// read) that follow each other in segment order, the record tags, that range and
// segment module records name a segment of the table, and that no range ends before
// it starts. What the records mean (pieces against data sizes, symbol numbers of
// relocation records) is for the reader's callers to judge.
//
// build_object_module (object_builder.h) writes the same structure back to bytes; what
// it computes itself (counts, sizes, offsets) is ignored in its input.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "object/object_format.h"

namespace kelvar::object {

// One entry of the segment table, with its data block.
struct ObjectSegment {
    uint32_t reserved = 0;
    uint32_t extent = 0;  // the largest end of its pieces
    uint32_t in_use = 1;
    bool used = true;  // false: written with file offset 0, never placed
    std::vector<uint8_t> data;
    uint32_t file_offset = 0;  // as read; the builder places the block itself
};

// One symbol record and its name.
struct ObjectSymbol {
    uint16_t kind_word = 0;
    uint16_t auxiliary = 0;
    uint32_t value = 0;
    uint16_t segment = 0;
    std::optional<std::string> name;  // none when the name offset is 0
    uint32_t name_offset = 0;         // as read; the builder places the names itself

    uint8_t type() const { return record_type(kind_word); }
    uint8_t classes() const { return static_cast<uint8_t>(kind_word); }
    bool is_public() const { return (classes() & SK_SCOPE_MASK) == SK_PUBLIC; }
    bool is_extern() const { return (classes() & SK_EXTERN) != 0; }
};

// A segment name as it is meant: the mark of an unused segment cleared.
bool name_marked(const std::string& name);
std::string unmarked_name(std::string name);

// Where the reader found each section; the builder ignores these.
struct ObjectLayout {
    uint64_t segment_table = HEADER_SIZE;
    uint64_t relocations = 0;
    uint64_t symbols = 0;
    uint64_t strings = 0;
    uint64_t range_header = 0;
    uint64_t ranges = 0;
    uint64_t module_records = 0;
};

struct ObjectModule {
    // As read. The builder takes only the flags and the reserved fields from these.
    Header header{HEADER_MAGIC, HEADER_VERSION, HEADER_FLAGS, 0, 0, 0, 0, 0, 0};
    RangeHeader range_header{RANGE_HEADER_MAGIC, 0, 0, 0};
    std::vector<ObjectSegment> segments;  // segment FIRST_SEGMENT_INDEX + i
    std::vector<RelocationRecord> relocations;
    std::vector<ObjectSymbol> symbols;
    std::vector<RangeRecord> ranges;
    std::vector<ModuleRecord> module_records;
    ObjectLayout layout;

    int last_segment() const { return FIRST_SEGMENT_INDEX + static_cast<int>(segments.size()) - 1; }
    bool has_segment(uint32_t index) const;
    // The segment of an index; has_segment(index) must hold.
    const ObjectSegment& segment(int index) const;
    ObjectSegment& segment(int index);

    // The name of a segment's own symbol record (type RT_SEGMENT), as written: the
    // first character of an unused segment's name is marked.
    const std::string* segment_name(int index) const;
    // The segment module record (SEGMENT_RECORD_TAG) of a segment.
    const ModuleRecord* segment_record(int index) const;
    // The register banks used (the BANK_RECORD_TAG record's mask), 0 without one.
    uint32_t bank_mask() const;
    // The name of the first module record (RT_MODULE), if any.
    const std::string* module_name() const;
};

// Relocation records of 8 zero bytes fill the section when pass 2 wrote fewer records
// than pass 1 counted.
bool is_padding(const RelocationRecord& record);

struct ObjectReadResult {
    std::optional<ObjectModule> module;
    std::string error;  // one line without the file name, when there is no module
};

ObjectReadResult read_object_module(std::span<const uint8_t> image);

// Far above what 255 segments of 64 KB with their records can fill; a larger file is
// refused before it is read into memory.
inline constexpr std::size_t MAX_OBJECT_FILE_SIZE = std::size_t{64} << 20;

// Reads a whole file, refusing one larger than any object module can be. On failure
// `problem` says why, without the file name ("cannot open (No such file or directory)").
bool read_object_file(const std::string& name, std::vector<uint8_t>& bytes, std::string& problem);

}  // namespace kelvar::object
