/*
 * Maps a token code to a fixed text through a switch whose named cases are generated from
 * KELVAR_NAMED_TOKENS, so two names sharing one code fail to compile.
 */
#include "core/tokens.h"

namespace kelvar {

const char* token_name(Token token) {
    switch (token) {
        case 0:
            return "end of input";
        case '\n':
            return "newline";
#define KELVAR_TOKEN_NAME(name, code) \
    case code:                        \
        return #name;
            KELVAR_NAMED_TOKENS(KELVAR_TOKEN_NAME)
#undef KELVAR_TOKEN_NAME
        default:
            return "character";
    }
}

}  // namespace kelvar
