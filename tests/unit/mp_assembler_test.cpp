// kelvar-mp against the assembler itself: random constant expressions must have the
// value kelvar gives them as "DW expr", and in random trees of includes, macros and
// repetitions the assembler must name the file and line of a planted faulty line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "preprocessor/expressions.h"
#include "tests/unit/test_files.h"

namespace kelvar::mp {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::split_lines;
using test::write_file;

class MpAssembler : public ::testing::Test {
protected:
    fs::path dir_ = fs::temp_directory_path() / ("kelvar-mp-asm-" + std::to_string(getpid()));
    void SetUp() override { fs::create_directories(dir_); }
    void TearDown() override { fs::remove_all(dir_); }

    int run(const std::string& program, const std::string& arguments) {
        const std::string command =
            "cd '" + dir_.string() + "' && '" + program + "' " + arguments + " >out.txt 2>err.txt";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

// A random constant expression in the assembler's syntax, parenthesised only now and
// then, so that precedence decides most of the grouping.
std::string random_expression(std::mt19937& random, int depth) {
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    if (depth == 0 || pick(4) == 0) {
        const unsigned value = pick(3) == 0 ? random() % 0x10000 : random() % 40;
        char text[32];
        switch (pick(7)) {
            case 0:
                std::snprintf(text, sizeof text, "0%XH", value);
                break;
            case 1:
                std::snprintf(text, sizeof text, "0x%x", value);
                break;
            case 2:
                std::snprintf(text, sizeof text, "%oQ", value);
                break;
            case 3: {
                std::string binary;
                for (unsigned v = value & 0xFF; binary.empty() || v; v >>= 1)
                    binary.insert(0, 1, char('0' + (v & 1)));
                return binary + "B";
            }
            case 4:
                return "'" + std::string(1, char('A' + pick(26))) + (pick(2) ? "z'" : "'");
            case 5:
                std::snprintf(text, sizeof text, "%uD", value);
                break;
            default:
                std::snprintf(text, sizeof text, "%u", value);
                break;
        }
        return text;
    }
    static const char* const BINARY[] = {"OR", "XOR", "AND", "EQ",  "NE",  "LT", "GT", "LE",
                                         "GE", "=",   "<>",  "<",   ">",   "<=", ">=", "+",
                                         "-",  "*",   "/",   "MOD", "SHL", "SHR"};
    static const char* const UNARY[] = {"NOT ", "-", "+", "LOW ", "HIGH ", "BANK "};
    std::string text;
    if (pick(4) == 0) {
        text = std::string(UNARY[pick(6)]) + random_expression(random, depth - 1);
    } else {
        text = random_expression(random, depth - 1) + " " + BINARY[pick(22)] + " " +
               random_expression(random, depth - 1);
    }
    return pick(4) == 0 ? "(" + text + ")" : text;
}

TEST_F(MpAssembler, ConstantExpressionsHaveTheAssemblersValues) {
    std::mt19937 random(1515);
    const auto no_names = [](std::string_view) { return NameValue{}; };
    std::vector<std::string> expressions;
    std::vector<Evaluation> values;
    std::string source = "        CSEG    AT 0\n";
    for (int i = 0; i < 1500; ++i) {
        expressions.push_back(random_expression(random, 4));
        values.push_back(evaluate(expressions.back(), no_names, false));
        source += "        DW      " + expressions.back() + "\n";
    }
    source += "        END\n";
    write_file(dir_ / "d.src", source);
    run(KELVAR_BINARY, "d.src");
    // Listing lines "LLLL: HHHH   n ..." give each DW's word; a division by zero is
    // error 4 there and error 123 here.
    const std::regex word_line(R"(^[0-9A-F]{4}: ([0-9A-F]{4}) +([0-9]+) .*)");
    const std::regex divide_line(R"(^\*\*\*\* ERROR  4 \(d\.src, line #([0-9]+)\).*)");
    std::vector<int> words(expressions.size() + 2, -1);
    std::vector<bool> divided(expressions.size() + 2, false);
    for (const std::string& line : split_lines(read_file(dir_ / "d.lst"))) {
        std::smatch match;
        if (std::regex_match(line, match, word_line))
            words.at(std::stoul(match[2])) = static_cast<int>(std::stoul(match[1], nullptr, 16));
        else if (std::regex_match(line, match, divide_line))
            divided.at(std::stoul(match[1])) = true;
    }
    int compared = 0;
    for (std::size_t i = 0; i < expressions.size(); ++i) {
        const std::size_t line = i + 2;
        if (divided[line]) {
            EXPECT_EQ(values[i].error, 123) << expressions[i];
            continue;
        }
        ASSERT_TRUE(values[i].ok) << expressions[i] << ": error " << values[i].error;
        EXPECT_EQ(static_cast<int>(static_cast<std::uint16_t>(values[i].value)), words[line])
            << expressions[i];
        ++compared;
    }
    EXPECT_GT(compared, 1000);
}

// Lines of the trees below (named, which also keeps g++ from a false warning about
// strings made from literals inside the loop).
const std::string COMMENTED_LINE = "/* a comment */        NOP";
const std::string CONTINUED_LINE = "        DB      1, \\\n                2";

// A random tree: main.a51 and up to three include files, a macro library, calls and
// REPT blocks, with "MOV A,#300" planted once. Every error 66 must name its place.
TEST_F(MpAssembler, DiagnosticsNameThePlantedLine) {
    std::mt19937 random(4242);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    for (int round = 0; round < 25; ++round) {
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "inc");
        const char* const files[] = {"main.a51", "inc/one.inc", "inc/two.inc", "lib.inc"};
        std::vector<std::vector<std::string>> text(4);
        // lib.inc defines two macros; the fault may sit in one of their bodies.
        const int fault_place = pick(5);  // 0-2 a file line, 3 a macro body, 4 a REPT body
        const int fault_file = pick(3);
        std::string expected_file;
        long expected_line = 0;
        text[3] = {"FILL    MACRO   N", "        LOCAL   L", "L:      DJNZ    R7,L",
                   "        REPT    N", "        NOP",       "        ENDM",
                   "        ENDM",      "BAD     MACRO"};
        if (fault_place == 3) {
            expected_file = "lib.inc";
            expected_line = static_cast<long>(text[3].size()) + 1;
        }
        text[3].push_back(fault_place == 3 ? "        MOV     A,#300" : "        NOP");
        text[3].push_back("        ENDM");
        text[0].push_back("$INCLUDE(lib.inc)");
        for (int f = 0; f < 3; ++f) {
            const int lines = 3 + pick(6);
            for (int l = 0; l < lines; ++l) {
                if (f == fault_file && l == lines / 2 && fault_place <= 2) {
                    expected_file = files[f];
                    expected_line = static_cast<long>(text[f].size()) + 1;
                    text[f].push_back("        MOV     A,#300");
                    continue;
                }
                if (f == fault_file && l == lines / 2 && fault_place == 4) {
                    text[f].push_back("        REPT    " + std::to_string(1 + pick(3)));
                    expected_file = files[f];
                    expected_line = static_cast<long>(text[f].size()) + 1;
                    text[f].push_back("        MOV     A,#300");
                    text[f].push_back("        ENDM");
                    continue;
                }
                switch (pick(5)) {
                    case 0:
                        text[f].push_back("        FILL    " + std::to_string(pick(3)));
                        break;
                    case 1:
                        text[f].push_back(COMMENTED_LINE);
                        break;
                    case 2:
                        text[f].push_back("IF " + std::to_string(pick(2)) +
                                          "\n        NOP\nELSE\n        RET\nENDIF");
                        break;
                    case 3:
                        text[f].push_back(CONTINUED_LINE);
                        break;
                    default:
                        text[f].push_back("        NOP");
                        break;
                }
            }
            if (f == 0) text[0].push_back("$INCLUDE(inc/one.inc)");
            if (f == 1) text[1].push_back("#include \"two.inc\"");
        }
        if (fault_place == 3) text[0].push_back("        BAD");
        text[0].push_back("        END");
        // The line numbers above count entries; multi-line entries shift them, so the
        // expected line is worked out from the joined text instead.
        for (int f = 0; f < 4; ++f) {
            std::string joined;
            for (const std::string& line : text[f])
                joined += line + "\n";
            write_file(dir_ / files[f], joined);
            const std::vector<std::string> lines = split_lines(joined);
            if (expected_file == files[f])
                for (std::size_t i = 0; i < lines.size(); ++i)
                    if (lines[i] == "        MOV     A,#300")
                        expected_line = static_cast<long>(i + 1);
        }
        ASSERT_EQ(run(KELVAR_MP_BINARY, "main.a51"), 0) << read_file(dir_ / "err.txt");
        EXPECT_EQ(run(KELVAR_BINARY, "main.i NOPRINT"), 1);
        const std::string errors = read_file(dir_ / "err.txt");
        const std::string wanted =
            "**** ERROR 66 (" + expected_file + ", line #" + std::to_string(expected_line) + "): ";
        int found = 0;
        for (const std::string& line : split_lines(errors)) {
            if (line.rfind("**** ", 0) != 0) continue;
            EXPECT_EQ(line.substr(0, wanted.size()), wanted) << "round " << round << "\n" << errors;
            ++found;
        }
        EXPECT_GT(found, 0) << "round " << round;
        // Idempotence: the output run again gives the same output.
        ASSERT_EQ(run(KELVAR_MP_BINARY, "-o again.i main.i"), 0) << read_file(dir_ / "err.txt");
        EXPECT_EQ(read_file(dir_ / "again.i"), read_file(dir_ / "main.i")) << "round " << round;
    }
}

}  // namespace
}  // namespace kelvar::mp
