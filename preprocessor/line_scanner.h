// The preprocessor's own small scanner over one line of text: names, numbers,
// strings and comments by the assembler's lexical rules, and the split of a
// statement into labels, first word and the rest.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelvar::mp {

// ASCII classes, as the assembler's scanner has them; a '$' starts a name but does
// not continue one.
constexpr bool is_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
constexpr bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
constexpr bool is_name_start(char c) {
    return is_letter(c) || c == '_' || c == '?' || c == '$';
}
constexpr bool is_name_char(char c) {
    return is_letter(c) || is_digit(c) || c == '_' || c == '?';
}
constexpr bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

// The position of the ';' that starts the line's comment (outside strings), or the
// length of the line.
std::size_t comment_start(std::string_view text);
// The text with leading and trailing blanks removed.
std::string trim(std::string_view text);
std::string upper(std::string_view text);
bool same_word(std::string_view a, std::string_view b);

// A statement: labels ("name:"), the first word, the second word and where the text
// after the first word starts. Positions index the line.
struct Statement {
    std::vector<std::string> labels;
    std::size_t first_at = 0;  // start of the first word (after the labels)
    std::string first;         // a name, or empty when the statement holds none first
    std::string second;        // the next name after the first word, if it is a name
    std::size_t rest_at = 0;   // just after the first word
    std::size_t code_end = 0;  // start of the comment, or the length
};
Statement split_statement(std::string_view text);

// Whether the word defines a symbol when it stands second on a line.
bool is_defining_word(std::string_view word);

}  // namespace kelvar::mp
