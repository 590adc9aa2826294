// Where the assembler stands in its source: the number and file name of the
// current line, which diagnostics, the listing and the line information report.
// The line reader and the line markers move it; everything else reads it.
#pragma once

#include <cstdint>
#include <string>

namespace kelvar {

// 0 for the line of command-line controls.
uint16_t current_line();
void set_current_line(uint16_t line);

// Whether a file name has been given yet (a message before it names the program).
bool current_file_known();
const std::string& current_file_name();
void set_current_file_name(const std::string& name);

}  // namespace kelvar
