// The names of temporary files: the letter counter, the name built from a
// directory, prefix, stamp and suffix, and the search past names already taken.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/files.h"

namespace kelvar {
namespace {

namespace fs = std::filesystem;

TEST(TempLetters, FirstLetterChangesFastest) {
    struct Row {
        const char* before;
        const char* after;
    };
    const Row rows[] = {
        {"", "a"},        {"a", "b"},       {"y", "z"},       {"z", "aa"},
        {"aa", "ba"},     {"za", "ab"},     {"zz", "aaa"},    {"zzz", "aaaa"},
        {"azzz", "bzzz"}, {"zzzy", "aaaz"}, {"zzzz", "aaaa"},
    };
    for (const Row& row : rows) {
        std::string letters = row.before;
        advance_temp_letters(letters);
        EXPECT_EQ(letters, row.after) << "after \"" << row.before << "\"";
    }
}

TEST(TempLetters, EveryCounterOfUpToFourLettersComesOnce) {
    // Each counter read as a number in base 27, a blank position counting 0.
    std::vector<bool> seen(27 * 27 * 27 * 27);
    std::string letters;
    const long all = 26L + 26L * 26 + 26L * 26 * 26 + 26L * 26 * 26 * 26;
    for (long i = 0; i < all; ++i) {
        advance_temp_letters(letters);
        ASSERT_LE(letters.size(), 4u);
        size_t code = 0;
        for (char c : letters)
            code = code * 27 + static_cast<size_t>(c - 'a' + 1);
        ASSERT_FALSE(seen[code]) << "\"" << letters << "\" came twice";
        seen[code] = true;
    }
    EXPECT_EQ(letters, "zzzz");
    advance_temp_letters(letters);
    EXPECT_EQ(letters, "aaaa");
}

TEST(TempName, SeparatorAndEightCharacterNamePart) {
    struct Row {
        const char* directory;
        const char* prefix;
        const char* stamp;  // the seven digits with the counter's letters
        const char* expected;
    };
    const Row rows[] = {
        {"", "as", "0b2c3dfa", "as2c3dfa.tmp"},
        {"/tmp", "as", "0b2c3dfa", "/tmp/as2c3dfa.tmp"},
        {"/tmp/", "as", "0b2c3dfa", "/tmp/as2c3dfa.tmp"},
        {"dir\\", "as", "0b2c3dfa", "dir\\as2c3dfa.tmp"},
        {"C:", "as", "0b2c3dfa", "C:as2c3dfa.tmp"},
        {"", "as", "0b2c3dfzzza", "asdfzzza.tmp"},
        {"", "x", "0b2c3dfa", "xb2c3dfa.tmp"},
        {"", "abcdefgh", "0b2c3dfa", "abcdefgh.tmp"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(build_temp_name(row.directory, row.prefix, row.stamp, ".tmp"), row.expected);
    }
}

// The stamp a run started at `when` gets: milliseconds over 50, 28 bits.
unsigned long stamp_at(std::chrono::system_clock::time_point when) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    return static_cast<unsigned long>(ms / 50) & 0x0FFFFFFFUL;
}

TEST(TempName, SkipsTakenNamesAndKeepsCounting) {
    const fs::path dir =
        fs::temp_directory_path() / ("kelvar-temp-name-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const auto before = std::chrono::system_clock::now();
    const std::string first = make_temp_name(dir.string(), "as", ".tmp").value();
    const auto after = std::chrono::system_clock::now();

    // The first name of the run: the directory, "/", "as", the last five stamp
    // digits and the letter a.
    const std::string start = dir.string() + "/as";
    ASSERT_EQ(first.size(), start.size() + 10) << first;
    ASSERT_EQ(first.substr(0, start.size()), start);
    ASSERT_EQ(first.substr(first.size() - 5), "a.tmp");
    const std::string digits = first.substr(start.size(), 5);
    const unsigned long low = std::stoul(digits, nullptr, 16);
    EXPECT_EQ(digits.find_first_not_of("0123456789abcdef"), std::string::npos) << digits;
    bool stamp_in_time = false;
    for (unsigned long s = stamp_at(before); s <= stamp_at(after); ++s) {
        stamp_in_time = stamp_in_time || (s & 0xFFFFF) == low;
    }
    EXPECT_TRUE(stamp_in_time) << digits;

    // The next two names are taken: the third one is given, and the taken files
    // keep what they hold.
    const std::string stem = first.substr(0, first.size() - 5);
    for (const char* letter : {"b", "c"})
        std::ofstream(stem + letter + ".tmp") << letter;
    EXPECT_EQ(make_temp_name(dir.string(), "as", ".tmp"), stem + "d.tmp");
    for (const char* letter : {"b", "c"}) {
        std::ifstream in(stem + letter + ".tmp");
        std::string text;
        in >> text;
        EXPECT_EQ(text, letter);
    }
    // No directory: the current one.
    const std::string here = make_temp_name(std::nullopt, "as", ".tmp").value();
    EXPECT_EQ(here.substr(0, 2), "as");
    EXPECT_EQ(here.find('/'), std::string::npos) << here;
    fs::remove_all(dir);
}

TEST(TempName, GivesUpAfterOneRoundOfTakenNames) {
    // Every name taken: one round of the counter is tried, each name once, and then
    // none is given (the run then ends with "can't create"), instead of a search that
    // starts the round again for every name.
    long asked = 0;
    const auto all_taken = [&asked](const std::string&) {
        ++asked;
        return true;
    };
    EXPECT_EQ(make_temp_name(std::nullopt, "as", ".tmp", all_taken), std::nullopt);
    EXPECT_EQ(asked, 26L + 26L * 26 + 26L * 26 * 26 + 26L * 26 * 26 * 26);
    // The counter goes on from there: the next free name is given at once.
    const auto none_taken = [](const std::string&) { return false; };
    EXPECT_TRUE(make_temp_name(std::nullopt, "as", ".tmp", none_taken));
}

}  // namespace
}  // namespace kelvar
