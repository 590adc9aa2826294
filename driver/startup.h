// The start-up step every run passes through: command files, the banner, -V, -?,
// --help and --version.
#pragma once

#include <string>
#include <vector>

namespace kelvar {

// Expands command files, writes the banner and answers -V, -? (--help) and
// --version. Returns whether the run goes on.
bool start_up(std::vector<std::string>& arguments);

}  // namespace kelvar
