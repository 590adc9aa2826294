// -a: where the assembler is that the expanded source is handed to.
#pragma once

#include <optional>
#include <string>

namespace kelvar::mp {

// kelvar beside this program, else the first on PATH.
std::optional<std::string> find_assembler();

}  // namespace kelvar::mp
