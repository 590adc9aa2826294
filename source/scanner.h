// Turns the characters of the line reader into tokens (first parse only); every
// token is also recorded in the work file, which passes 1 and 2 replay instead.
// Identifiers are looked up as they are scanned, so the decision whether a name is
// a keyword, a register, a predefined name or a user symbol is taken once.
#pragma once

#include <cstdint>

#include "core/tokens.h"

namespace kelvar {

struct Symbol;
struct ControlEntry;

// The value of the current token: a 32-bit number (CONSTANT, and in its low half the
// 16-bit value of a keyword, register or instruction), the symbol of an IDENTIFIER,
// or the table entry of a CONTROL.
struct TokenValue {
    uint32_t number = 0;
    Symbol* symbol = nullptr;
    ControlEntry* control = nullptr;
};
// The value of the token last given out; only the scanner changes it, so each part
// keeps what the last token that set it gave (a keyword sets only the number's low half).
const TokenValue& token_value();

// A token read back from the work file and the part of the token value it sets.
enum ReplayedPart : uint8_t {
    REPLAYED_NOTHING,
    REPLAYED_LOW_NUMBER,
    REPLAYED_NUMBER,
    REPLAYED_SYMBOL,
    REPLAYED_CONTROL,
};
struct ReplayedToken {
    Token token = 0;
    ReplayedPart sets = REPLAYED_NOTHING;
    uint32_t number = 0;
    Symbol* symbol = nullptr;
    ControlEntry* control = nullptr;
};
// Passes 1 and 2: the replayed token becomes the current one.
const TokenValue& take_replayed_token(const ReplayedToken& replayed);

inline constexpr int MAX_STRING = 198;
inline constexpr int MAX_IDENTIFIER = 80;
inline constexpr int MAX_DIGITS = 20;

// The text of the last STRING token (and of a control's text argument): a length
// byte, up to 198 characters and a terminating zero.
struct StringBuffer {
    uint8_t length = 0;
    char text[MAX_STRING + 1] = {};
};
StringBuffer& string_buffer();

// The next token: scanned from the source in the first parse, replayed from the
// work file in passes 1 and 2. 0 is the end of input.
Token scan_token();
// The first parse starts, as the replays do, with SOURCESTART: the next token is that
// one, and the scanner reads the source from the token after it.
void start_token_stream();

// Number and string scanning, shared with the control scanner. `first` is the
// first character, already read.
uint32_t scan_number(int first);
// Reads a string after its opening quote; `close` ends it and is doubled to stand
// for itself.
void scan_string(int close);

// The position in the predefined-name table of the last keyword record found, or
// of the register behind a register alias.
int predef_index();
void set_predef_index(int index);
// Keyword records found on the current line so far.
int keyword_count();
void add_keyword_count();
void reset_keyword_count();
// Set by the parser after NAME: the next identifier is a new name, not looked up.
void set_literal_next_name();

}  // namespace kelvar
