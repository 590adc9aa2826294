#include "core/sfr_lines.h"

#include <optional>
#include <utility>

#include "core/text.h"

namespace kelvar {
namespace {

// Widths of the fields of a declaration line: the leading word, a name, a number.
constexpr size_t WORD_WIDTH = 20;
constexpr size_t NAME_WIDTH = 100;
constexpr size_t NUMBER_WIDTH = 10;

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

}  // namespace

SfrLine match_sfr_line(std::string_view line) {
    // The line ends at its first NUL, as a line buffer does.
    line = line.substr(0, line.find('\0'));
    SfrLine result = match_address_form(line);
    if (result.form == SFR_LINE_NONE) result = match_bit_of_byte_form(line, false);
    if (result.form == SFR_LINE_NONE) result = match_bit_of_byte_form(line, true);
    return result;
}

std::optional<SfrDeclaration> parse_sfr_line(std::string_view text) {
    SfrDeclaration line = match_sfr_line(text);
    if (line.form == SFR_LINE_NONE) return std::nullopt;
    return line;
}

}  // namespace kelvar
