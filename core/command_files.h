// Command files: every argument "-f<file>" (or "-f" and a file) is replaced by the
// arguments read from that file, until none is left.
#pragma once

#include <string>
#include <vector>

#include "core/platform.h"

namespace kelvar {

// Replaces the arguments in place; errors end the process with status 1.
void expand_command_files(std::vector<std::string>& arguments);

// Reads the next argument of a command-file stream. Returns 0 and fills `argument`,
// -1 when the stream holds no further argument, or an error code (2 missing
// terminating quote, 7 argument too long).
int read_command_file_argument(TextReader& stream, std::string& argument);

}  // namespace kelvar
