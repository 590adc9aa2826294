// The small layer between the program's own path texts and this machine's file
// system.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

namespace kelvar {

// Opens a file for reading. A directory does not open, as on the console the tool
// was made for: here its stream would open and then yield nothing, which would
// pass for an empty file.
FILE* open_for_reading(const std::string& path, const char* mode);
// Whether anything of that name exists (a file, a directory, ...).
bool file_exists(const std::string& path);
// Whether that name is a program this machine can start: a regular file that may be
// executed.
bool program_file_exists(const std::string& path);
// A path built with backslash separators, as the file system here wants it.
std::string native_path(const std::string& path);
// The file a name stands for once every symbolic link is followed (the name itself
// when that cannot be worked out).
std::string resolved_file(const std::string& path);
// The directory of the running executable, ending in a separator, when it can be had.
std::optional<std::string> executable_directory();
std::optional<std::string> environment_variable(const char* name);
// Milliseconds since the epoch, for the work file's stamp.
unsigned long long current_time_milliseconds();

}  // namespace kelvar
