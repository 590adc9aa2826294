// sfr_from_c_header: writes the assembler's reg<cpu>.sfr definition files from the
// C register headers of 8051 derivatives (the declarations
//     __sfr __at (0xC8) T2CON;      __sbit __at (0xCA) TR2;
//     SFR(T2CON, 0xC8);             SBIT(TR2, 0xC8, 2);
// and their forms without parentheses around the address).
//
// usage: sfr_from_c_header [-o directory] [-c cpu] [-s prefix] [-A cpu=other[,other]...]...
//                          [-D name[=value]]... header.h...
//
// Every header gives reg<cpu>.sfr in the output directory (default: the current
// one); the cpu name is the header's name without ".h" in lower case (a leading
// "reg" is not doubled: reg51.h gives reg51.sfr), or the -c text when one header
// is converted. A header that declares no register and no bit gives no file.
//
// An #include of a header in the same folder is followed, and #if, #ifdef,
// #ifndef, #elif, #else, #endif, #define and #undef are obeyed, so a header that
// selects its derivative by a macro can be converted with -D. With -s, a header
// that tests macros whose names begin with the prefix (and that it does not define
// itself) describes one derivative per macro: it is converted once with each macro
// defined, and the file is named after the rest of the macro's name
// (-s MICROCONTROLLER_ turns the MICROCONTROLLER_SAB80517 section of a
// multi-derivative header into regsab80517.sfr). When a derivative's own header and
// such a section give the same file name, the derivative's own header wins. A header
// written for several derivatives under one name (at89c51ed2.h for the AT89C51RD2
// and the AT89C51ED2) gives the other names with -A at89c51ed2=at89c51rd2: the same
// declarations under reg<other>.sfr, unless a header of that name gives its own.
//
// Only the names and addresses are written: registers as
// "_sfrbyte NAME _at( 0xNN );" and bits, of either form, as
// "_sfrbit NAME _at( 0xNN );" with the bit's own address, so the file needs no
// register names to place its bits. 16- and 32-bit register pairs and quads
// (__sfr16, __sfr32, SFR16, SFR16E, SFR32, SFR32E) are skipped: the assembler has
// no such registers, and the bytes they combine are declared on their own.
// Registers in external data memory (SFRX, SFR16LEX) are not special function
// registers and are ignored.
//
// The exit status is 1 when a header could not be read or converted, or when an
// output file could not be written; doubtful declarations are reported on standard
// error, skipped, and do not change the status.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvar::sfr_convert {

// One register or bit of the converted header, in the order of declaration.
struct SfrDeclaration {
    std::string name;
    bool is_bit = false;
    uint32_t address = 0;
};

// What a conversion found: the declarations, the messages about the header, and
// whether the header could be converted at all.
struct Conversion {
    std::vector<SfrDeclaration> declarations;
    std::vector<std::string> messages;
    int skipped_wide = 0;  // 16- and 32-bit declarations left out
    bool failed = false;
};

using MacroList = std::vector<std::pair<std::string, std::string>>;

namespace {

// The assembler's reader takes names of at most this many characters.
constexpr size_t NAME_WIDTH = 100;
// Includes nested deeper than this are taken for a loop.
constexpr int INCLUDE_DEPTH = 32;

struct Token {
    std::string text;
    int line = 0;
};

bool is_identifier_start(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool is_identifier_char(char c) {
    return is_identifier_start(c) || (c >= '0' && c <= '9');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f' || c == '\n';
}
bool is_identifier(std::string_view text) {
    return !text.empty() && is_identifier_start(text[0]) &&
           text.find_first_not_of(
               "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_"
               "0123456789") == std::string_view::npos;
}

// A logical source line: continuation lines joined and comments replaced by a
// blank, with the number of the physical line it starts on.
struct LogicalLine {
    int number = 1;
    std::string text;
};

std::vector<LogicalLine> logical_lines(std::string_view source) {
    std::vector<LogicalLine> lines(1);
    int physical = 1;
    size_t i = 0;
    const auto at = [&](size_t k) { return k < source.size() ? source[k] : '\0'; };
    // A backslash at the end of a physical line joins the next one to it.
    const auto splice = [&](size_t k) -> size_t {
        if (at(k) != '\\') return 0;
        if (at(k + 1) == '\n') return 2;
        if (at(k + 1) == '\r' && at(k + 2) == '\n') return 3;
        return 0;
    };
    while (i < source.size()) {
        if (const size_t n = splice(i)) {
            i += n;
            ++physical;
            continue;
        }
        const char c = source[i];
        if (c == '\n') {
            ++physical;
            lines.push_back({physical, {}});
            ++i;
        } else if (c == '/' && at(i + 1) == '*') {
            i += 2;
            while (i < source.size() && !(source[i] == '*' && at(i + 1) == '/')) {
                if (source[i] == '\n') ++physical;
                ++i;
            }
            i = i < source.size() ? i + 2 : i;
            lines.back().text += ' ';
        } else if (c == '/' && at(i + 1) == '/') {
            while (i < source.size() && source[i] != '\n') {
                if (const size_t n = splice(i)) {
                    i += n;
                    ++physical;
                } else {
                    ++i;
                }
            }
        } else if (c == '"' || c == '\'') {
            // A literal is kept whole, so that comment marks inside it stay text.
            lines.back().text += c;
            ++i;
            while (i < source.size() && source[i] != c && source[i] != '\n') {
                if (source[i] == '\\' && i + 1 < source.size() && source[i + 1] != '\n')
                    lines.back().text += source[i++];
                lines.back().text += source[i++];
            }
            if (at(i) == c) lines.back().text += source[i++];
        } else {
            lines.back().text += c;
            ++i;
        }
    }
    return lines;
}

std::vector<Token> tokenize(std::string_view text, int line) {
    static constexpr std::string_view PAIRS[] = {"&&", "||", "==", "!=", "<=", ">=", "<<", ">>"};
    std::vector<Token> tokens;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        size_t end = i + 1;
        if (is_space(c)) {
            ++i;
            continue;
        }
        if (is_identifier_start(c)) {
            while (end < text.size() && is_identifier_char(text[end]))
                ++end;
        } else if (is_digit(c)) {
            while (end < text.size() && (is_identifier_char(text[end]) || text[end] == '.'))
                ++end;
        } else if (c == '"' || c == '\'') {
            while (end < text.size() && text[end] != c)
                end += text[end] == '\\' ? 2 : 1;
            end = end < text.size() ? end + 1 : text.size();
        } else {
            for (std::string_view pair : PAIRS)
                if (text.substr(i, 2) == pair) end = i + 2;
        }
        tokens.push_back({std::string(text.substr(i, end - i)), line});
        i = end;
    }
    return tokens;
}

// An integer constant of C: decimal, octal with a leading 0, hexadecimal with 0x,
// with any of the suffixes u and l. None for anything else or above 32 bits.
std::optional<uint32_t> integer_constant(std::string_view text) {
    while (!text.empty() &&
           (text.back() == 'u' || text.back() == 'U' || text.back() == 'l' || text.back() == 'L'))
        text.remove_suffix(1);
    unsigned base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    } else if (text.size() > 1 && text[0] == '0') {
        base = 8;
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        unsigned digit = 16;
        if (c >= '0' && c <= '9') digit = unsigned(c - '0');
        if (c >= 'a' && c <= 'f') digit = unsigned(c - 'a' + 10);
        if (c >= 'A' && c <= 'F') digit = unsigned(c - 'A' + 10);
        if (digit >= base) return std::nullopt;
        value = value * base + digit;
        if (value > UINT32_MAX) return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

// The value of an #if expression: integers, macros that stand for an integer (any
// other name counts 0), defined NAME, defined(NAME), parentheses, the unary ! and
// -, and the binary + - < > <= >= == != && ||. None when the expression is not
// understood.
class ConditionParser {
public:
    ConditionParser(const std::vector<Token>& tokens,
                    const std::map<std::string, std::string>& macros)
        : tokens_(tokens), macros_(macros) {}

    std::optional<long long> evaluate() {
        const auto value = logical_or();
        if (!value || position_ != tokens_.size()) return std::nullopt;
        return value;
    }

private:
    bool take(std::string_view text) {
        if (position_ < tokens_.size() && tokens_[position_].text == text) {
            ++position_;
            return true;
        }
        return false;
    }

    std::optional<long long> logical_or() {
        auto left = logical_and();
        while (left && take("||")) {
            const auto right = logical_and();
            if (!right) return std::nullopt;
            left = (*left != 0 || *right != 0) ? 1 : 0;
        }
        return left;
    }
    std::optional<long long> logical_and() {
        auto left = equality();
        while (left && take("&&")) {
            const auto right = equality();
            if (!right) return std::nullopt;
            left = (*left != 0 && *right != 0) ? 1 : 0;
        }
        return left;
    }
    std::optional<long long> equality() {
        auto left = relation();
        while (left) {
            const bool equal = take("==");
            if (!equal && !take("!=")) break;
            const auto right = relation();
            if (!right) return std::nullopt;
            left = ((*left == *right) == equal) ? 1 : 0;
        }
        return left;
    }
    std::optional<long long> relation() {
        auto left = sum();
        while (left) {
            std::string_view op;
            for (std::string_view candidate : {"<=", ">=", "<", ">"})
                if (op.empty() && take(candidate)) op = candidate;
            if (op.empty()) break;
            const auto right = sum();
            if (!right) return std::nullopt;
            const bool result = op == "<"    ? *left < *right
                                : op == ">"  ? *left > *right
                                : op == "<=" ? *left <= *right
                                             : *left >= *right;
            left = result ? 1 : 0;
        }
        return left;
    }
    std::optional<long long> sum() {
        auto left = unary();
        while (left) {
            const bool plus = take("+");
            if (!plus && !take("-")) break;
            const auto right = unary();
            if (!right) return std::nullopt;
            // Kept small: the operands are 32-bit constants, so no sum overflows.
            left = plus ? *left + *right : *left - *right;
        }
        return left;
    }
    std::optional<long long> unary() {
        if (take("!")) {
            const auto operand = unary();
            if (!operand) return std::nullopt;
            return *operand == 0 ? 1 : 0;
        }
        if (take("-")) {
            const auto operand = unary();
            if (!operand) return std::nullopt;
            return -*operand;
        }
        return primary();
    }
    std::optional<long long> primary() {
        if (position_ >= tokens_.size()) return std::nullopt;
        if (take("(")) {
            const auto value = logical_or();
            if (!value || !take(")")) return std::nullopt;
            return value;
        }
        const std::string& text = tokens_[position_++].text;
        if (text == "defined") {
            const bool parenthesis = take("(");
            if (position_ >= tokens_.size() || !is_identifier(tokens_[position_].text))
                return std::nullopt;
            const bool known = macros_.count(tokens_[position_++].text) != 0;
            if (parenthesis && !take(")")) return std::nullopt;
            return known ? 1 : 0;
        }
        if (is_identifier(text)) {
            const auto macro = macros_.find(text);
            if (macro == macros_.end()) return 0;
            return integer_constant(macro->second).value_or(0);
        }
        const auto number = integer_constant(text);
        if (!number) return std::nullopt;
        return static_cast<long long>(*number);
    }

    const std::vector<Token>& tokens_;
    const std::map<std::string, std::string>& macros_;
    size_t position_ = 0;
};

// One level of #if nesting.
struct Branch {
    bool outer_active;  // the text around the #if is read
    bool taken;         // one of its branches has been chosen
    bool active;        // the current branch is read
    bool seen_else;
};

class HeaderConverter {
public:
    HeaderConverter(Conversion& result, const MacroList& predefined) : result_(result) {
        for (const auto& [name, value] : predefined)
            macros_[name] = value;
    }

    void convert_file(const std::string& path, int depth) {
        if (depth > INCLUDE_DEPTH) {
            fail(path + ": includes nested too deeply");
            return;
        }
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            fail(path + ": cannot be read");
            return;
        }
        std::ostringstream content;
        content << in.rdbuf();
        const std::string text = content.str();
        std::vector<Branch> branches;
        std::vector<Token> statement;
        for (const LogicalLine& line : logical_lines(text)) {
            const size_t first = line.text.find_first_not_of(" \t\r\v\f");
            if (first != std::string::npos && line.text[first] == '#') {
                directive(path, line, first + 1, branches, depth);
                if (result_.failed) return;
                continue;
            }
            if (!branches.empty() && !branches.back().active) continue;
            for (Token& token : tokenize(line.text, line.number)) {
                if (token.text == ";" || token.text == "{" || token.text == "}") {
                    if (token.text == ";") declaration(path, statement);
                    statement.clear();
                } else {
                    statement.push_back(std::move(token));
                }
            }
        }
        if (!branches.empty()) note(path + ": #if without #endif at the end of the file");
    }

private:
    void note(std::string message) { result_.messages.push_back(std::move(message)); }
    void fail(std::string message) {
        note(std::move(message));
        result_.failed = true;
    }
    static std::string place(const std::string& path, int line) {
        return path + ":" + std::to_string(line) + ": ";
    }

    static std::string folder_of(const std::string& path) {
        const size_t slash = path.find_last_of('/');
        return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    }

    void directive(const std::string& path, const LogicalLine& line, size_t start,
                   std::vector<Branch>& branches, int depth) {
        std::vector<Token> tokens =
            tokenize(std::string_view(line.text).substr(start), line.number);
        if (tokens.empty()) return;  // the null directive
        const std::string name = tokens.front().text;
        tokens.erase(tokens.begin());
        const bool active = branches.empty() || branches.back().active;
        const std::string where = place(path, line.number);

        if (name == "if" || name == "ifdef" || name == "ifndef") {
            bool value = false;
            if (active) value = condition(where, name, tokens);
            branches.push_back({active, value, active && value, false});
        } else if (name == "elif") {
            if (branches.empty() || branches.back().seen_else) {
                note(where + "#elif out of place");
                return;
            }
            Branch& branch = branches.back();
            const bool value =
                branch.outer_active && !branch.taken && condition(where, "if", tokens);
            branch.active = value;
            branch.taken = branch.taken || value;
        } else if (name == "else") {
            if (branches.empty() || branches.back().seen_else) {
                note(where + "#else out of place");
                return;
            }
            Branch& branch = branches.back();
            branch.active = branch.outer_active && !branch.taken;
            branch.taken = true;
            branch.seen_else = true;
        } else if (name == "endif") {
            if (branches.empty())
                note(where + "#endif without #if");
            else
                branches.pop_back();
        } else if (!active) {
            return;
        } else if (name == "define") {
            if (tokens.empty() || !is_identifier(tokens.front().text)) return;
            // The replacement of an object-like macro, as far as #if needs it.
            const std::string macro = tokens.front().text;
            std::string value;
            if (tokens.size() == 2) value = tokens[1].text;
            macros_[macro] = value;
        } else if (name == "undef") {
            if (!tokens.empty()) macros_.erase(tokens.front().text);
        } else if (name == "include") {
            include(path, where, line.text.substr(start), depth);
        } else if (name == "error") {
            fail(where + "#error in a branch that is read; no file written");
        }
    }

    bool condition(const std::string& where, const std::string& kind,
                   const std::vector<Token>& tokens) {
        if (kind == "ifdef" || kind == "ifndef") {
            if (tokens.empty() || !is_identifier(tokens.front().text)) {
                note(where + "#" + kind + " without a name; taken as false");
                return false;
            }
            const bool known = macros_.count(tokens.front().text) != 0;
            return kind == "ifdef" ? known : !known;
        }
        const auto value = ConditionParser(tokens, macros_).evaluate();
        if (!value) {
            note(where + "#if expression not understood; taken as false");
            return false;
        }
        return *value != 0;
    }

    void include(const std::string& path, const std::string& where, std::string_view rest,
                 int depth) {
        const size_t open = rest.find_first_of("<\"");
        if (open == std::string_view::npos) {
            note(where + "#include without a file name");
            return;
        }
        const char close_mark = rest[open] == '<' ? '>' : '"';
        const size_t close = rest.find(close_mark, open + 1);
        if (close == std::string_view::npos) {
            note(where + "#include without a file name");
            return;
        }
        const std::string name(rest.substr(open + 1, close - open - 1));
        // Only the headers of the same folder build on one another.
        if (name.empty() || name.find('/') != std::string::npos) {
            note(where + "#include of \"" + name + "\" outside the folder; not followed");
            return;
        }
        const std::string included = folder_of(path) + name;
        if (!std::ifstream(included)) {
            note(where + "#include of \"" + name + "\" not found in the folder; not followed");
            return;
        }
        convert_file(included, depth + 1);
    }

    // One statement of the header, up to its semicolon.
    void declaration(const std::string& path, const std::vector<Token>& tokens) {
        if (tokens.empty()) return;
        const std::string& head = tokens.front().text;
        const std::string where = place(path, tokens.front().line);
        const auto text = [&](size_t k) -> std::string_view {
            return k < tokens.size() ? std::string_view(tokens[k].text) : std::string_view();
        };

        if (head == "__sfr16" || head == "__sfr32" || head == "SFR16" || head == "SFR16E" ||
            head == "SFR32" || head == "SFR32E") {
            ++result_.skipped_wide;
            return;
        }
        if (head == "__sfr" || head == "__sbit") {
            // __sfr __at (address) NAME  or  __sfr __at address NAME
            const bool parenthesis = text(2) == "(";
            const size_t number = parenthesis ? 3 : 2;
            const size_t name = parenthesis ? 5 : 3;
            if (text(1) != "__at" || (parenthesis && text(4) != ")") || tokens.size() != name + 1 ||
                !is_identifier(text(name))) {
                note(where + "declaration of " + head + " not understood; skipped");
                return;
            }
            add(where, std::string(text(name)), head == "__sbit", text(number), {});
            return;
        }
        if (head == "SFR" || head == "SBIT") {
            // SFR(NAME, address)  or  SBIT(NAME, address, bit)
            const bool bit = head == "SBIT";
            const size_t count = bit ? 8 : 6;
            if (tokens.size() != count || text(1) != "(" || !is_identifier(text(2)) ||
                text(3) != "," || (bit && text(5) != ",") || text(count - 1) != ")") {
                note(where + "declaration of " + head + " not understood; skipped");
                return;
            }
            add(where, std::string(text(2)), bit, text(4),
                bit ? std::optional<std::string_view>(text(6)) : std::nullopt);
        }
    }

    void add(const std::string& where, std::string name, bool is_bit, std::string_view address_text,
             std::optional<std::string_view> bit_text) {
        auto address = integer_constant(address_text);
        if (!address) {
            note(where + "address \"" + std::string(address_text) + "\" of " + name +
                 " is not a number; skipped");
            return;
        }
        if (bit_text) {
            const auto bit = integer_constant(*bit_text);
            if (!bit || *bit > 7) {
                note(where + "bit number \"" + std::string(*bit_text) + "\" of " + name +
                     " is not 0 to 7; skipped");
                return;
            }
            *address += *bit;
        }
        const uint32_t lowest = is_bit ? 0x00 : 0x80;
        if (*address < lowest || *address > 0xFF) {
            note(where + "address of " + name + " out of the " +
                 (is_bit ? "bit" : "special function register") + " range; skipped");
            return;
        }
        if (name.size() > NAME_WIDTH) {
            note(where + "name " + name.substr(0, 20) + "... longer than " +
                 std::to_string(NAME_WIDTH) + " characters; skipped");
            return;
        }
        const auto known = index_.find(name);
        if (known != index_.end()) {
            SfrDeclaration& earlier = result_.declarations[known->second];
            if (earlier.is_bit == is_bit && earlier.address == *address) return;
            // The assembler keeps the last of two declarations; so does the file.
            note(where + name + " declared again with another address; the later one is kept");
            earlier.is_bit = is_bit;
            earlier.address = *address;
            return;
        }
        index_.emplace(name, result_.declarations.size());
        result_.declarations.push_back({std::move(name), is_bit, *address});
    }

    Conversion& result_;
    std::map<std::string, std::string> macros_;
    std::map<std::string, size_t> index_;
};

std::string lower_case(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string hex_byte(uint32_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(value & 0xFF));
    return text;
}

}  // namespace

Conversion convert_header(const std::string& path, const MacroList& macros = {}) {
    Conversion result;
    HeaderConverter(result, macros).convert_file(path, 0);
    return result;
}

// The derivative a header describes, as -C names it: the file name without its
// folder and ".h", without a leading "reg" (which the file name puts back).
std::string cpu_name_for(const std::string& header_path) {
    std::string name = lower_case(header_path.substr(header_path.find_last_of('/') + 1));
    if (name.size() > 2 && name.compare(name.size() - 2, 2, ".h") == 0)
        name.resize(name.size() - 2);
    if (name.size() > 3 && name.compare(0, 3, "reg") == 0) name.erase(0, 3);
    return name;
}

// The macros with which a multi-derivative header selects its derivative: the
// names beginning with the prefix that its #if, #ifdef, #ifndef and #elif lines
// test, less those it defines itself (a "derivative chosen" flag), in the order
// first tested. Only the header's own lines are looked at.
std::vector<std::string> selector_macros(const std::string& path, const std::string& prefix) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    const std::string text = content.str();
    std::vector<std::string> tested;
    std::vector<std::string> defined;
    const auto has = [](const std::vector<std::string>& list, const std::string& name) {
        for (const std::string& entry : list)
            if (entry == name) return true;
        return false;
    };
    for (const LogicalLine& line : logical_lines(text)) {
        const size_t first = line.text.find_first_not_of(" \t\r\v\f");
        if (first == std::string::npos || line.text[first] != '#') continue;
        const std::vector<Token> tokens =
            tokenize(std::string_view(line.text).substr(first + 1), line.number);
        if (tokens.empty()) continue;
        const std::string& directive = tokens.front().text;
        const bool is_test = directive == "if" || directive == "ifdef" || directive == "ifndef" ||
                             directive == "elif";
        if (directive == "define" && tokens.size() > 1 && !has(defined, tokens[1].text))
            defined.push_back(tokens[1].text);
        if (!is_test) continue;
        for (size_t k = 1; k < tokens.size(); ++k) {
            const std::string& name = tokens[k].text;
            if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
                is_identifier(name) && !has(tested, name))
                tested.push_back(name);
        }
    }
    std::vector<std::string> selectors;
    for (const std::string& name : tested)
        if (!has(defined, name)) selectors.push_back(name);
    return selectors;
}

// The text of reg<cpu>.sfr: a comment line, then one line per declaration.
std::string format_sfr_file(const Conversion& conversion, const std::string& cpu,
                            const std::string& header_name) {
    std::string text = "/* reg" + cpu +
                       ".sfr: special function registers and bits, converted from " + header_name +
                       " */\n";
    for (const SfrDeclaration& declaration : conversion.declarations)
        text += std::string(declaration.is_bit ? "_sfrbit " : "_sfrbyte ") + declaration.name +
                " _at( " + hex_byte(declaration.address) + " );\n";
    return text;
}

namespace {

void usage() {
    std::fputs(
        "usage: sfr_from_c_header [-o directory] [-c cpu] [-s prefix] [-A "
        "cpu=other[,other]...]...\n"
        "                         [-D name[=value]]... header.h...\n"
        "  writes reg<cpu>.sfr for every header; cpu is the header's name without .h;\n"
        "  with -s, one file for each derivative a header selects by a macro with the prefix;\n"
        "  with -A, the file of cpu also under the other names\n",
        stderr);
}

// One file to be written: its text, and whether it comes from a section of a
// multi-derivative header (which gives way to the derivative's own header).
struct Output {
    std::string text;
    bool from_section = false;
};

// Converts one header, or one section of it with the selecting macro defined, and
// keeps the file text under its name. Returns false when the header failed.
bool convert_one(const std::string& header, const MacroList& macros, const std::string& name,
                 const std::string& origin, bool from_section,
                 std::map<std::string, Output>& outputs) {
    const Conversion conversion = convert_header(header, macros);
    for (const std::string& message : conversion.messages)
        std::fprintf(stderr, "%s\n", message.c_str());
    if (conversion.failed) return false;
    const std::string file = "reg" + name + ".sfr";
    if (conversion.declarations.empty()) {
        std::fprintf(stderr, "%s: declares no register and no bit; %s not written\n",
                     origin.c_str(), file.c_str());
        return true;
    }
    const auto known = outputs.find(file);
    if (known != outputs.end() && !known->second.from_section && from_section) return true;
    size_t bits = 0;
    for (const SfrDeclaration& declaration : conversion.declarations)
        bits += declaration.is_bit ? 1 : 0;
    std::fprintf(stderr, "%s: %zu registers, %zu bits", file.c_str(),
                 conversion.declarations.size() - bits, bits);
    if (conversion.skipped_wide > 0)
        std::fprintf(stderr, " (%d 16/32-bit declarations skipped)", conversion.skipped_wide);
    std::fputc('\n', stderr);
    outputs[file] = {format_sfr_file(conversion, name, origin), from_section};
    return true;
}

}  // namespace

int run(int argc, char** argv) {
    std::string directory = ".";
    std::optional<std::string> cpu;
    std::optional<std::string> prefix;
    std::vector<std::pair<std::string, std::string>> aliases;  // cpu, other name
    MacroList macros;
    std::vector<std::string> headers;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool has_value = i + 1 < argc;
        if ((argument == "-o" || argument == "-c" || argument == "-s" || argument == "-A" ||
             argument == "-D") &&
            !has_value) {
            usage();
            return 1;
        }
        if (argument == "-o") {
            directory = argv[++i];
        } else if (argument == "-c") {
            cpu = lower_case(argv[++i]);
        } else if (argument == "-s") {
            prefix = argv[++i];
        } else if (argument == "-A") {
            const std::string list = lower_case(argv[++i]);
            const size_t equals = list.find('=');
            if (equals == std::string::npos || equals == 0) {
                usage();
                return 1;
            }
            for (size_t start = equals + 1; start <= list.size();) {
                const size_t comma = std::min(list.find(',', start), list.size());
                if (comma > start)
                    aliases.emplace_back(list.substr(0, equals), list.substr(start, comma - start));
                start = comma + 1;
            }
        } else if (argument == "-D") {
            const std::string definition = argv[++i];
            const size_t equals = definition.find('=');
            macros.emplace_back(definition.substr(0, equals),
                                equals == std::string::npos ? "1" : definition.substr(equals + 1));
        } else if (argument == "-h" || argument == "--help") {
            usage();
            return 0;
        } else if (!argument.empty() && argument[0] == '-') {
            usage();
            return 1;
        } else {
            headers.push_back(argument);
        }
    }
    if (headers.empty() || (cpu && headers.size() != 1) || (cpu && prefix) ||
        (prefix && prefix->empty())) {
        usage();
        return 1;
    }
    int status = 0;
    std::map<std::string, Output> outputs;
    for (const std::string& header : headers) {
        const std::string header_name = header.substr(header.find_last_of('/') + 1);
        const std::vector<std::string> sections =
            prefix ? selector_macros(header, *prefix) : std::vector<std::string>();
        if (sections.empty()) {
            if (!convert_one(header, macros, cpu.value_or(cpu_name_for(header)), header_name, false,
                             outputs))
                status = 1;
            continue;
        }
        for (const std::string& macro : sections) {
            MacroList selected = macros;
            selected.emplace_back(macro, "1");
            if (!convert_one(header, selected, lower_case(macro.substr(prefix->size())),
                             header_name + " (" + macro + ")", true, outputs))
                status = 1;
        }
    }
    // The other names of a derivative, after every header has had its say.
    for (const auto& [name, other] : aliases) {
        const auto source = outputs.find("reg" + name + ".sfr");
        const std::string file = "reg" + other + ".sfr";
        if (source == outputs.end()) {
            std::fprintf(stderr, "-A %s=%s: no file reg%s.sfr was converted\n", name.c_str(),
                         other.c_str(), name.c_str());
            status = 1;
            continue;
        }
        if (outputs.count(file) != 0 && !outputs.at(file).from_section) continue;
        // The first line names the file itself and what it is converted from.
        std::string text = source->second.text;
        const size_t end = text.find(" */\n");
        text = "/* " + file +
               text.substr(3 + source->first.size(), end - 3 - source->first.size()) +
               ", which describes the " + other + " too" + text.substr(end);
        outputs[file] = {std::move(text), false};
    }
    for (const auto& [file, output] : outputs) {
        const std::string path =
            (directory.empty() || directory.back() == '/' ? directory : directory + "/") + file;
        std::ofstream out(path, std::ios::binary);
        out << output.text;
        out.close();
        if (!out) {
            std::fprintf(stderr, "%s: cannot be written\n", path.c_str());
            status = 1;
        }
    }
    return status;
}

}  // namespace kelvar::sfr_convert

#ifndef SFR_FROM_C_HEADER_NO_MAIN
int main(int argc, char** argv) {
    return kelvar::sfr_convert::run(argc, argv);
}
#endif
