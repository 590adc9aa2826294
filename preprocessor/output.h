// The expanded text: lines with the markers that keep every line's origin, the
// temporary file renamed into place at the end, and the dependency rule.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "preprocessor/mp_diagnostics.h"

namespace kelvar::mp {

constexpr long MAX_OUTPUT_LINES = 1000000;
// Test-only: a lower limit for the fuzz target, so that runaway expansions end soon.
void set_output_limit(long lines);

// `assumed_name` is the name the assembler gives its first line (the output's own).
void reset_output(bool markers, const std::string& assumed_name);
// A line of `origin`: a marker goes first when the assembler would not count it
// there itself.
void write_line(const std::string& text, const Place& origin);
// The same with `prefix` before the text, of which at most `keep` characters are
// written (a comment is cut to the line limit).
void write_line(std::string_view text, const Place& origin, char prefix, std::size_t keep);
// A line that belongs to no source line of its own (a warning as a comment, the
// NOLIST wrapping of an expansion).
void write_extra(const std::string& text);
long output_lines();
// Test-only: the text written so far.
const std::string& output_text();

// The marker for a place: #line N "file", with '"' doubled and a name the assembler
// could not keep shortened to "..." and its last 195 characters.
std::string marker_text(const Place& place, bool& shortened);

// Writes the text to `path` through a temporary file in its directory ("-" for
// standard output). Reports 135/136 and throws FatalStop on failure.
void commit_output(const std::string& path);
void write_file_atomically(const std::string& path, const std::string& text);
// Removes a temporary file left by a signal; set up once.
void install_signal_cleanup();

// A file name escaped for a make rule: a backslash before blanks and '#', '$' doubled.
std::string escape_make(const std::string& name);

// A make rule: the target as given (a -MT target is make text already), then the
// source and every file read, escaped for make.
std::string dependency_rule(const std::string& target, const std::vector<std::string>& files,
                            bool phony);

}  // namespace kelvar::mp
