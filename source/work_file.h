// The token stream of the first parse, recorded in the work file with every
// token's value, and its replay in passes 1 and 2. Symbol and control records are
// referred to by identities valid within the run, so the replay needs no lookups.
#pragma once

#include "core/tokens.h"

namespace kelvar {

// Appends one record for `token`, its value taken from the scanner's token value,
// string buffer or control record.
void record_token(Token token);
// Writes out what is still buffered (before the work file is reopened).
void finish_recording();
// The next token of the replay, with its value restored; 0 at the end of the file.
Token replay_token();
// Starts reading the reopened work file from its beginning.
void begin_replay();

}  // namespace kelvar
