// Writes a whole object module from memory: the linker's absolute module, and any
// module a test makes. The builder lays the sections out the way the assembler does
// (the data blocks in segment order right after the segment table, the names in the
// order of their symbol records) and computes every count, size and offset itself;
// a module read by read_object_module and built again gives the same bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "object/object_module.h"

namespace kelvar::object {

// The bytes of `module`, or the reason it cannot be written (a count above what the
// format's 16-bit fields hold, a data block above 64 KB, more than 255 segments).
struct ObjectBuildResult {
    std::optional<std::vector<uint8_t>> bytes;
    std::string error;
};

ObjectBuildResult build_object_module(const ObjectModule& module);

// Appends one record to `out`, each field least significant byte first, its width
// given by the layout (one digit per field).
void append_record(std::vector<uint8_t>& out, const uint32_t* fields, const char* layout);

}  // namespace kelvar::object
