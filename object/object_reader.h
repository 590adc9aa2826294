// Reads an object module back: checks every section against the counts and offsets
// that the file itself gives, and turns it into a stable text for people and for
// golden files, or into Intel HEX when all of its code is absolute. kelvar-dump is
// this module with a command line on top.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <vector>

namespace kelvar {

// What an object image turns into, or what is wrong with it.
struct DumpResult {
    bool ok = false;
    std::string text;   // the readable dump, or the Intel HEX records
    std::string error;  // one line without the file name, when not ok
};

DumpResult dump_object(std::span<const uint8_t> image);
DumpResult object_to_ihex(std::span<const uint8_t> image);

// kelvar-dump [--ihex] [-o file] objectfile: returns the exit status, 0 when done,
// 1 for an unreadable or malformed object (or one that must be linked first), 2 for
// a usage error.
int run_dump(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace kelvar
