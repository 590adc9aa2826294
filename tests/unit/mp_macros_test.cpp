// Argument splitting and the substitution of parameters in body lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "preprocessor/macros.h"

namespace kelvar::mp {
namespace {

// Feeds literal lines to split_arguments, substitute and strip_double_comment and compares the
// resulting text. The tables are independent of each other and pin down how quotes, brackets and
// '&' change the reading of a line.
struct SplitRow {
    const char* text;
    std::vector<std::string> values;
};

// Only the outer pair of angle brackets is removed, and '!' makes the next character literal.
// Empty text gives no argument at all, while "a,," gives three.
TEST(MpMacros, ArgumentsSplitAtTopLevelCommas) {
    const SplitRow rows[] = {
        {"", {}},
        {"a, b ,c", {"a", "b", "c"}},
        {"'a,b', \"c,\"\"d\"", {"'a,b'", "\"c,\"\"d\""}},
        {"<a, b>, c", {"a, b", "c"}},
        {"<a,<b,c>>", {"a,<b,c>"}},
        {"1!,2, !<", {"1,2", "<"}},
        {"(1, 2), 3", {"(1, 2)", "3"}},
        {"%N+1, x", {"%N+1", "x"}},
        {"a,,", {"a", "", ""}},
    };
    for (const SplitRow& row : rows)
        EXPECT_EQ(split_arguments(row.text).values, row.values) << row.text;
    EXPECT_TRUE(split_arguments("<a, b").unterminated);
    // With true as the second argument the brackets stay in the value, though they still shield
    // the comma.
    EXPECT_EQ(split_arguments("A3=<7,8>, B", true).values,
              (std::vector<std::string>{"A3=<7,8>", "B"}));
}

struct SubstituteRow {
    const char* line;
    const char* expected;
};

TEST(MpMacros, SubstitutionReplacesNamesAndJoinsAtAmpersands) {
    // FFH is a parameter here so that the 0FFH row would show a replacement inside a number.
    const std::vector<std::pair<std::string, std::string>> names = {
        {"N", "5"}, {"POS", "X"}, {"LOOP", "??0001"}, {"FFH", "BAD"}};
    const SubstituteRow rows[] = {
        {"        MOV     R7,#N", "        MOV     R7,#5"},
        {"        mov     r7,#n", "        mov     r7,#5"},  // names are case-blind
        {"DELAY_&N:", "DELAY_5:"},
        {"PO&POS&U", "POXU"},
        {"ENDD&LOOP:", "ENDD??0001:"},
        {"A&B", "A&B"},                                             // no parameter beside the '&'
        {"        DB      'N', '&N'", "        DB      'N', '5'"},  // strings: only &-marked
        {"        NOP     ; N is (&N)", "        NOP     ; N is (5)"},
        {"        MOV     A,#0FFH", "        MOV     A,#0FFH"},        // not inside a number
        {"        DB      NN, N1, _N", "        DB      NN, N1, _N"},  // whole names only
        {"LOOP:   DJNZ    R7,LOOP", "??0001:   DJNZ    R7,??0001"},
    };
    for (const SubstituteRow& row : rows)
        EXPECT_EQ(substitute(row.line, names), row.expected) << row.line;
}

// A ";;" inside quotes is kept, but one after a single ';' still cuts the line. Blanks before the
// cut remain.
TEST(MpMacros, DoubleSemicolonCommentsStayOutOfBodies) {
    EXPECT_EQ(strip_double_comment("        NOP     ;; hidden"), "        NOP     ");
    EXPECT_EQ(strip_double_comment("        NOP     ; shown"), "        NOP     ; shown");
    EXPECT_EQ(strip_double_comment("        DB      ';;'  ; x ;; y"), "        DB      ';;'  ; x ");
}

}  // namespace
}  // namespace kelvar::mp
