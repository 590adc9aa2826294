// The line dispatch of kelvar-mp: every line, read from a file or produced by an
// expansion, goes through the same steps, and the run ends with the output
// committed or with nothing left behind.
#pragma once

#include <string>
#include <vector>

namespace kelvar::mp {

// The whole program on its arguments (without the program name); returns the exit
// status.
int mp_main(const std::vector<std::string>& arguments);

}  // namespace kelvar::mp
