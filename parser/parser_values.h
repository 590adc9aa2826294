// The value cell of one entry of the parser's stacks. What it holds depends on the
// grammar symbol: an expression value for operands and expressions, a number for
// absolute expressions, attribute masks and the 16-bit values of keywords, the
// symbol of an IDENTIFIER or the table entry of a CONTROL.
#pragma once

#include <cstdint>

#include "output/expressions.h"

namespace kelvar {
struct ControlEntry;
struct Symbol;

struct ValueCell {
    ExprValue expr;
    uint32_t number;
    int token;
    union {
        Symbol* symbol;         // IDENTIFIER
        ControlEntry* control;  // CONTROL
    };
};
}  // namespace kelvar

typedef kelvar::ValueCell YYSTYPE;
#define YYSTYPE_IS_DECLARED 1
#define YYSTYPE_IS_TRIVIAL 1

// The parse stacks hold 500 entries and never grow. The generated parser gives up
// as soon as a push fills the last entry of its stacks, while the parse must give
// up only on a push onto all 500: one spare entry makes the two agree.
#define YYINITDEPTH 501
#define YYMAXDEPTH 501
