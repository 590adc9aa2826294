/*
 * Finds where a line's code ends and cuts that code into leading labels, a first word and the name
 * after it. split_statement asks comment_start for the limit first and keeps its scans below it,
 * so a word inside a comment is not taken for code. Words are copied out, positions index the
 * given text, and nothing is kept between calls.
 */
#include "preprocessor/line_scanner.h"

#include "core/text.h"

namespace kelvar::mp {

// A quote hides ';' until the same kind of quote closes it; one left open hides the rest of the
// line, so the length comes back.
std::size_t comment_start(std::string_view text) {
    char quote = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            if (c == quote) quote = 0;  // a doubled quote reopens at once
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == ';') {
            return i;
        }
    }
    return text.size();
}

std::string trim(std::string_view text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && is_blank(text[begin]))
        ++begin;
    while (end > begin && is_blank(text[end - 1]))
        --end;
    return std::string(text.substr(begin, end - begin));
}

std::string upper(std::string_view text) {
    std::string result(text);
    for (char& c : result)
        c = to_upper_ascii(c);
    return result;
}

bool same_word(std::string_view a, std::string_view b) {
    return equal_ignoring_case(a, b);
}

namespace {

std::size_t skip_blanks(std::string_view text, std::size_t at, std::size_t end) {
    while (at < end && is_blank(text[at]))
        ++at;
    return at;
}

// The first character is skipped untested because the caller has checked it: is_name_char would
// stop at a leading '$'.
std::size_t name_end(std::string_view text, std::size_t at, std::size_t end) {
    ++at;
    while (at < end && is_name_char(text[at]))
        ++at;
    return at;
}

}  // namespace

Statement split_statement(std::string_view text) {
    Statement statement;
    const std::size_t end = comment_start(text);
    statement.code_end = end;
    std::size_t at = skip_blanks(text, 0, end);
    // Each turn takes one name, and a ':' after it makes it a label and starts another turn. "L1:
    // FOO EQU 5" gives labels {L1}, first FOO and second EQU.
    for (;;) {
        if (at >= end || !is_name_start(text[at])) {
            statement.first_at = at;
            statement.rest_at = at;
            return statement;
        }
        const std::size_t stop = name_end(text, at, end);
        const std::size_t after = skip_blanks(text, stop, end);
        if (after < end && text[after] == ':') {
            statement.labels.emplace_back(text.substr(at, stop - at));
            at = skip_blanks(text, after + 1, end);
            continue;
        }
        statement.first_at = at;
        statement.first = std::string(text.substr(at, stop - at));
        statement.rest_at = stop;
        if (after < end && is_name_start(text[after]))
            statement.second = std::string(text.substr(after, name_end(text, after, end) - after));
        return statement;
    }
}

bool is_defining_word(std::string_view word) {
    // The bounds are the shortest and longest table words, EQU and SEGMENT; a longer entry needs a
    // wider bound.
    if (word.size() < 3 || word.size() > 7) return false;
    static constexpr std::string_view WORDS[] = {"EQU",  "SET", "DATA",   "IDATA",   "XDATA",
                                                 "CODE", "BIT", "NUMBER", "SEGMENT", "MACRO"};
    for (std::string_view defining : WORDS)
        if (same_word(word, defining)) return true;
    return false;
}

}  // namespace kelvar::mp
