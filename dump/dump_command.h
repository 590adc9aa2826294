// kelvar-dump's command line: kelvar-dump [--ihex] [-o file] objectfile.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace kelvar {

// Returns the exit status: 0 when done, 1 for an unreadable or malformed object (or
// one that must be linked first) and for an output that cannot be written, 2 for a
// usage error.
int run_dump(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace kelvar
