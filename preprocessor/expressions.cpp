// A precedence-climbing parser over the assembler's operator levels, loosest first:
//   1 BANK (prefix, takes the rest)  2 OR XOR  3 AND  4 NOT (prefix)
//   5 EQ NE LT GT LE GE  6 + - (binary and prefix)  7 * / MOD SHL SHR
//   8 LOW HIGH (prefix, tightest)
// A prefix operator of level p takes as its operand everything that binds tighter
// than p, which is what the assembler's precedence declarations decide.
#include "preprocessor/expressions.h"

#include <cctype>

#include "preprocessor/line_scanner.h"

namespace kelvar::mp {

// Reads the digits first and checks them at the end, since the radix may be known only from the
// suffix. `at` must lie inside the text, because its first character is read without a bounds
// check. The result is usable only if valid is still set.
NumberScan scan_number(std::string_view text, std::size_t at) {
    NumberScan scan;
    // Past the end this gives a NUL, which is neither a hex digit nor alphanumeric, so the loops
    // below stop without bounds checks of their own.
    auto upper_at = [&](std::size_t i) -> char {
        return i < text.size()
                   ? static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])))
                   : '\0';
    };
    auto is_hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    auto is_alnum = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    std::string digits;
    unsigned radix = 10;
    std::size_t i = at;
    bool prefixed = false;
    if (text[i] == '0') {
        // This first zero is not kept in digits. A lone 0 leaves them empty and the value at 0.
        ++i;
        if (upper_at(i) == 'X') {
            prefixed = true;
            ++i;
            while (is_hex(upper_at(i)))
                digits += upper_at(i++);
            if (is_alnum(upper_at(i))) scan.valid = false;
            radix = 16;
        }
    }
    if (!prefixed) {
        bool suffixed = false;
        while (is_hex(upper_at(i))) {
            const char c = upper_at(i++);
            // B and D are hex digits as well as suffixes. They end the number only if neither a
            // hex digit nor H follows: 101B is 5 and 12D is 12, but in 1BH the B is a digit and
            // the value is 27.
            if ((c == 'B' || c == 'D') && !is_hex(upper_at(i)) && upper_at(i) != 'H') {
                radix = c == 'B' ? 2 : 10;
                suffixed = true;
                break;
            }
            digits += c;
        }
        if (!suffixed) {
            // The loop stops at O, Q and H because they are not hex digits: 17Q is 15 and 0FFH is
            // 255. With no suffix the radix stays 10.
            const char end = upper_at(i);
            if (end == 'O' || end == 'Q') {
                radix = 8, suffixed = true, ++i;
            } else if (end == 'H') {
                radix = 16, suffixed = true, ++i;
            }
        }
        if (is_alnum(upper_at(i))) scan.valid = false;
    }
    if (digits.size() > 20) scan.valid = false;
    for (char c : digits) {
        const unsigned digit =
            c <= '9' ? static_cast<unsigned>(c - '0') : static_cast<unsigned>(c - 'A' + 10);
        // Catches digits the suffix does not allow, such as the 2 in 12B, and hex letters without
        // an H, such as 1A.
        if (digit >= radix) scan.valid = false;
        scan.value = scan.value * radix + digit;
    }
    // The letters and digits that follow a bad constant belong to it here: a
    // condition holding one is refused as a whole.
    while (i < text.size() && is_name_char(text[i]))
        ++i;
    scan.end = i;
    return scan;
}

namespace {

enum class Op {
    None,
    Or,
    Xor,
    And,
    Not,
    Eq,
    Ne,
    Lt,
    Gt,
    Le,
    Ge,
    Add,
    Sub,
    Mul,
    Div,
    Mod,
    Shl,
    Shr,
    Low,
    High,
    Bank
};

// Level 0 marks what is no binary operator: None and the prefix words. peek_binary and expression
// both rely on it to stop there.
int binary_level(Op op) {
    switch (op) {
        case Op::Or:
        case Op::Xor:
            return 2;
        case Op::And:
            return 3;
        case Op::Eq:
        case Op::Ne:
        case Op::Lt:
        case Op::Gt:
        case Op::Le:
        case Op::Ge:
            return 5;
        case Op::Add:
        case Op::Sub:
            return 6;
        case Op::Mul:
        case Op::Div:
        case Op::Mod:
        case Op::Shl:
        case Op::Shr:
            return 7;
        default:
            return 0;
    }
}

// Compares whole words, so a name that merely starts with OR is not an operator.
Op word_operator(std::string_view word) {
    struct Row {
        const char* name;
        Op op;
    };
    static constexpr Row WORDS[] = {
        {"OR", Op::Or},   {"XOR", Op::Xor}, {"AND", Op::And},   {"NOT", Op::Not},
        {"EQ", Op::Eq},   {"NE", Op::Ne},   {"LT", Op::Lt},     {"GT", Op::Gt},
        {"LE", Op::Le},   {"GE", Op::Ge},   {"MOD", Op::Mod},   {"SHL", Op::Shl},
        {"SHR", Op::Shr}, {"LOW", Op::Low}, {"HIGH", Op::High}, {"BANK", Op::Bank},
    };
    for (const Row& row : WORDS)
        if (same_word(word, row.name)) return row.op;
    return Op::None;
}

// Thrown from any depth of the parser and caught in evaluate. The numbers used are 120 for
// something without a usable constant value, 121 for an undefined name, 122 for syntax and 123 for
// division by zero.
struct Failure {
    int error;
    std::string argument;
};

// Evaluates while it parses, with no tree in between; at_ is the cursor all methods advance. One
// object serves one call of whole(). It keeps a view of the text and a reference to the lookup, so
// both must outlive it.
class Parser {
public:
    Parser(std::string_view text, const NameLookup& lookup, bool conditions)
        : text_(text), lookup_(lookup), conditions_(conditions) {}

    std::int32_t whole() {
        std::int32_t value = expression(0);
        skip();
        // The dot is read outside the precedence levels, so each side is a full expression:
        // 20H+1.3 is bit 3 of byte 21H.
        if (at_ < text_.size() && text_[at_] == '.') {
            ++at_;
            const std::int32_t bit = expression(0);
            value = bit_address(value, bit);
        }
        skip();
        // An expression may end early at something that is no operator; text left over is refused
        // here.
        if (at_ != text_.size()) syntax();
        return value;
    }

private:
    std::string_view text_;
    const NameLookup& lookup_;
    bool conditions_;
    std::size_t at_ = 0;

    // The error carries the whole trimmed text, not the position. Being noreturn, it lets
    // value-returning methods end in it.
    [[noreturn]] void syntax() { throw Failure{122, trim(text_)}; }

    void skip() {
        while (at_ < text_.size() && is_blank(text_[at_]))
            ++at_;
    }

    // The binary operator at the cursor, and its length, without taking it.
    Op peek_binary(std::size_t& length) {
        skip();
        length = 0;
        if (at_ >= text_.size()) return Op::None;
        const char c = text_[at_];
        const char next = at_ + 1 < text_.size() ? text_[at_ + 1] : '\0';
        length = 1;
        switch (c) {
            case '+':
                return Op::Add;
            case '-':
                return Op::Sub;
            case '*':
                return Op::Mul;
            case '/':
                return Op::Div;
            case '=':
                // Without conditions_ only the first = is taken, and the second then fails as an
                // operand.
                if (next == '=' && conditions_) length = 2;
                return Op::Eq;
            case '!':
                if (next == '=' && conditions_) {
                    length = 2;
                    return Op::Ne;
                }
                return Op::None;
            case '<':
                if (next == '>') return length = 2, Op::Ne;
                if (next == '=') return length = 2, Op::Le;
                return Op::Lt;
            case '>':
                if (next == '=') return length = 2, Op::Ge;
                return Op::Gt;
            default:
                break;
        }
        if (is_name_start(c)) {
            std::size_t end = at_ + 1;
            while (end < text_.size() && is_name_char(text_[end]))
                ++end;
            const Op op = word_operator(text_.substr(at_, end - at_));
            // NOT, LOW, HIGH and BANK have level 0 and are not taken here, since they can only
            // start an operand.
            if (binary_level(op) > 0) {
                length = end - at_;
                return op;
            }
        }
        length = 0;
        return Op::None;
    }

    // Everything binding tighter than `level`.
    std::int32_t expression(int level) {
        std::int32_t left = operand();
        for (;;) {
            std::size_t length = 0;
            const Op op = peek_binary(length);
            const int op_level = binary_level(op);
            // Equal levels return too, which groups them from the left: in 7-2-1 the inner call
            // gives back 2 at the second minus, so the result is 4. In 2+3*4 the inner call goes
            // on past the 3, because 7 is above 6, and the result is 14.
            if (op_level == 0 || op_level <= level) return left;
            // The cursor moves only once the operator is accepted; a refused one stays in place
            // for an outer call.
            at_ += length;
            // The right side is evaluated whatever the left one is. An undefined name after OR
            // fails the whole expression even if the left side is true.
            const std::int32_t right = expression(op_level);
            left = apply(op, left, right);
        }
    }

    std::int32_t operand() {
        skip();
        if (at_ >= text_.size()) syntax();
        const char c = text_[at_];
        if (c == '+' || c == '-') {
            ++at_;
            // Level 6 lets the sign cover products: -2*3 negates 6. The result is cut to 16 bits
            // and sign-extended, so it is -6 here, while 0-6 comes out of apply as 65530.
            const std::uint16_t a = static_cast<std::uint16_t>(expression(6));
            const std::uint16_t r = c == '-' ? static_cast<std::uint16_t>(0u - a) : a;
            return static_cast<std::int16_t>(r);
        }
        if (c == '(') {
            ++at_;
            // Parentheses start again at level 0, so even the loosest operator may stand inside.
            const std::int32_t value = expression(0);
            skip();
            if (at_ >= text_.size() || text_[at_] != ')') syntax();
            ++at_;
            return value;
        }
        if (c == '\'' || c == '"') return character_constant();
        if (std::isdigit(static_cast<unsigned char>(c))) {
            const NumberScan scan = scan_number(text_, at_);
            if (!scan.valid) syntax();
            at_ = scan.end;
            return static_cast<std::int32_t>(scan.value);
        }
        if (is_name_start(c)) {
            std::size_t end = at_ + 1;
            while (end < text_.size() && is_name_char(text_[end]))
                ++end;
            const std::string_view name = text_.substr(at_, end - at_);
            const Op op = word_operator(name);
            if (op == Op::Not || op == Op::Low || op == Op::High || op == Op::Bank) {
                at_ = end;
                // Nothing binds tighter than 8, so LOW 1234H+1 is 34H+1 = 35H. NOT at 4 takes in
                // comparisons: NOT 1 EQ 2 negates the result of 1 EQ 2 and gives -1.
                const int level = op == Op::Not ? 4 : op == Op::Bank ? 1 : 8;
                const std::uint16_t a = static_cast<std::uint16_t>(expression(level));
                // BANK leaves this at 0. Its operand is still evaluated, so errors in it count.
                std::uint16_t r = 0;
                if (op == Op::Not) r = static_cast<std::uint16_t>(~a);
                if (op == Op::Low) r = a & 0xFF;
                if (op == Op::High) r = (a >> 8) & 0xFF;
                return static_cast<std::int16_t>(r);
            }
            // A binary operator word where an operand must stand is an error and is not looked up
            // as a name.
            if (op != Op::None) syntax();
            if (name == "$") throw Failure{120, "$ (THE LOCATION COUNTER)"};
            at_ = end;
            const NameValue found = lookup_(name);
            // At most 80 characters of the name go into the message; the lookup gets all of it.
            const std::string quoted = "\"" + upper(name.substr(0, 80)) + "\"";
            if (found.state == NameState::Absent)
                throw Failure{121, quoted + " (NOT DEFINED BEFORE THIS LINE)"};
            if (found.state == NameState::NotConstant)
                throw Failure{120, quoted + " IS " + found.reason};
            return found.value;
        }
        syntax();
    }

    std::int32_t character_constant() {
        const char quote = text_[at_++];
        std::string chars;
        for (;;) {
            if (at_ >= text_.size()) syntax();
            const char c = text_[at_++];
            if (c == quote) {
                // A doubled quote stands for one quote character and does not end the constant.
                if (at_ < text_.size() && text_[at_] == quote) {
                    chars += quote;
                    ++at_;
                    continue;
                }
                break;
            }
            chars += c;
        }
        // At most two characters fit the 16-bit value, the first as the high byte: 'AB' is 4142H.
        // An empty constant gives 0.
        if (chars.size() > 2) syntax();
        std::int32_t value = 0;
        for (char c : chars)
            value = value * 256 + static_cast<unsigned char>(c);
        return value;
    }

    std::int32_t apply(Op op, std::int32_t left, std::int32_t right) {
        // Both operands are taken as unsigned 16-bit values, so -1 counts as 65535: -1 GT 1 is
        // true and -1 EQ 0FFFFH holds.
        const std::uint32_t a = static_cast<std::uint16_t>(left);
        const std::uint32_t b = static_cast<std::uint16_t>(right);
        std::uint32_t r = 0;
        switch (op) {
            case Op::Mul:
                // The largest product, 65535 * 65535, still fits 32 bits unsigned; the mask at the
                // end keeps its low 16.
                r = a * b;
                break;
            case Op::Div:
                if (b == 0) throw Failure{123, ""};
                r = a / b;
                break;
            case Op::Mod:
                if (b == 0) throw Failure{123, ""};
                r = a % b;
                break;
            case Op::Add:
                r = a + b;
                break;
            case Op::Sub:
                r = a - b;
                break;
            case Op::Shl:
                // C++ leaves a shift by 32 or more undefined, so the count is taken modulo 32.
                // Counts 16 to 31 push every bit past the mask: 1 SHL 16 is 0, while 1 SHL 32 is 1
                // again.
                r = a << (b % 32);
                break;
            case Op::Shr:
                r = a >> (b % 32);
                break;
            case Op::And:
                r = a & b;
                break;
            case Op::Or:
                r = a | b;
                break;
            case Op::Xor:
                r = a ^ b;
                break;
            case Op::Eq:
                // True is 0FFFFH, so the bitwise AND, OR, XOR and NOT also work as logical
                // operators on comparison results.
                r = a == b ? 0xFFFF : 0;
                break;
            case Op::Ne:
                r = a != b ? 0xFFFF : 0;
                break;
            case Op::Lt:
                r = a < b ? 0xFFFF : 0;
                break;
            case Op::Le:
                r = a <= b ? 0xFFFF : 0;
                break;
            case Op::Gt:
                r = a > b ? 0xFFFF : 0;
                break;
            case Op::Ge:
                r = a >= b ? 0xFFFF : 0;
                break;
            default:
                syntax();
        }
        // Results lie between 0 and 65535, even for a subtraction that goes below zero: 0-1 is
        // 65535.
        return static_cast<std::int32_t>(r & 0xFFFF);
    }

    // byte.bit as instructions take it: bytes 20H-2FH hold bits 0-7FH, the
    // bit-addressable registers from 80H on have their bits at byte + bit.
    std::int32_t bit_address(std::int32_t byte, std::int32_t bit) {
        // A bit number outside 0 to 7 is a syntax error, while an unsuitable byte is reported as
        // 120.
        if (bit < 0 || bit > 7) syntax();
        // 21H.3 gives (21H - 20H) * 8 + 3 = 11.
        if (byte >= 0x20 && byte <= 0x2F) return (byte - 0x20) * 8 + bit;
        // 90H.2 gives 92H. 91H is no multiple of 8 and falls through to the error.
        if (byte >= 0x80 && byte <= 0xFF && byte % 8 == 0) return byte + bit;
        throw Failure{120, "BIT OF A BYTE THAT IS NOT BIT-ADDRESSABLE"};
    }
};

}  // namespace

// Turns a Failure into an error number and text, so none leaves this function; an exception of
// another type, as from the lookup, passes through.
Evaluation evaluate(std::string_view text, const NameLookup& lookup, bool conditions) {
    Evaluation result;
    try {
        Parser parser(text, lookup, conditions);
        result.value = parser.whole();
        // Set only after whole() has returned, so callers must test ok before they use value.
        result.ok = true;
    } catch (const Failure& failure) {
        result.error = failure.error;
        result.argument = failure.argument;
    }
    return result;
}

}  // namespace kelvar::mp
