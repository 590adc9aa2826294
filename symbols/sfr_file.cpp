// The SFR definition file of a derivative: found in the -I directories or in the
// include directory beside the program, read line by line, and every declared
// register or bit defined as a SET symbol of the absolute DATA or BIT segment.
#include "symbols/sfr_file.h"

#include <cstring>
#include <new>
#include <optional>

#include "core/platform.h"
#include "driver/diagnostics.h"
#include "driver/settings.h"
#include "driver/startup.h"
#include "output/expressions.h"
#include "output/fixups.h"
#include "symbols/definitions.h"
#include "symbols/segments.h"
#include "symbols/symbol_table.h"

namespace kelvar {

namespace {

// Widths of the fields of a declaration line: the leading word, a name, a number.
constexpr size_t WORD_WIDTH = 20;
constexpr size_t NAME_WIDTH = 100;
constexpr size_t NUMBER_WIDTH = 10;

// Only this much of a search directory takes part in a candidate path.
constexpr size_t DIRECTORY_WIDTH = 512;

// A line is read in pieces of at most this many characters; each piece counts as a line.
constexpr size_t LINE_WIDTH = 1023;

// The declaration lines are matched the way a formatted-input pattern reads them:
// a blank in the pattern takes any run of white space (none included), a word
// takes at most its width of non-blank characters (a longer word is cut, and the
// rest is what the next item of the pattern sees), literal text must be there
// exactly, and nothing after the last number is looked at.
class LineCursor {
public:
    explicit LineCursor(std::string_view text) : text_(text) {}

    void skip_blanks() {
        while (position_ < text_.size() && is_blank(text_[position_]))
            ++position_;
    }

    bool literal(std::string_view expected) {
        skip_blanks();
        if (text_.substr(position_, expected.size()) != expected) return false;
        position_ += expected.size();
        return true;
    }

    // A word of 1 to `width` non-blank characters, after any blanks.
    std::optional<std::string> word(size_t width) {
        skip_blanks();
        const size_t start = position_;
        while (position_ < text_.size() && position_ - start < width && !is_blank(text_[position_]))
            ++position_;
        if (position_ == start) return std::nullopt;
        return std::string(text_.substr(start, position_ - start));
    }

    // A hexadecimal number of at most `width` characters, a leading 0x or 0X
    // included, after any blanks. Kept to 32 bits, as the number field holds.
    std::optional<uint32_t> hex_number(size_t width) {
        skip_blanks();
        size_t left = width;
        bool digits = false;
        uint32_t value = 0;
        if (left > 0 && peek() == '0') {
            ++position_;
            --left;
            digits = true;
            if (left > 0 && (peek() == 'x' || peek() == 'X')) {
                ++position_;
                --left;
            }
        }
        while (left > 0 && hex_digit(peek()) >= 0) {
            value = value * 16 + static_cast<uint32_t>(hex_digit(peek()));
            ++position_;
            --left;
            digits = true;
        }
        if (!digits) return std::nullopt;
        return value;
    }

private:
    static bool is_blank(char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    }
    static int hex_digit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }
    char peek() const { return position_ < text_.size() ? text_[position_] : '\0'; }

    std::string_view text_;
    size_t position_ = 0;
};

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// " %20s %100s _at( %10x );" with the word _sfrbyte or _sfrbit in any case.
SfrLine match_address_form(std::string_view line) {
    LineCursor cursor(line);
    const auto word = cursor.word(WORD_WIDTH);
    if (!word) return {};
    auto name = cursor.word(NAME_WIDTH);
    if (!name || !cursor.literal("_at(")) return {};
    const auto number = cursor.hex_number(NUMBER_WIDTH);
    if (!number) return {};
    SfrLine result;
    if (equal_ignoring_case(*word, "_sfrbyte"))
        result.form = SFR_LINE_BYTE;
    else if (equal_ignoring_case(*word, "_sfrbit"))
        result.form = SFR_LINE_BIT;
    else
        return {};
    result.name = std::move(*name);
    result.number = *number;
    return result;
}

// " _sfrbit %100s _atbit( %100s %10x );" with the comma ending the byte word, or
// " _sfrbit %100s _atbit( %100s , %10x );" with the comma standing alone.
SfrLine match_bit_of_byte_form(std::string_view line, bool separate_comma) {
    LineCursor cursor(line);
    if (!cursor.literal("_sfrbit")) return {};
    auto name = cursor.word(NAME_WIDTH);
    if (!name || !cursor.literal("_atbit(")) return {};
    auto byte_name = cursor.word(NAME_WIDTH);
    if (!byte_name) return {};
    if (separate_comma && !cursor.literal(",")) return {};
    const auto number = cursor.hex_number(NUMBER_WIDTH);
    if (!number) return {};
    if (!separate_comma) {
        if (byte_name->back() != ',') return {};
        byte_name->pop_back();
    }
    // A lone comma in the place of the byte name names no register.
    if (byte_name->empty()) return {};
    SfrLine result;
    result.form = SFR_LINE_BIT_OF_BYTE;
    result.name = std::move(*name);
    result.byte_name = std::move(*byte_name);
    result.number = *number;
    return result;
}

// Defines one matched line: the declared name becomes a SET symbol of the absolute
// segment of its type.
void define_sfr_line(const SfrLine& line) {
    uint8_t type = MT_BIT;
    uint32_t address = line.number;
    if (line.form == SFR_LINE_BYTE) {
        type = MT_DATA;
    } else if (line.form == SFR_LINE_BIT_OF_BYTE) {
        // A byte not known yet becomes an undefined symbol of value 0; neither the
        // bit number nor the byte's bit-addressability is checked.
        const Symbol* byte = find_or_create_symbol(line.byte_name);
        if (byte == nullptr) return;
        address = (byte->value & ~uint32_t{7}) + line.number;
    }
    Symbol* symbol = find_or_create_symbol(line.name);
    if (symbol == nullptr) return;
    const int segment = select_absolute_segment(type, 0, 0, SELECT_PLAIN, false);
    ensure_segment_extent(0, segment);
    ExprValue value{};
    value.flags = 0;
    value.segment = static_cast<int16_t>(segment);
    value.value = static_cast<int32_t>(address);
    value.kind = KIND_NUMBER;
    value.mem_type = MT_NONE;
    value.selector = SEL_WHOLE;
    define_equate(symbol, &value, type, true);
}

// The include directory beside the program: "../include/" from the directory it
// was started from, in the form this file system takes.
std::string default_directory() {
    try {
        const RunSettings& run = settings();
        return native_path(
            find_program_directory(run.Argument0, run.ProgramName, std::string("../include/"),
                                   environment_variable("PATH"), native_conventions()));
    } catch (const std::bad_alloc&) {
        report_fatal(E_OUT_OF_MEMORY);
    }
}

// The file in one search directory: the name as given, or else a name that differs
// from it only in case (the file system of the console platform does not tell case
// apart, so sources name their SFR files in any case).
FILE* open_sfr_in(const std::string& directory, const std::string& file_name) {
    if (FILE* file = open_sfr_candidate(directory, file_name)) return file;
    const size_t slash = file_name.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : file_name.substr(0, slash + 1);
    const std::string last = file_name.substr(folder.size());
    std::string listed = directory.substr(0, DIRECTORY_WIDTH);
    if (!folder.empty()) {
        if (!listed.empty() && listed.back() != '/' && listed.back() != '\\') listed += '/';
        listed += folder;
    }
    const std::optional<std::string> match = find_ignoring_case(listed, last);
    return match ? open_sfr_candidate(directory, folder + *match) : nullptr;
}

}  // namespace

SfrLine match_sfr_line(std::string_view line) {
    // The line ends at its first NUL, as a line buffer does.
    line = line.substr(0, line.find('\0'));
    SfrLine result = match_address_form(line);
    if (result.form == SFR_LINE_NONE) result = match_bit_of_byte_form(line, false);
    if (result.form == SFR_LINE_NONE) result = match_bit_of_byte_form(line, true);
    return result;
}

FILE* open_sfr_candidate(const std::string& directory, const std::string& file_name) {
    std::string path = directory.substr(0, DIRECTORY_WIDTH);
    if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
    path += file_name;
    return open_for_reading(path, "r");
}

void read_sfr_file(const std::string& cpu) {
    const std::string file_name = "reg" + cpu + ".sfr";
    FILE* file = nullptr;
    for (const std::string& directory : settings().IncludeDirectories) {
        file = open_sfr_in(directory, file_name);
        if (file != nullptr) break;
    }
    if (file == nullptr) file = open_sfr_in(default_directory(), file_name);
    if (file == nullptr) {
        report_error(E_SFR_FILE_NOT_FOUND, file_name);
        return;
    }
    TextReader text(file);
    for (std::string piece; text.read_line(piece, LINE_WIDTH);) {
        const SfrLine line = match_sfr_line(piece);
        if (line.form != SFR_LINE_NONE) define_sfr_line(line);
    }
    std::fclose(file);
}

}  // namespace kelvar
