// The constant evaluator of conditions, REPT counts, '%' arguments and the
// definitions the preprocessor tracks: the assembler's numbers, character constants,
// operators, precedence and 16-bit arithmetic, for absolute constants only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kelvar::mp {

// What the symbol table says of a name used in an expression.
enum class NameState { Absent, Constant, NotConstant };
struct NameValue {
    NameState state = NameState::Absent;
    std::uint16_t value = 0;
    std::string reason;  // for NotConstant: "A LABEL", "AN EXTERNAL", ...
};
using NameLookup = std::function<NameValue(std::string_view name)>;

// The outcome of an evaluation: on success the value as the assembler keeps it (a
// lone number in 32 bits, a binary result in 0..65535, a unary result sign-extended
// from 16 bits); on failure the message number (120-123) and its argument.
struct Evaluation {
    bool ok = false;
    std::int32_t value = 0;
    int error = 0;
    std::string argument;
};

// `conditions` admits the "==" and "!=" spellings that conditions allow.
Evaluation evaluate(std::string_view text, const NameLookup& lookup, bool conditions);

// A numeric constant at `at` (a digit): its value and where it ends. `valid` is false
// where the assembler would report a bad digit or an overlong constant.
struct NumberScan {
    std::uint32_t value = 0;
    std::size_t end = 0;
    bool valid = true;
};
NumberScan scan_number(std::string_view text, std::size_t at);

}  // namespace kelvar::mp
