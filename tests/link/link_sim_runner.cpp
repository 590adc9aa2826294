// The simulator cases: every folder under SIM_DIR holds a program that computes something and
// reports it on the serial line and in memory. Its modules (modules/*.src) are linked with the
// arguments of link.args and the harness module halt.src, which puts HALT (a jump to itself) at
// 0FFF0H; absolute.src is the same program as one absolute source. Both images run in s51 from
// reset until they reach HALT, within a bounded number of instructions and a hard time limit,
// and what they printed and left in memory is compared with the case's expect file:
//
//     serial "OK\r\n"          the text sent on the serial line (\r, \n, \\, \" and \xHH)
//     iram 30 = A5 01          internal RAM from 30H
//     xram 0100 = 01 02 03     external RAM from 0100H
//     steps 200000             the instruction limit (default 2000000)
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>

#include "link_support.h"

#ifndef SIM_DIR
#error "SIM_DIR must name the folder of the simulator cases"
#endif

namespace kelvar::linktest {
namespace {

constexpr int HALT_ADDRESS = 0xFFF0;
constexpr int SIM_TIMEOUT_SECONDS = 20;
// Printed by s51's expression command between the dumps, so that each dump's lines are found.
constexpr long MARKER_BASE = 987650;

constexpr const char* HALT_SOURCE =
    "; The end of every simulated program: HALT jumps to itself at the address where the\n"
    "; simulator's breakpoint stops the run.\n"
    "        NAME    HALT\n"
    "        PUBLIC  HALT\n"
    "        CSEG    AT 0FFF0H\n"
    "HALT:   SJMP    HALT\n"
    "        END\n";

struct MemoryCheck {
    std::string space;  // "iram" or "xram"
    int start = 0;
    std::vector<int> bytes;
};

struct Expectation {
    std::optional<std::string> serial;
    std::vector<MemoryCheck> memory;
    long steps = 2000000;
};

std::vector<std::string> find_cases() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(SIM_DIR)) {
        if (entry.is_directory()) names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        if (c == 'r') {
            out += '\r';
        } else if (c == 'n') {
            out += '\n';
        } else if (c == 'x' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

std::string escape(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (byte < 0x20 || byte >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

std::optional<std::string> parse_expect(const std::string& text, Expectation& expect) {
    static const std::regex serial(R"re(^serial\s+"(.*)"\s*$)re");
    static const std::regex memory(R"(^(iram|xram)\s+([0-9A-Fa-f]+)\s*=\s*(.+)$)");
    static const std::regex steps(R"(^steps\s+(\d+)\s*$)");
    std::istringstream lines(text);
    std::string line;
    std::smatch match;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        if (std::regex_match(line, match, serial)) {
            expect.serial = unescape(match[1].str());
        } else if (std::regex_match(line, match, memory)) {
            MemoryCheck check{match[1].str(), std::stoi(match[2].str(), nullptr, 16), {}};
            std::istringstream bytes(match[3].str());
            std::string byte;
            while (bytes >> byte)
                check.bytes.push_back(std::stoi(byte, nullptr, 16));
            if (check.bytes.empty()) return "no bytes in: " + line;
            expect.memory.push_back(check);
        } else if (std::regex_match(line, match, steps)) {
            expect.steps = std::stol(match[1].str());
        } else {
            return "not understood: " + line;
        }
    }
    return std::nullopt;
}

// The bytes of one dump from s51's output: lines "0x30   a5 23 85 6c .#.l", where a line's
// byte count is the distance to the next line's address (the text column may hold blanks and
// things that look like hex digits).
std::vector<int> parse_dump(const std::string& text, int start, int count) {
    static const std::regex row(R"(^0x([0-9a-fA-F]+)\s+(.*)$)");
    std::vector<std::pair<int, std::string>> rows;
    std::istringstream lines(text);
    std::string line;
    std::smatch match;
    while (std::getline(lines, line)) {
        if (std::regex_match(line, match, row))
            rows.emplace_back(std::stoi(match[1].str(), nullptr, 16), match[2].str());
    }
    std::vector<int> bytes;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const int address = rows[i].first;
        const int end = i + 1 < rows.size() ? rows[i + 1].first : start + count;
        std::istringstream words(rows[i].second);
        std::string word;
        for (int at = address; at < end && words >> word; ++at)
            bytes.push_back(std::stoi(word, nullptr, 16));
    }
    return bytes;
}

std::string hex_bytes(const std::vector<int>& bytes) {
    std::string text;
    for (const int b : bytes) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X ", b & 0xFF);
        text += hex;
    }
    if (!text.empty()) text.pop_back();
    return text;
}

// Runs the HEX file in s51 and checks what the expect file asks for.
void simulate(const fs::path& dir, const std::string& hex, const Expectation& expect,
              const std::string& side) {
    SCOPED_TRACE(side);
    std::string commands = "break " + std::to_string(HALT_ADDRESS) + "\nstep " +
                           std::to_string(expect.steps) + "\npc\n";
    for (std::size_t i = 0; i < expect.memory.size(); ++i) {
        const MemoryCheck& check = expect.memory[i];
        commands += "expression " + std::to_string(MARKER_BASE + static_cast<long>(i)) + "\n";
        commands += "dump " + check.space + " " + std::to_string(check.start) + " " +
                    std::to_string(check.start + static_cast<int>(check.bytes.size()) - 1) +
                    " 16\n";
    }
    commands += "expression " + std::to_string(MARKER_BASE + 999) + "\nquit\n";
    const std::string base = fs::path(hex).stem().string();
    write_file(dir / (base + ".cmd"), commands);
    const std::string serial = base + ".serial";
    write_file(dir / serial, "");
    const RunResult run = run_program(
        {tools().s51, "-t", "8052", "-X", "11.0592M", "-S", "out=" + serial, "-c", "-", hex}, dir,
        SIM_TIMEOUT_SECONDS, dir / (base + ".cmd"));
    ASSERT_TRUE(run.failure.empty()) << "s51: " << run.describe();
    const std::string& out = run.out;
    ASSERT_NE(out.find("Stop at 0x00fff0"), std::string::npos)
        << "the program did not reach HALT within " << expect.steps << " instructions; s51 said:\n"
        << out;
    if (expect.serial) {
        EXPECT_EQ(escape(read_file(dir / serial).value_or("")), escape(*expect.serial))
            << "serial output";
    }
    for (std::size_t i = 0; i < expect.memory.size(); ++i) {
        const MemoryCheck& check = expect.memory[i];
        // A marker's value stands on a line of its own; the echo of the command does not.
        const auto marker = [](long value) { return "\n" + std::to_string(value) + "\n"; };
        const std::string from = marker(MARKER_BASE + static_cast<long>(i));
        const std::size_t begin = out.find(from);
        const std::size_t end =
            out.find(marker(i + 1 < expect.memory.size() ? MARKER_BASE + static_cast<long>(i) + 1
                                                         : MARKER_BASE + 999),
                     begin == std::string::npos ? 0 : begin);
        ASSERT_TRUE(begin != std::string::npos && end != std::string::npos)
            << "no dump in s51's output:\n"
            << out;
        const std::vector<int> got =
            parse_dump(out.substr(begin + from.size(), end - begin - from.size()), check.start,
                       static_cast<int>(check.bytes.size()));
        char where[32];
        std::snprintf(where, sizeof where, "%s %04X", check.space.c_str(), check.start);
        EXPECT_EQ(hex_bytes(got), hex_bytes(check.bytes)) << where;
    }
}

class Simulation : public testing::TestWithParam<std::string> {};

TEST_P(Simulation, Runs) {
    if (tools().s51.empty()) FAIL() << "s51 is not installed (apt-get install sdcc-ucsim)";
    const fs::path source = fs::path(SIM_DIR) / GetParam();
    const fs::path dir = fresh_directory("sim/" + GetParam());
    Expectation expect;
    const auto expect_text = read_file(source / "expect");
    ASSERT_TRUE(expect_text) << "no expect file";
    const auto problem = parse_expect(*expect_text, expect);
    ASSERT_FALSE(problem) << "expect: " << *problem;

    // The absolute twin runs first: it shows that the program and the expectation are right.
    fs::copy(source / "absolute.src", dir / "absolute.src");
    ASSERT_EQ(assemble(dir, "absolute.src"), "");
    const RunResult dump =
        run_program({tools().dump, "--ihex", "-o", "absolute.hex", "absolute.obj"}, dir);
    ASSERT_TRUE(dump.ok()) << "kelvar-dump --ihex: " << dump.describe();
    simulate(dir, "absolute.hex", expect, "absolute twin");
    if (HasFatalFailure()) return;

    const LinkerCheck linker = check_linker();
    if (linker.skip) GTEST_SKIP() << linker.problem;
    ASSERT_EQ(linker.problem, "");
    std::vector<std::string> command = {tools().link};
    for (const auto& entry : fs::directory_iterator(source / "modules")) {
        fs::copy(entry.path(), dir / entry.path().filename());
        ASSERT_EQ(assemble(dir, entry.path().filename().string()), "");
    }
    write_file(dir / "halt.src", HALT_SOURCE);
    ASSERT_EQ(assemble(dir, "halt.src"), "");
    const auto args = read_file(source / "link.args");
    ASSERT_TRUE(args) << "no link.args";
    for (const std::string& word : split_words(*args))
        command.push_back(word);
    for (const char* word : {"halt.obj", "-o", "linked.abs", "--hex=linked.hex", "-m"})
        command.emplace_back(word);
    const RunResult link = run_program(command, dir);
    ASSERT_TRUE(link.ok()) << "kelvar-link: " << link.describe();
    simulate(dir, "linked.hex", expect, "linked program");
}

INSTANTIATE_TEST_SUITE_P(, Simulation, testing::ValuesIn(find_cases()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return info.param;
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Simulation);

}  // namespace
}  // namespace kelvar::linktest
