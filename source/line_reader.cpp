/*
 * Delivers the source character by character, with one place for a character given back, and keeps
 * the column and the case folding. The control line passed to start_line_reader is delivered
 * first; when it is used up, next_char has read_source_line fill the line buffer from large
 * blocks. The functions for names, blanks and comments move the cursor over a whole run and must
 * leave the column as next_char would. All state is in `reader`, and rewind_source resets only the
 * source and its block, so pushback, column and end state have to be reset by their own functions.
 */
#include "source/line_reader.h"

#include <cstring>

#include "core/diagnostics.h"
#include "core/platform.h"

namespace kelvar {
namespace {

constexpr int LINE_BUFFER_SIZE = MAX_LINE_TEXT + 2;  // the text, a newline, a zero
// No source byte has this value, so a zero byte can be given back too.
constexpr int EMPTY_PUSHBACK = INT16_MIN;
constexpr size_t READ_BLOCK = 1 << 16;

struct LineReaderState {
    TextReader source;  // the source, read as text
    char line_buffer[LINE_BUFFER_SIZE] = {};
    std::string control_line;
    const char* line_cursor = nullptr;  // next character to deliver, or none
    int16_t pushback_char = EMPTY_PUSHBACK;
    uint16_t column = 0;
    uint32_t fold_case = 0xFFFFFFFFu;
    bool in_comment = false;
    int end_state = 0;
    bool text_after_end = false;
    // The source is read in blocks; a line is taken from them character by character.
    char block[READ_BLOCK];
    size_t block_length = 0;
    size_t block_position = 0;
};
LineReaderState reader;

int read_source_byte() {
    if (reader.block_position == reader.block_length) {
        reader.block_length = reader.source.read(reader.block, READ_BLOCK);
        reader.block_position = 0;
        if (reader.block_length == 0) return EOF;
    }
    // The unsigned conversion keeps byte 0xFF apart from EOF.
    return static_cast<unsigned char>(reader.block[reader.block_position++]);
}

}  // namespace

void start_line_reader(FILE* source, const std::string& control_line) {
    reader.source = TextReader(source);
    // The cursor points into this copy, so the caller's string need not outlive the call.
    reader.control_line = control_line;
    reader.line_cursor = reader.control_line.c_str();
    reader.block_length = reader.block_position = 0;
}

void rewind_source() {
    reader.source.rewind();
    // Without this, the unread rest of the old block would be delivered before the start of the
    // source.
    reader.block_length = reader.block_position = 0;
}

bool read_source_line() {
    char* line = reader.line_buffer;
    int n = 0;
    bool newline_read = false;
    bool anything = false;
    // The line is copied from the read blocks a run at a time, up to and including
    // its newline, at most MAX_LINE_TEXT characters.
    while (reader.source.stream() && n < MAX_LINE_TEXT) {
        if (reader.block_position == reader.block_length) {
            reader.block_length = reader.source.read(reader.block, READ_BLOCK);
            reader.block_position = 0;
            if (reader.block_length == 0) break;
        }
        const char* start = reader.block + reader.block_position;
        size_t available = reader.block_length - reader.block_position;
        // A line may span several blocks, so the room left shrinks with each run. Two bytes always
        // remain for an added newline and the zero.
        const size_t room = static_cast<size_t>(MAX_LINE_TEXT - n);
        if (available > room) available = room;
        const char* newline = static_cast<const char*>(std::memchr(start, '\n', available));
        const size_t take = newline ? static_cast<size_t>(newline - start) + 1 : available;
        std::memcpy(line + n, start, take);
        n += static_cast<int>(take);
        reader.block_position += take;
        anything = true;
        if (newline) {
            newline_read = true;
            break;
        }
    }
    if (anything) line[n] = '\0';
    // Each read in state 1 overwrites the answer, so it describes the line now in the buffer.
    if (reader.end_state == 1) reader.text_after_end = line_has_text(line);
    if (!anything) return false;

    // A zero byte ends the line's text; every line ends with a newline.
    const size_t length = std::strlen(line);
    // This covers a last line without a newline and a line cut short by a zero byte: "ab", zero,
    // "cd" becomes "ab" and a newline.
    if (length == 0 || line[length - 1] != '\n') {
        line[length] = '\n';
        line[length + 1] = '\0';
    }
    if (length > MAX_LINE_TEXT - 1) {
        report_error(E_LINE_TOO_LONG, "1500");
        // If the newline was just taken in, there is no rest to drop, and reading on would lose
        // the following line.
        if (!newline_read) {
            for (int c = read_source_byte(); c != EOF && c != '\n'; c = read_source_byte()) {
            }
        }
    }
    return true;
}

const char* line_buffer() {
    return reader.line_buffer;
}

void clear_line_buffer() {
    reader.line_buffer[0] = '\0';
}

int next_char(bool fold) {
    int c;
    // A character given back was counted and checked when first read, so neither the column nor
    // the error report is repeated. Folding is applied again below, as the two reads may ask for
    // it differently.
    if (reader.pushback_char != EMPTY_PUSHBACK) {
        c = reader.pushback_char;
        reader.pushback_char = EMPTY_PUSHBACK;
    } else {
        if (!reader.line_cursor || *reader.line_cursor == '\0') {
            if (!read_source_line()) return END_OF_SOURCE;
            reader.line_cursor = reader.line_buffer;
        }
        if (reader.end_state != 0) {
            // After END a line reaches the scanner as its end only.
            c = '\n';
            // Dropping the cursor makes the next call read a new line, so each line after END
            // gives a single newline whatever it holds.
            reader.line_cursor = nullptr;
        } else {
            // The signed conversion turns bytes of 0x80 or more negative, which the test below
            // relies on.
            c = static_cast<signed char>(*reader.line_cursor++);
        }
        if (!reader.in_comment && c < 0) report_error(E_ILLEGAL_CHARACTER);
        ++reader.column;
    }
    if (fold && reader.fold_case == 0xFFFFFFFFu && c >= 'a' && c <= 'z') c -= 'a' - 'A';
    return c;
}

namespace {

bool is_name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '?';
}

bool is_line_blank(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

// The run functions may bypass next_char only when it would take its next character straight from
// the line.
bool run_readable() {
    return reader.pushback_char == EMPTY_PUSHBACK && reader.end_state == 0 && reader.line_cursor;
}

}  // namespace

// Returns the full length of the run even when it exceeds `room`; only the first `room` characters
// are stored, without a closing zero. A result of 0 may also mean that the caller has to go
// through next_char.
size_t read_name_chars(char* out, size_t room, bool fold) {
    if (!run_readable()) return 0;
    const bool upper = fold && reader.fold_case == 0xFFFFFFFFu;
    const char* p = reader.line_cursor;
    size_t n = 0;
    for (; is_name_char(*p); ++p, ++n) {
        if (n < room)
            out[n] = (upper && *p >= 'a' && *p <= 'z') ? static_cast<char>(*p - 'a' + 'A') : *p;
    }
    reader.column = static_cast<uint16_t>(reader.column + n);
    reader.line_cursor = p;
    return n;
}

void skip_line_blanks() {
    if (!run_readable()) return;
    const char* p = reader.line_cursor;
    // The newline is not among these blanks, so the cursor stops before the line end.
    while (is_line_blank(*p))
        ++p;
    reader.column = static_cast<uint16_t>(reader.column + (p - reader.line_cursor));
    reader.line_cursor = p;
}

int skip_comment() {
    // Needed for the slow path, where next_char would otherwise report bytes of 0x80 or more.
    reader.in_comment = true;
    int c = 0;
    const char* p = reader.line_cursor;
    const char* newline = nullptr;
    if (reader.pushback_char == EMPTY_PUSHBACK && reader.end_state == 0 && p && *p) {
        newline = std::strchr(p, '\n');
    }
    if (newline) {
        // A line always ends in its newline: the comment is the rest of it.
        reader.column = static_cast<uint16_t>(reader.column + (newline - p) + 1);
        reader.line_cursor = newline + 1;
        c = '\n';
    } else {
        do {
            c = next_char(false);
        } while (c != '\n' && c != 0 && c != END_OF_SOURCE);
    }
    reader.in_comment = false;
    return c;
}

std::string_view text_as_written(size_t length) {
    if (reader.pushback_char == EMPTY_PUSHBACK || reader.line_cursor == nullptr) return {};
    // The character given back is the one before the cursor.
    const char* end = reader.line_cursor - 1;
    if (end < reader.line_buffer || static_cast<size_t>(end - reader.line_buffer) < length)
        return {};
    return std::string_view(end - length, length);
}

void unget_char(int c) {
    // There is one place only: a second character given back before the next read replaces the
    // first. The column is not moved back.
    reader.pushback_char = static_cast<int16_t>(c);
}

void clear_pushback() {
    reader.pushback_char = EMPTY_PUSHBACK;
}

int column() {
    return reader.column;
}

void reset_column() {
    reader.column = 0;
}

uint32_t fold_case() {
    return reader.fold_case;
}

void set_fold_case(uint32_t mask) {
    reader.fold_case = mask;
}

bool folding() {
    // A mask with only some bits set counts as no folding.
    return reader.fold_case == 0xFFFFFFFFu;
}

void set_in_comment(bool on) {
    reader.in_comment = on;
}

int end_state() {
    return reader.end_state;
}

void set_end_state(int state) {
    // Any state other than 0 makes next_char reduce the lines that follow to their ends.
    reader.end_state = state;
}

bool text_after_end() {
    return reader.text_after_end;
}

bool line_has_text(const char* line) {
    // A line starting with '#' counts as empty. Only blanks and tabs are passed over, so a CR
    // counts as text.
    if (line[0] == '#') return false;
    for (const char* p = line; *p && *p != '\n'; ++p) {
        if (*p != ' ' && *p != '\t') return true;
    }
    return false;
}

}  // namespace kelvar
