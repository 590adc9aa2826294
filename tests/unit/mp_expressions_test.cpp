// The preprocessor's constant evaluator against the assembler's number, operator,
// precedence and 16-bit rules, and its errors.
#include <gtest/gtest.h>

#include <string>

#include "preprocessor/expressions.h"

namespace kelvar::mp {
namespace {

NameValue names(std::string_view name) {
    if (name == "SEVEN") return NameValue{NameState::Constant, 7, ""};
    if (name == "START") return NameValue{NameState::NotConstant, 0, "A LABEL"};
    return NameValue{};
}

struct ValueRow {
    const char* text;
    std::int32_t value;
};

TEST(MpExpressions, ValuesFollowTheAssemblersRules) {
    const ValueRow rows[] = {
        // numbers in every radix form; the letters of a number belong to it
        {"0x1f", 31},
        {"1FH", 31},
        {"37Q", 31},
        {"37O", 31},
        {"11111B", 31},
        {"31D", 31},
        {"0BH", 11},
        {"1B2H", 0x1B2},
        {"12D", 12},
        {"101B", 5},
        // a lone constant keeps 32 bits; operators work in 16
        {"10000H", 0x10000},
        {"10000H + 0", 0},
        {"0FFFFH + 1", 0},
        // character constants
        {"'A'", 0x41},
        {"'AB'", 0x4142},
        {"''", 0},
        {"'''A'", 0x2741},
        // precedence: NOT below comparisons, BANK takes the rest, LOW/HIGH bind tightest
        {"NOT 1 EQ 2", -1},
        {"NOT 0 AND 3", 3},
        {"LOW 1234H + 1", 0x35},
        {"HIGH 1234H", 0x12},
        {"BANK 1 + 1", 0},
        {"2 * BANK 3 + 4", 0},
        {"-2 * 3", -6},
        {"-1 + 3", 2},
        {"1 + 2 * 3", 7},
        {"(1 + 2) * 3", 9},
        {"1 OR 2 AND 0", 1},
        {"6 XOR 3", 5},
        {"7 MOD 3 SHL 1", 2},
        // unary results are sign-extended, binary ones are not
        {"-1", -1},
        {"0 - 1", 0xFFFF},
        {"-1 <> -1", 0},
        {"NOT 0", -1},
        // shifts count modulo 32, comparisons are unsigned and give 0FFFFH
        {"1 SHL 33", 2},
        {"1 SHL 16", 0},
        {"8000H SHR 15", 1},
        {"0FFFFH GT 1", 0xFFFF},
        {"3 LT 5", 0xFFFF},
        {"3 = 3", 0xFFFF},
        {"3 >= 4", 0},
        {"3 <= 4", 0xFFFF},
        // conditions also read == and !=
        {"3 == 3", 0xFFFF},
        {"3 != 3", 0},
        // names of the symbol table, any case of the operator words
        {"SEVEN * 2", 14},
        {"SEVEN shl 1", 14},
        // bit selection: bit-addressable bytes and registers
        {"21H.1", 9},
        {"80H.3", 0x83},
        {"SEVEN + 19H.7", 7},
    };
    for (const ValueRow& row : rows) {
        const Evaluation result = evaluate(row.text, names, true);
        EXPECT_TRUE(result.ok) << row.text << ": error " << result.error << " " << result.argument;
        EXPECT_EQ(result.value, row.value) << row.text;
    }
}

struct ErrorRow {
    const char* text;
    int error;
    const char* argument;
};

TEST(MpExpressions, RefusalsNameTheirReason) {
    const ErrorRow rows[] = {
        {"START + 1", 120, "\"START\" IS A LABEL"},
        {"LATER", 121, "\"LATER\" (NOT DEFINED BEFORE THIS LINE)"},
        {"$ - 2", 120, "$ (THE LOCATION COUNTER)"},
        {"30H.1", 120, "BIT OF A BYTE THAT IS NOT BIT-ADDRESSABLE"},
        {"7/0", 123, ""},
        {"7 MOD (1 - 1)", 123, ""},
        {"'ABC'", 122, "'ABC'"},
        {"1 +", 122, "1 +"},
        {"(1", 122, "(1"},
        {"", 122, ""},
        {"1E", 122, "1E"},                                       // digit E not below 10
        {"19Q", 122, "19Q"},                                     // digit 9 not octal
        {"12G", 122, "12G"},                                     // a letter after the digits
        {"FFH", 121, "\"FFH\" (NOT DEFINED BEFORE THIS LINE)"},  // a name, not a number
        {"123456789012345678901", 122, "123456789012345678901"},
    };
    for (const ErrorRow& row : rows) {
        const Evaluation result = evaluate(row.text, names, true);
        EXPECT_FALSE(result.ok) << row.text;
        EXPECT_EQ(result.error, row.error) << row.text;
        EXPECT_EQ(result.argument, row.argument) << row.text;
    }
    // == is an extension of conditions only
    EXPECT_FALSE(evaluate("1 == 1", names, false).ok);
}

}  // namespace
}  // namespace kelvar::mp
