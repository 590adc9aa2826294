// Special function register definitions of one derivative, read from reg<cpu>.sfr
// before the first parse.
#pragma once

#include <cstdio>
#include <string>

namespace kelvar {

void read_sfr_file(const std::string& cpu);
FILE* open_sfr_candidate(const std::string& directory, const std::string& file_name);

}  // namespace kelvar
