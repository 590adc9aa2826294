// Delivers the source text to the scanner one character at a time and keeps the
// current line in the line buffer from which the listing prints it. The controls
// of the command line come first, as line 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace kelvar {

inline constexpr int MAX_LINE_TEXT = 1502;  // characters kept of one line, newline excluded

// Starts the reader on the command-line control line, then `source`.
void start_line_reader(FILE* source, const std::string& control_line);
// Positions the source at its start again (passes 1 and 2).
void rewind_source();

// Reads the next physical line into the line buffer; false at the end of the file.
bool read_source_line();
// The current line's text (ending in a newline once a line is read), or "" after it
// has been listed.
const char* line_buffer();
void clear_line_buffer();

// What next_char returns at the end of the file: below every byte, so that a byte
// 0xFF, which comes out as -1, does not end the input.
inline constexpr int END_OF_SOURCE = -256;

// The next character as a signed value (bytes above 0x7F come out negative), or
// END_OF_SOURCE at the end of the file. `fold` turns lower-case letters to upper case while case
// folding is on.
int next_char(bool fold);
void unget_char(int c);
// Runs of characters, read as next_char would read them one by one: the letters,
// digits, '_' and '?' of a name (stored, folded when asked, up to `room` of them;
// the count of all that were read is returned), and the blanks of a line other
// than its newline. Both stop before the first other character, and read nothing
// while a character is given back or after END.
size_t read_name_chars(char* out, size_t room, bool fold);
// The last `length` characters read from the current line, as they stand in it
// (before case folding), when a character has just been given back after them;
// empty when they are not all there.
std::string_view text_as_written(size_t length);
void skip_line_blanks();
// Reads the rest of a comment up to and including its newline (or a zero byte), as
// next_char(false) with the comment flag set would, and returns the last character.
int skip_comment();
void clear_pushback();

int column();
void reset_column();

// All ones under NOCASE (identifiers folded), 0 under CASE.
uint32_t fold_case();
void set_fold_case(uint32_t mask);
bool folding();

void set_in_comment(bool on);

// 0 before END, 1 after the END line, 2 once text after END was reported.
int end_state();
void set_end_state(int state);
bool text_after_end();
bool line_has_text(const char* line);

}  // namespace kelvar
