// The token stream of the first parse, recorded in the work file with every token's
// value and the parser's steps between the tokens, and its replay in passes 1 and 2.
// Symbol and control records are referred to by identities valid within the run, so
// the replay needs no lookups.
#pragma once

#include <cstdint>

#include "core/tokens.h"
#include "source/scanner.h"

namespace kelvar {

// Appends one record for `token`, its value taken from the scanner's token value,
// string buffer or control record.
void record_token(Token token);
// Writes out what is still buffered (before the work file is reopened).
void finish_recording();
// The parser's other steps, recorded in their place between the tokens: the shift of
// the token last taken, and a reduction by a rule (numbered from 1).
void record_shift();
void record_reduction(int rule);

// The bytes of the parser's steps. A token is shifted right after it is taken unless
// STEP_LOOKAHEAD follows its record; then STEP_SHIFT marks the shift, after the
// reductions taken before it. A reduction by rule r is STEP_SHORT_RULE + r for the
// first rules, or STEP_LONG_RULE and r. Bytes below STEP_SHIFT start a token's record.
inline constexpr uint8_t STEP_SHIFT = 0xC6;
inline constexpr uint8_t STEP_LOOKAHEAD = 0xC7;
inline constexpr uint8_t STEP_SHORT_RULE = 0xC7;
inline constexpr uint8_t STEP_LONG_RULE = 0xFF;
inline constexpr int STEP_SHORT_RULES = STEP_LONG_RULE - STEP_SHORT_RULE - 1;

// The replay's place in the buffer of the work file: whole records lie from `next` up to
// `limit`, and the byte after a record is always there to look at. After a line's end the
// next token's record first reads the source line for the listing.
struct ReplayCursor {
    const uint8_t* next = nullptr;
    const uint8_t* limit = nullptr;
    bool line_ended = false;
    bool input_ended = false;  // the end of input is replayed: the file may end after it
};
// Whether the token of `byte`, just passed, is a character that neither has a value nor
// ends a line nor comes after a line's end: its record is that byte alone, and taking it
// changes nothing.
inline bool plain_character_token(const ReplayCursor& cursor, uint8_t byte) {
    return byte < 0x80 && byte != '\n' && byte != 0 && !cursor.line_ended;
}
// Starts reading the reopened work file from its beginning.
void begin_replay();
// The place of a replay just begun, for a reader that keeps its own cursor.
ReplayCursor replay_cursor();
// Reads on from the cursor's place once it has reached its limit: false at the end of the
// file. A file that ends before the end of input has been replayed is damaged.
bool replay_refill(ReplayCursor& cursor);
// The token whose record starts with `byte`, just passed (0 the end of input), with what
// it sets of the token's value, which the scanner keeps (take_replayed_token). A string's
// text goes to the scanner's string buffer, as a scanned one does.
ReplayedToken replay_token_record(ReplayCursor& cursor, uint8_t byte);

// A replay run by the parser itself: the next token (0 at the end of input or of the
// file), and checks that the parser's other steps are the recorded ones.
Token replay_token();
void expect_replay_shift();
void expect_replay_reduction(int rule);
void expect_replay_end();
// Ends the run: the recording and the parser disagree.
[[noreturn]] void replay_differs();

}  // namespace kelvar
