// The platform layer: text read as the console platform reads it, existence tests,
// case-blind names, path conversion, the executable's directory, the environment and
// the clock.
#include "core/platform.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kelvar {
namespace {

// The two tests are not the same question: a directory exists but is no program, although it
// normally has execute permission, so program_file_exists must look at the file type as well as
// the permission.
TEST(Platform, ExistenceOfFilesAndPrograms) {
    char pattern[] = "/tmp/kelvar-platform-XXXXXX";
    // mkdtemp overwrites the six X in place, which is why pattern is a writable array and root is
    // copied from it afterwards.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string root = pattern;
    const std::string plain = root + "/plain.txt";
    const std::string program = root + "/program";
    // The unnamed stream is destroyed at the semicolon, so the file is closed and its text written
    // before the next step looks at it.
    std::ofstream(plain) << "text\n";
    std::ofstream(program) << "#!/bin/sh\n";
    // A file made through ofstream gets no execute permission. This call is the one difference in
    // permission between program and plain.
    chmod(program.c_str(), 0755);

    struct Row {
        std::string path;
        bool exists;
        bool program;
    };
    // The last row goes on through a regular file as if it were a folder. Like the empty path, it
    // must give a plain false from both functions.
    const Row rows[] = {
        {plain, true, false}, {program, true, true},
        {root, true, false},  {root + "/missing", false, false},
        {"", false, false},   {plain + "/below", false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(file_exists(row.path), row.exists);
        EXPECT_EQ(program_file_exists(row.path), row.program);
    }
    std::filesystem::remove_all(root);
}

TEST(Platform, NativePathTurnsBackslashesIntoSlashes) {
    EXPECT_EQ(native_path("..\\include\\"), "../include/");
    EXPECT_EQ(native_path("\\usr\\local\\include\\reg52.sfr"), "/usr/local/include/reg52.sfr");
    EXPECT_EQ(native_path("a/b\\c"), "a/b/c");
    EXPECT_EQ(native_path(""), "");
}

TEST(Platform, ExecutableDirectoryHoldsThisProgram) {
    const std::optional<std::string> directory = executable_directory();
    ASSERT_TRUE(directory.has_value());
    // This has to stop the test: front() and back() of an empty string are undefined.
    ASSERT_FALSE(directory->empty());
    EXPECT_EQ(directory->front(), '/');
    // The closing slash is part of the result, so a file name can be appended directly, as the
    // last check does.
    EXPECT_EQ(directory->back(), '/');
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    // equivalent() asks whether both paths lead to the same file, so a different spelling of the
    // directory, through a link for instance, still passes.
    EXPECT_TRUE(std::filesystem::equivalent(*directory + self.filename().string(), self));
}

TEST(Platform, EnvironmentVariables) {
    setenv("KELVAR_PLATFORM_TEST", "value", 1);
    EXPECT_EQ(environment_variable("KELVAR_PLATFORM_TEST"), "value");
    // The last argument 1 replaces the existing value; with 0 the variable would still hold
    // "value". A variable set to nothing must come back as an empty string, which is distinct from
    // nullopt for one that is not set.
    setenv("KELVAR_PLATFORM_TEST", "", 1);
    EXPECT_EQ(environment_variable("KELVAR_PLATFORM_TEST"), "");
    unsetenv("KELVAR_PLATFORM_TEST");
    EXPECT_EQ(environment_variable("KELVAR_PLATFORM_TEST"), std::nullopt);
}

// The reading is held between two others, which works without knowing the time. A system clock set
// back during the test would make it fail.
TEST(Platform, ClockCountsMillisecondsSinceTheEpoch) {
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    // duration_cast drops the fraction, so the function under test must drop it too. At 1000.7 ms
    // this gives 1000; a function that rounded to 1001 could exceed the later reading.
    const auto now = [] {
        return static_cast<unsigned long long>(
            duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count());
    };
    const unsigned long long before = now();
    const unsigned long long reading = current_time_milliseconds();
    const unsigned long long after = now();
    EXPECT_LE(before, reading);
    EXPECT_LE(reading, after);
}

// The caller closes the stream, and closing it deletes the temporary file. The rewind is needed
// twice over: it moves back to the first byte, and C requires a repositioning between writing and
// reading on the same stream.
FILE* stream_of(const std::string& bytes) {
    FILE* stream = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::rewind(stream);
    return stream;
}

// The whole text, read in blocks of `block` characters (0: one get() at a time).
std::string text_of(TextReader& reader, size_t block) {
    std::string text;
    if (block == 0) {
        // c is an int so that EOF stays distinct from the byte 0xFF.
        for (int c; (c = reader.get()) != EOF;)
            text.push_back(static_cast<char>(c));
        return text;
    }
    std::vector<char> buffer(block);
    // A read may deliver fewer characters than asked for; 0 alone means the end. Appending by
    // count keeps zero bytes in the text.
    for (size_t n; (n = reader.read(buffer.data(), block)) > 0;)
        text.append(buffer.data(), n);
    return text;
}

TEST(TextReader, CrLfCtrlZAndByteOrderMark) {
    struct Row {
        const char* what;
        std::string bytes;
        std::string text;
    };
    // Some literals are split because a hexadecimal escape takes in every hexadecimal digit after
    // it: "\x1Ab" would be one escape, not Ctrl-Z and a b. The row with the zero byte gives its
    // lengths, as the text would otherwise end at that byte.
    const Row rows[] = {
        {"plain text stays", "a\nb\n", "a\nb\n"},
        {"CR LF becomes LF", "a\r\nb\r\n", "a\nb\n"},
        {"a lone CR stays", "a\rb\r", "a\rb\r"},
        {"CR CR LF keeps the first CR", "a\r\r\nb", "a\r\nb"},
        {"LF CR is no pair", "a\n\rb", "a\n\rb"},
        {"Ctrl-Z ends the text",
         "a\r\n\x1A"
         "b\r\n",
         "a\n"},
        {"Ctrl-Z in a line ends it too",
         "ab\x1A"
         "cd",
         "ab"},
        {"CR before Ctrl-Z is a lone CR", "a\r\x1A\n", "a\r"},
        {"the mark at the start is skipped",
         "\xEF\xBB\xBF"
         "a\r\n",
         "a\n"},
        {"the mark only", "\xEF\xBB\xBF", ""},
        {"the mark elsewhere stays", "a\xEF\xBB\xBF", "a\xEF\xBB\xBF"},
        {"part of a mark stays",
         "\xEF\xBB"
         "a",
         "\xEF\xBB"
         "a"},
        {"part of a mark, then CR LF", "\xEF\r\n", "\xEF\n"},
        {"a mark cut by the end", "\xEF\xBB", "\xEF\xBB"},
        {"zero bytes stay", std::string("a\0b\r\n", 5), std::string("a\0b\n", 4)},
        {"empty", "", ""},
    };
    // Blocks of one and two characters put every CR at a block's end once.
    for (const Row& row : rows) {
        // 0 selects get(), and 4096 is longer than each text here, so one read can take it whole.
        for (size_t block : {0, 1, 2, 3, 4096}) {
            SCOPED_TRACE(std::string(row.what) + ", block " + std::to_string(block));
            FILE* stream = stream_of(row.bytes);
            TextReader reader(stream);
            EXPECT_EQ(text_of(reader, block), row.text);
            // Read again from the start: the same text.
            reader.rewind();
            // This holds only if rewind() also resets the reader's own state: an end reached at
            // Ctrl-Z must be forgotten, and a mark at the start must be skipped a second time.
            EXPECT_EQ(text_of(reader, block), row.text);
            std::fclose(stream);
        }
    }
}

TEST(TextReader, LinesInPiecesOfTheLimit) {
    FILE* stream = stream_of(
        "\xEF\xBB\xBF"
        "abcdef\r\nxy\r\n\r\nz");
    TextReader reader(stream);
    std::vector<std::string> lines;
    // With the limit 4, "abcdef" and its line end come as "abcd" and "ef\n". The mark does not
    // count towards the limit, a CR LF arrives as one LF, and the last line is delivered without a
    // line end.
    for (std::string line; reader.read_line(line, 4);)
        lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{"abcd", "ef\n", "xy\n", "\n", "z"}));
    std::fclose(stream);
}

TEST(Platform, FindsANameWhateverItsCase) {
    char pattern[] = "/tmp/kelvar-case-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string root = pattern;
    // The first two names differ in case alone, so they are two files only on a file system that
    // tells case apart.
    for (const char* name : {"REG52.SFR", "Reg52.sfr", "regx.sfr", "other.sfr"})
        std::ofstream(root + "/" + name) << "\n";
    std::filesystem::create_directory(root + "/REGDIR.SFR");
    struct Row {
        const char* name;
        std::optional<std::string> found;
    };
    const Row rows[] = {
        {"reg52.sfr", "REG52.SFR"},  // the first in byte order of two
        {"REGX.SFR", "regx.sfr"},
        {"regdir.sfr", std::nullopt},  // a directory is no file
        {"reg5.sfr", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The result is the name as stored in the folder, not as asked for. Of the two candidates
        // REG52.SFR wins, because E (0x45) sorts before e (0x65). The whole name has to match:
        // reg5.sfr does not find reg52.sfr.
        EXPECT_EQ(find_ignoring_case(root, row.name), row.found);
    }
    // A folder that does not exist counts as a name not found, and must not throw.
    EXPECT_EQ(find_ignoring_case(root + "/missing", "reg52.sfr"), std::nullopt);
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace kelvar
