// The readable text of an object module, for people and for golden files: every
// section with its offsets, every record with what its fields mean.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "object/object_module.h"

namespace kelvar {

// What an object image turns into, or what is wrong with it.
struct DumpResult {
    bool ok = false;
    std::string text;   // the readable dump, or the Intel HEX records
    std::string error;  // one line without the file name, when not ok
};

DumpResult dump_object(std::span<const uint8_t> image);

// Reads the image and makes the text from the module with `make`, which returns
// false with `error` set when it refuses the module.
template <typename Make>
DumpResult from_module(std::span<const uint8_t> image, Make make) {
    DumpResult result;
    object::ObjectReadResult read = object::read_object_module(image);
    if (!read.module) {
        result.error = read.error;
        return result;
    }
    result.ok = make(*read.module, result.text, result.error);
    if (!result.ok) result.text.clear();
    return result;
}

// "segment 3 MYCODE", or just the number when no record names the segment.
std::string segment_label(const object::ObjectModule& module, int index);

// printf into a string.
[[gnu::format(printf, 1, 2)]] std::string formatted(const char* format, ...);

}  // namespace kelvar
