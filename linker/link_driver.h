// kelvar-link: load, decode, resolve, combine, place, relocate, write.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace kelvar::link {

// Runs one link with the program's arguments (without the program name; command
// files are expanded here). Returns the exit status: 0 without errors, 1 otherwise.
int run_link(std::vector<std::string> arguments, std::ostream& out, std::ostream& err);

}  // namespace kelvar::link
