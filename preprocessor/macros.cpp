/*
 * Keeps the macro table and does the text work of an expansion: cutting a call into arguments,
 * putting texts in place of names in a body line, and numbering local names. substitute is given
 * finished pairs of name and text, cuts the line into pieces, swaps the matching names and joins
 * the pieces again. The table and the local counter live in one shared state that reset_macros
 * clears together; the splitting and substituting functions work on their arguments alone.
 */
#include "preprocessor/macros.h"

#include <cctype>
#include <cstdio>
#include <unordered_map>

#include "preprocessor/line_scanner.h"

namespace kelvar::mp {
namespace {

struct MacroState {
    std::unordered_map<std::string, std::shared_ptr<const Macro>> macros;
    // One counter serves the whole run rather than one macro, so two expansions never draw the
    // same number.
    unsigned long local_counter = 0;
};
MacroState macro_state;

}  // namespace

void reset_macros() {
    macro_state = MacroState{};
}

// Expects a non-null macro. Names are upper-cased for the key here and in find_macro, which makes
// the table blind to case. A new slot starts out null, so a non-null one means the name was taken.
// Code still holding the earlier pointer keeps that definition alive after it is replaced here.
bool define_macro(std::shared_ptr<const Macro> macro) {
    auto& slot = macro_state.macros[upper(macro->name)];
    const bool existed = slot != nullptr;
    slot = std::move(macro);
    return existed;
}

std::shared_ptr<const Macro> find_macro(std::string_view name) {
    if (macro_state.macros.empty()) return nullptr;
    const auto found = macro_state.macros.find(upper(name));
    return found == macro_state.macros.end() ? nullptr : found->second;
}

Arguments split_arguments(std::string_view text, bool verbatim) {
    Arguments result;
    // Blank text means no arguments at all; without this test the last finish() would add one
    // empty value. Empty places between commas do count: "a,,b" gives three values.
    if (trim(text).empty()) return result;
    std::string current;
    int angle = 0, parens = 0;
    char quote = 0;
    auto finish = [&]() {
        result.values.push_back(trim(current));
        current.clear();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            current += c;
            if (c == quote) quote = 0;
            continue;
        }
        // Tested after the quote branch, so a '!' inside a string is plain text. The next
        // character is copied without being examined, which keeps an escaped comma, bracket or
        // quote from acting as one.
        if (c == '!' && i + 1 < text.size()) {
            if (verbatim) current += c;
            current += text[++i];
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
            current += c;
        } else if (c == '<') {
            // The depth before the '<' decides: only the outermost pair is dropped. "<a,<b>>,c"
            // gives "a,<b>" and "c"; verbatim keeps the outer pair too.
            if (angle++ > 0 || verbatim) current += c;
        } else if (c == '>' && angle > 0) {
            if (--angle > 0 || verbatim) current += c;
        } else if (c == '(') {
            ++parens;
            current += c;
        } else if (c == ')') {
            if (parens > 0) --parens;
            current += c;
        } else if (c == ',' && angle == 0 && parens == 0) {
            finish();
        } else {
            current += c;
        }
    }
    result.unterminated = angle > 0;
    finish();
    return result;
}

namespace {

// A piece of a body line: a name, an '&', or other text; `code` tells whether it
// stands in code (not in a string or comment).
struct Piece {
    enum class Kind { Name, Amp, Other } kind;
    std::string text;
    bool code;
    bool replaced = false;
};

// Cuts the line so that joining the pieces in order gives it back unchanged. Names and '&' are cut
// out in strings and comments as well, because a marked name there can still be replaced; the code
// flag records the difference.
std::vector<Piece> pieces_of(std::string_view line) {
    std::vector<Piece> pieces;
    char quote = 0;
    bool comment = false;
    std::size_t i = 0;
    auto other = [&](char c, bool code) {
        if (!pieces.empty() && pieces.back().kind == Piece::Kind::Other &&
            pieces.back().code == code)
            pieces.back().text += c;
        else
            pieces.push_back(Piece{Piece::Kind::Other, std::string(1, c), code});
    };
    while (i < line.size()) {
        const char c = line[i];
        const bool code = !quote && !comment;
        if (c == '&') {
            pieces.push_back(Piece{Piece::Kind::Amp, "&", code});
            ++i;
            continue;
        }
        if (is_name_start(c) && c != '$') {
            std::size_t end = i + 1;
            while (end < line.size() && is_name_char(line[end]))
                ++end;
            pieces.push_back(Piece{Piece::Kind::Name, std::string(line.substr(i, end - i)), code});
            i = end;
            continue;
        }
        if (code && std::isdigit(static_cast<unsigned char>(c))) {
            // The letters of a number are never a name: FFH does not match in 0FFH.
            std::size_t end = i + 1;
            while (end < line.size() && is_name_char(line[end]))
                ++end;
            for (std::size_t k = i; k < end; ++k)
                other(line[k], code);
            i = end;
            continue;
        }
        if (quote) {
            if (c == quote) quote = 0;
        } else if (!comment) {
            if (c == '\'' || c == '"') quote = c;
            if (c == ';') comment = true;
        }
        other(c, code && !(c == '\'' || c == '"' || c == ';') ? true : code);
        ++i;
    }
    return pieces;
}

// The first match wins when a name is listed twice. The pointer leads into `names` and is valid
// only as long as that vector is.
const std::string* lookup(const std::vector<std::pair<std::string, std::string>>& names,
                          std::string_view name) {
    for (const auto& [key, value] : names)
        if (same_word(key, name)) return &value;
    return nullptr;
}

}  // namespace

std::string substitute(std::string_view line,
                       const std::vector<std::pair<std::string, std::string>>& names) {
    if (names.empty()) return std::string(line);
    // Most body lines name no parameter: a scan of their names, without building
    // anything, settles that.
    bool any = false;
    for (std::size_t i = 0; i < line.size() && !any;) {
        if (is_name_start(line[i]) && line[i] != '$') {
            std::size_t end = i + 1;
            while (end < line.size() && is_name_char(line[end]))
                ++end;
            // A name in a string or comment counts here even if unmarked. That costs only time,
            // since with nothing replaced the pieces join back to the same line.
            any = lookup(names, line.substr(i, end - i)) != nullptr;
            i = end;
        } else if (is_digit(line[i])) {
            while (i < line.size() && is_name_char(line[i]))
                ++i;
        } else {
            ++i;
        }
    }
    if (!any) return std::string(line);
    std::vector<Piece> pieces = pieces_of(line);
    auto amp_at = [&](std::size_t k) {
        return k < pieces.size() && pieces[k].kind == Piece::Kind::Amp;
    };
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        Piece& piece = pieces[k];
        if (piece.kind != Piece::Kind::Name) continue;
        // Either neighbour may be the mark. With P standing for X1, "L&P: DB 'P &P'" becomes "LX1:
        // DB 'P X1'": the first P in the string has no '&' beside it and stays.
        const bool marked = (k > 0 && amp_at(k - 1)) || amp_at(k + 1);
        if (!piece.code && !marked) continue;
        if (const std::string* value = lookup(names, piece.text)) {
            // The inserted text is not cut into pieces again, so a parameter name inside an
            // argument is left alone.
            piece.text = *value;
            piece.replaced = true;
        }
    }
    std::string out;
    out.reserve(line.size() + 16);
    // Joining waits until all names are settled, because an '&' must know whether the piece after
    // it was replaced. One between two unreplaced pieces stays in the text.
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        const Piece& piece = pieces[k];
        if (piece.kind == Piece::Kind::Amp) {
            const bool before = k > 0 && pieces[k - 1].replaced;
            const bool after = k + 1 < pieces.size() && pieces[k + 1].replaced;
            if (before || after) continue;
        }
        out += piece.text;
    }
    return out;
}

std::string strip_double_comment(const std::string& line) {
    // Starting from the real comment keeps a ";;" inside a string. "NOP ; a ;; b" is cut to "NOP ;
    // a ".
    std::size_t at = comment_start(line);
    while (at < line.size()) {
        if (at + 1 < line.size() && line[at + 1] == ';') return line.substr(0, at);
        // A single ';' starts a comment; a ";;" later in it still ends the copy.
        const std::size_t next = line.find(";;", at);
        if (next == std::string::npos) return line;
        return line.substr(0, next);
    }
    return line;
}

std::string next_local_name() {
    char name[32];
    std::snprintf(name, sizeof name, "??%04lu", ++macro_state.local_counter);
    return name;
}

}  // namespace kelvar::mp
