// Intel HEX of an object module whose code is all absolute: data records of at most
// 16 bytes that stop at the end of each piece, then the end record.
#pragma once

#include <cstdint>
#include <span>

#include "dump/object_dump.h"

namespace kelvar {

// The HEX text, or why the module cannot be written as HEX (code that the linker
// must place or complete first, for one).
DumpResult object_to_ihex(std::span<const uint8_t> image);

}  // namespace kelvar
