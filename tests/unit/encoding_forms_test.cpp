// Assembles the source that holds every instruction form with the real program and
// compares the object bytes of each line, read from the listing, with the bytes
// written after "=>" on the same source line. The bytes of the whole listing must
// also be the bytes of the object file's code block, in the same order.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/unit/test_files.h"

namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<uint8_t>;
using kelvar::test::read_file;
using kelvar::test::split_lines;

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "74 2C" after the arrow of a source line; the line number counts from 1.
std::map<int, Bytes> expectations(const std::vector<std::string>& source) {
    std::map<int, Bytes> expected;
    for (size_t i = 0; i < source.size(); ++i) {
        const size_t arrow = source[i].find("; =>");
        if (arrow == std::string::npos) continue;
        Bytes bytes;
        std::istringstream in(source[i].substr(arrow + 4));
        std::string item;
        while (in >> item) {
            EXPECT_EQ(item.size(), 2u) << "line " << i + 1 << ": " << item;
            if (item.size() != 2) break;
            bytes.push_back(static_cast<uint8_t>(hex_digit(item[0]) * 16 + hex_digit(item[1])));
        }
        expected[static_cast<int>(i + 1)] = bytes;
    }
    return expected;
}

// A listing line that carries an address: "LLLL: BBBBBBBB  R  NNNNN  source".
// Continuation lines have no line number and add their bytes to the line before.
struct Listed {
    std::map<int, Bytes> by_line;
    Bytes all;
};

Listed listed_bytes(const std::vector<std::string>& listing) {
    Listed result;
    int last_line = 0;
    for (std::string line : listing) {
        if (!line.empty() && line[0] == '\f') line.erase(0, 1);
        if (line.size() < 6 || line[4] != ':' || hex_digit(line[0]) < 0) continue;
        Bytes bytes;
        for (size_t at = 6; at + 1 < line.size() && at < 14 && line[at] != ' '; at += 2) {
            bytes.push_back(
                static_cast<uint8_t>(hex_digit(line[at]) * 16 + hex_digit(line[at + 1])));
        }
        const std::string number = line.size() > 22 ? line.substr(17, 5) : std::string();
        if (number.find_first_not_of(' ') != std::string::npos) last_line = std::stoi(number);
        Bytes& into = result.by_line[last_line];
        into.insert(into.end(), bytes.begin(), bytes.end());
        result.all.insert(result.all.end(), bytes.begin(), bytes.end());
    }
    return result;
}

uint32_t little_endian(const std::string& data, size_t at, int width) {
    uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = value * 256 + static_cast<uint8_t>(data.at(at + static_cast<size_t>(i)));
    return value;
}

// The code block of the absolute CODE segment, the only segment with bytes.
Bytes object_code(const std::string& object) {
    const uint32_t segments = little_endian(object, 6, 2);
    Bytes code;
    for (uint32_t s = 0; s < segments; ++s) {
        const size_t entry = 22 + 20 * s;
        const uint32_t offset = little_endian(object, entry + 8, 4);
        const uint32_t count = little_endian(object, entry + 12, 4);
        for (uint32_t i = 0; i < count; ++i)
            code.push_back(static_cast<uint8_t>(object.at(offset + i)));
    }
    return code;
}

std::string hex(const Bytes& bytes) {
    std::string text;
    char item[4];
    for (uint8_t b : bytes) {
        std::snprintf(item, sizeof item, "%s%02X", text.empty() ? "" : " ", b);
        text += item;
    }
    return text;
}

// A fresh directory for one run, removed however the test ends.
struct RunDirectory {
    fs::path path;
    RunDirectory() {
        char pattern[] = "/tmp/kelvar-forms-XXXXXX";
        if (mkdtemp(pattern) != nullptr) path = pattern;
    }
    ~RunDirectory() {
        if (!path.empty()) fs::remove_all(path);
    }
};

TEST(EncodingForms, EveryFormEmitsTheBytesOfTheTable) {
    const fs::path source = fs::path(KELVAR_SOURCE_DIR) / "tests/unit/encoding_forms.src";
    const RunDirectory run;
    ASSERT_FALSE(run.path.empty());
    const fs::path& dir = run.path;
    fs::copy_file(source, dir / "forms.src");

    const std::string command = "cd '" + dir.string() +
                                "' && COPYRIGHT=MARVEN '" KELVAR_BINARY
                                "' forms.src >stdout 2>stderr";
    const int status = std::system(command.c_str());
    EXPECT_EQ(status, 0) << read_file(dir / "stderr");
    EXPECT_EQ(read_file(dir / "stderr"), "");

    const std::map<int, Bytes> expected = expectations(split_lines(read_file(source)));
    const Listed listed = listed_bytes(split_lines(read_file(dir / "forms.lst")));
    ASSERT_GT(expected.size(), 200u);

    Bytes all_expected;
    for (const auto& [line, bytes] : expected) {
        const auto found = listed.by_line.find(line);
        const Bytes got = found == listed.by_line.end() ? Bytes{} : found->second;
        EXPECT_EQ(hex(got), hex(bytes)) << "source line " << line;
        all_expected.insert(all_expected.end(), bytes.begin(), bytes.end());
    }
    // No line without an expectation may emit anything.
    for (const auto& [line, bytes] : listed.by_line) {
        if (!bytes.empty()) {
            EXPECT_TRUE(expected.count(line)) << "unexpected bytes on line " << line;
        }
    }
    EXPECT_EQ(hex(listed.all), hex(all_expected));
    EXPECT_EQ(hex(object_code(read_file(dir / "forms.obj"))), hex(all_expected));
}

}  // namespace
