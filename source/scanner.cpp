/*
 * Splits the source into tokens in the first parse and hands out recorded ones in later passes.
 * scan_token is the entry: in pass 0 it gives SOURCESTART once, then calls scan_raw, which chooses
 * a scanner by the first character; in other passes it calls replay_token. The token's value stays
 * in the single static scanner object, so it must be used before a later token overwrites it.
 * Names, numbers and strings are read one character past their end, and that character is given
 * back for the next token.
 */
#include "source/scanner.h"

#include <cstring>
#include <string_view>

#include "core/diagnostics.h"
#include "core/pass.h"
#include "source/controls.h"
#include "source/line_reader.h"
#include "source/work_file.h"
#include "symbols/symbol_table.h"

namespace kelvar {
namespace {

// The state outlives a token: keyword_count lasts until a newline token resets it, and
// literal_next_name until an identifier is scanned.
struct ScannerState {
    TokenValue token_value;
    StringBuffer string_buffer;
    char ident_buffer[MAX_IDENTIFIER + 1] = {};
    char digit_buffer[MAX_DIGITS + 1] = {};
    int keyword_count = 0;
    bool literal_next_name = false;
    bool source_start_pending = false;
    int predef_index = 0;
};
ScannerState scanner;

bool is_letter(int c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool is_digit(int c) {
    return c >= '0' && c <= '9';
}
bool is_hex_digit(int c) {
    return is_digit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
bool is_name_char(int c) {
    return is_letter(c) || is_digit(c) || c == '_' || c == '?';
}
// Blanks other than the newline; a carriage return counts as one.
bool is_line_blank(int c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}
int upper(int c) {
    return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
}

// Reads a name whose first character is already taken, then looks it up. Characters past
// MAX_IDENTIFIER are consumed but not stored, so an overlong name is cut to 80 characters and is
// still one token.
Token scan_identifier(int first) {
    char* name = scanner.ident_buffer;
    int n = 0;
    name[n++] = static_cast<char>(first);
    const size_t run = read_name_chars(name + n, MAX_IDENTIFIER - n, true);
    // The returned run counts characters that were read but not stored, so it is capped at the 79
    // places left after the first character.
    n += static_cast<int>(run < MAX_IDENTIFIER - 1 ? run : MAX_IDENTIFIER - 1);
    size_t consumed = 1 + run;  // characters of the source the name took
    int c = next_char(true);
    // The bulk read takes nothing while a character is given back, so this loop must still be able
    // to read a whole name by itself.
    while (is_name_char(c)) {
        if (n < MAX_IDENTIFIER) name[n++] = static_cast<char>(c);
        ++consumed;
        c = next_char(true);
    }
    unget_char(c);
    name[n] = '\0';
    const std::string_view text(name, static_cast<size_t>(n));
    // A new symbol is made without a lookup, so the name may equal a keyword or an existing
    // symbol.
    if (scanner.literal_next_name) {
        scanner.literal_next_name = false;
        Symbol* s = new_symbol(0);
        s->name = copy_name(text);
        scanner.token_value.symbol = s;
        return tok::IDENTIFIER;
    }
    // The spelling of the source, for a name that folding has changed: the run of
    // name characters before the one given back must be the same name in any case.
    std::string_view spelling;
    // The counts differ when the name was cut, and then no spelling is passed on. The unget_char
    // above has to come first, because text_as_written relies on it.
    if (folding() && consumed == static_cast<size_t>(n)) {
        spelling = text_as_written(consumed);
        if (spelling.size() != text.size()) spelling = {};
        for (size_t i = 0; i < spelling.size(); ++i)
            if (upper(spelling[i]) != text[i]) spelling = {};
    }
    const NameMeaning found = lookup_name(text, folding(), scanner.keyword_count > 0, spelling);
    TokenValue& v = scanner.token_value;
    if (found.predef_index >= 0) {
        // Only the low half is replaced; replay does the same for REPLAYED_LOW_NUMBER, so both
        // passes leave the same upper half.
        v.number = (v.number & 0xFFFF0000u) | found.number;
        scanner.predef_index = found.predef_index;
        if (found.is_keyword()) ++scanner.keyword_count;
    } else {
        v.symbol = found.record;
    }
    return found.token;
}

// The kept digits of a constant (at most 20; further ones are error 3).
struct Digits {
    char* text;
    int count = 0;
    void keep(int c) {
        if (count < MAX_DIGITS) {
            text[count++] = static_cast<char>(c);
        } else {
            report_error(E_NUMBER_OVERFLOW);
        }
    }
};

// Works modulo 2^32, so a larger value wraps silently. A digit too big for the radix is reported
// but still added: 19Q gives 1 * 8 + 9 = 17. Letters must already be upper case, as scan_number
// keeps them.
uint32_t convert(const Digits& digits, uint32_t radix) {
    uint32_t value = 0;
    for (int i = 0; i < digits.count; ++i) {
        const int c = digits.text[i];
        const uint32_t digit =
            is_digit(c) ? static_cast<uint32_t>(c - '0') : static_cast<uint32_t>(c - 'A' + 10);
        if (digit >= radix) report_error(E_BAD_DIGIT);
        value = value * radix + digit;
    }
    return value;
}

Token scan_control_token() {
    ControlEntry* entry = nullptr;
    const Token token = scan_control(entry);
    if (token == tok::CONTROL) scanner.token_value.control = entry;
    return token;
}

Token scan_raw() {
    if (in_control_line()) return scan_control_token();
    for (;;) {
        int c = next_char(true);
        if (is_line_blank(c)) {
            skip_line_blanks();
            c = next_char(true);
            // skip_line_blanks does nothing while a character is given back, so blanks can remain
            // here.
            while (is_line_blank(c))
                c = next_char(true);
        }
        // A '$' elsewhere falls through to the next test and begins a name; it is not accepted
        // inside one.
        if (c == '$' && column() == 1) return scan_control_token();
        if (is_letter(c) || c == '_' || c == '$' || c == '?') return scan_identifier(c);
        if (is_digit(c)) {
            scanner.token_value.number = scan_number(c);
            return tok::CONSTANT;
        }
        switch (c) {
            case END_OF_SOURCE:
                return 0;
            case '"':
            case '\'':
                scan_string(c);
                return tok::STRING;
            case '#':
                if (column() == 1 && std::strncmp(line_buffer(), "#line", 5) == 0) {
                    // Consumes the four letters of "line", so that they are not scanned as a name
                    // after the '#'.
                    for (int i = 0; i < 4; ++i)
                        next_char(false);
                }
                return '#';
            case ';':
                skip_comment();
                // skip_comment has already consumed the newline, so the token for it is returned
                // here; otherwise the line would have no end.
                return '\n';
            case '<': {
                const int d = next_char(true);
                if (d == '>') return tok::NE;
                if (d == '=') return tok::LE;
                unget_char(d);
                return tok::LT;
            }
            case '>': {
                const int d = next_char(true);
                if (d == '=') return tok::GE;
                unget_char(d);
                return tok::GT;
            }
            case '=':
                return tok::EQ;
            default:
                // A byte of 0x80 or more has been reported; it is no token.
                if (c < 0) continue;
                return c;
        }
    }
}

}  // namespace

const TokenValue& token_value() {
    return scanner.token_value;
}

// Changes just the member the token sets; the others keep their earlier values, as they do when
// scanning.
const TokenValue& take_replayed_token(const ReplayedToken& replayed) {
    TokenValue& v = scanner.token_value;
    switch (replayed.sets) {
        case REPLAYED_NOTHING:
            break;
        case REPLAYED_LOW_NUMBER:
            v.number = (v.number & 0xFFFF0000u) | replayed.number;
            break;
        case REPLAYED_NUMBER:
            v.number = replayed.number;
            break;
        case REPLAYED_SYMBOL:
            v.symbol = replayed.symbol;
            break;
        case REPLAYED_CONTROL:
            v.control = replayed.control;
            break;
    }
    return v;
}

StringBuffer& string_buffer() {
    return scanner.string_buffer;
}

// The radix is known only at the end, so digits are collected first and converted last. 101B gives
// 5, 17Q gives 15, 0FFH gives 255 and 0x1F gives 31; without a suffix the radix is 10.
uint32_t scan_number(int first) {
    Digits digits{scanner.digit_buffer};
    int c = first;
    if (c == '0') {
        // The leading zero is not kept. A plain 0 therefore has no digits, and convert returns 0
        // for it.
        c = upper(next_char(true));
        if (c == 'X') {
            c = next_char(true);
            while (is_hex_digit(c)) {
                digits.keep(upper(c));
                c = next_char(true);
            }
            if (is_letter(c) || is_digit(c)) report_error(E_BAD_DIGIT);
            unget_char(c);
            return convert(digits, 16);
        }
    }
    int suffix = 0;
    while (is_hex_digit(c)) {
        const int kept = upper(c);
        // B and D are hex digits as well as suffixes, so one more character decides. In 1BH the H
        // follows, B is kept, and the result is 27; in 1B it is the binary suffix, and the result
        // is 1.
        if (kept == 'B' || kept == 'D') {
            const int after = upper(next_char(true));
            if (!is_hex_digit(after) && after != 'H') {
                // A B or D that no digit or H follows is the radix suffix, not a
                // digit, even after 20 digits.
                suffix = kept;
                c = after;
                break;
            }
            unget_char(after);
        }
        digits.keep(kept);
        c = next_char(true);
    }
    uint32_t radix = 10;
    if (suffix) {
        radix = suffix == 'B' ? 2 : 10;
        if (is_letter(c) || is_digit(c)) report_error(E_BAD_DIGIT);
        unget_char(c);
    } else {
        const int ending = upper(c);
        if (ending == 'O' || ending == 'Q' || ending == 'H') {
            radix = ending == 'H' ? 16 : 8;
            const int after = next_char(true);
            if (is_letter(after) || is_digit(after)) report_error(E_BAD_DIGIT);
            unget_char(after);
        } else {
            if (is_letter(c) || is_digit(c)) report_error(E_BAD_DIGIT);
            unget_char(c);
        }
    }
    return convert(digits, radix);
}

// Reads without folding, so the text keeps its case. Characters beyond MAX_STRING are reported and
// dropped, but reading goes on to the closing quote.
void scan_string(int close) {
    StringBuffer& s = scanner.string_buffer;
    int length = 0;
    for (;;) {
        int c = next_char(false);
        if (c == '\n' || c == 0 || c == END_OF_SOURCE) {
            report_error(E_UNTERMINATED_STRING);
            // The newline is given back so that it still becomes a token and ends the line.
            unget_char(c);
            break;
        }
        // Of a doubled quote the second is consumed and one is stored: 'it''s' gives the four
        // characters it's.
        if (c == close) {
            const int after = next_char(false);
            if (after != close) {
                unget_char(after);
                break;
            }
        }
        if (length < MAX_STRING) {
            s.text[length++] = static_cast<char>(c);
        } else {
            report_error(E_STRING_TOO_LONG);
        }
    }
    s.length = static_cast<uint8_t>(length);
    s.text[length] = '\0';
}

void start_token_stream() {
    scanner.source_start_pending = true;
}

Token scan_token() {
    if (assembly_pass() != 0) return replay_token();
    if (scanner.source_start_pending) {
        scanner.source_start_pending = false;
        record_token(tok::SOURCESTART);
        return tok::SOURCESTART;
    }
    const Token token = scan_raw();
    // Recording comes after scanning because record_token reads the value and string text that
    // scan_raw left behind.
    record_token(token);
    if (token == '\n') scanner.keyword_count = 0;
    return token;
}

int predef_index() {
    return scanner.predef_index;
}

void set_predef_index(int index) {
    scanner.predef_index = index;
}

int keyword_count() {
    return scanner.keyword_count;
}

void add_keyword_count() {
    ++scanner.keyword_count;
}

void reset_keyword_count() {
    scanner.keyword_count = 0;
}

// Must be called before the name is scanned. Tokens other than identifiers leave the flag set.
void set_literal_next_name() {
    scanner.literal_next_name = true;
}

}  // namespace kelvar
