// Small helpers on the text of a line, shared by the programs of the tool chain:
// letters are ASCII, and a blank is a space or a tab, as the source language has it.
#pragma once

#include <string_view>

namespace kelvar {

constexpr bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

constexpr char to_upper_ascii(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The text without its leading and trailing blanks.
constexpr std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && is_blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back()))
        text.remove_suffix(1);
    return text;
}

constexpr bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::string_view::size_type i = 0; i < a.size(); ++i) {
        if (to_upper_ascii(a[i]) != to_upper_ascii(b[i])) return false;
    }
    return true;
}

static_assert(trim_blanks(" \tLIST \t") == "LIST" && trim_blanks(" \t ").empty());
static_assert(equal_ignoring_case("_SfrBit", "_sfrbit") &&
              !equal_ignoring_case("_sfrbit", "_sfrbi"));

}  // namespace kelvar
