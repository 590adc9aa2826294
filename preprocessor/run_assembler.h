// -a: start kelvar on the expanded source and hand back its status.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kelvar::mp {

// kelvar beside this program, else the first on PATH.
std::optional<std::string> find_assembler();
// Runs the program with the arguments (no shell) and returns its exit status; a
// signal gives 128 + its number.
int run_program(const std::string& path, const std::vector<std::string>& arguments);

}  // namespace kelvar::mp
