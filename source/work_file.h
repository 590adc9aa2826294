// The token stream of the first parse, recorded in the work file with every
// token's value, and its replay in passes 1 and 2. Symbol and control records are
// referred to by identities valid within the run, so the replay needs no lookups.
#pragma once

#include "parser/tokens.h"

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

// Starts reading the reopened work file from its beginning.
void begin_replay();

inline constexpr int REPLAY_SHIFT = -1;
inline constexpr int REPLAY_REDUCE = -2;
inline constexpr int REPLAY_END = -3;
// The next recorded step: a token (0 the end of input) with its value restored, as the
// scanner would leave it; REPLAY_SHIFT; REPLAY_REDUCE with `rule` set; or REPLAY_END at
// the end of the file.
int replay_step(int& rule);
// The next token of a replay run by the parser itself, which takes the other steps
// through expect_replay_step: 0 at the end of input or of the file.
Token replay_token();
// Checks that the next recorded step is `step` (and `rule`, for a reduction).
void expect_replay_step(int step, int rule = 0);
// Ends the run: the recording and the parser disagree.
[[noreturn]] void replay_differs();

}  // namespace kelvar
