// The program entry: start-up, the option scan, the names of the source, object
// and listing files, and the control line that the scanner reads as line 0.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace kelvar {

void write_usage(FILE* stream);

// The names derived from the source argument.
struct DerivedNames {
    std::string source;
    std::string object;
    std::string listing;
    std::string module;
};
DerivedNames derive_names(const std::string& source_argument);

// Takes the options out of the (expanded) arguments and fills the run settings.
// Ends the run with the usage text or fatal error 85.
void scan_command_line(const std::vector<std::string>& arguments);

// The whole program: returns only through exit.
[[noreturn]] void kelvar_main(int argc, char** argv);

}  // namespace kelvar
