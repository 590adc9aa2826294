// Command files: reading arguments from a stream, and the expansion of "-f"
// arguments with its errors.
#include "core/command_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kelvar {
namespace {

using Arguments = std::vector<std::string>;

// The end of the stream, as read_command_file_argument returns it. A 0 means that one more
// argument was read; the tests below also meet 2 for a quote left open and 7 for an argument that
// is too long.
constexpr int NO_MORE = -1;

// Every argument that `text` holds, and the code that ended the reading.
struct ReadResult {
    Arguments arguments;
    // Not 0 once read_all returns, because a 0 keeps its loop going.
    int code;
};

// Puts the text in a temporary file because TextReader is built on a FILE stream. tmpfile opens it
// in binary mode, so the carriage returns in the rows reach the reader unchanged.
ReadResult read_all(const std::string& text) {
    FILE* stream = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), stream);
    // A stream open for both writing and reading needs a repositioning call between the two, and
    // the reading has to start at the first byte.
    std::rewind(stream);
    ReadResult result{{}, 0};
    std::string argument;
    TextReader reader(stream);
    // An argument is stored only when the call gives 0, so text collected before an error does not
    // show up in the result. The code that stops the loop stays in result.code.
    while ((result.code = read_command_file_argument(reader, argument)) == 0) {
        result.arguments.push_back(argument);
    }
    std::fclose(stream);
    return result;
}

TEST(ReadCommandFileArgument, SplitsQuotesAndJoinsLines) {
    struct Row {
        const char* what;
        std::string text;
        Arguments expected;
    };
    // The expected values are what remains after two levels of escaping: the C++ literal first,
    // then the command file's own rules. For example, the file text 'a\b\'c gives a\b\c, because a
    // backslash does not protect the closing quote and the c after it joins the same argument.
    const Row rows[] = {
        {"blanks, tabs and both line ends separate", "a b\tc\r\nd\ne", {"a", "b", "c", "d", "e"}},
        {"only separators", "  \t\r\n\n ", {}},
        {"empty stream", "", {}},
        {"quoted and unquoted text make one argument", "ab\"c d\"e", {"abc de"}},
        {"the other quote is ordinary inside quotes",
         "'say \"hi\"' \"it's\"",
         {"say \"hi\"", "it's"}},
        {"a line break inside quotes becomes one blank", "\"line1\nline2\"", {"line1 line2"}},
        {"carriage returns inside quotes are dropped", "\"a\rb\r\nc\"", {"ab c"}},
        {"a quoted path keeps its final backslash",
         "\"C:\\my dir\\\" next",
         {"C:\\my dir\\", "next"}},
        {"a backslash inside quotes is kept with its character", "'a\\b\\'c", {"a\\b\\c"}},
        {"backslash and line feed inside quotes vanish", "\"ab\\\ncd\"", {"abcd"}},
        {"a backslash and line feed join lines, indentation dropped", "abc\\\n \t def", {"abcdef"}},
        {"the same with a carriage return line end", "abc\\\r\n  def", {"abcdef"}},
        {"a backslash before another character is kept", "a\\b c\\", {"a\\b", "c\\"}},
        {"the character after a backslash is read normally",
         "a\\ b a\\\"b c\"",
         {"a\\", "b", "a\\b c"}},
        {"an empty quoted part is an argument", "\"\" '' x", {"", "", "x"}},
        {"a lone joined line break is no argument", "\\\n\n b", {"b"}},
        {"no comments and no expansion while reading", "#x -fopts", {"#x", "-fopts"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const ReadResult result = read_all(row.text);
        EXPECT_EQ(result.code, NO_MORE);
        EXPECT_EQ(result.arguments, row.expected);
    }
}

TEST(ReadCommandFileArgument, ReportsUnterminatedQuotesAndLongArguments) {
    struct Row {
        const char* what;
        std::string text;
        int code;
        Arguments before;
    };
    // The limit of 4096 applies to the characters of the argument, without its quotes. In the last
    // row 4095 letters, a backslash and an n make 4097, which shows that a kept backslash counts
    // as well.
    const Row rows[] = {
        {"end of stream inside double quotes", "ok \"abc", 2, {"ok"}},
        {"end of stream inside single quotes, after a line", "'abc\n", 2, {}},
        {"end of stream right after a quoted backslash", "\"abc\\", 2, {}},
        {"4097 characters", std::string(4097, 'x'), 7, {}},
        {"4097 characters with quotes", "\"" + std::string(4097, 'q') + "\"", 7, {}},
        {"4096 and a quoted backslash pair", "'" + std::string(4095, 'q') + "\\n'", 7, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const ReadResult result = read_all(row.text);
        EXPECT_EQ(result.code, row.code);
        EXPECT_EQ(result.arguments, row.before);
    }
    // Exactly 4096 characters still pass, and the argument after them is read as usual.
    const ReadResult longest = read_all(std::string(4096, 'x') + " y");
    EXPECT_EQ(longest.code, NO_MORE);
    EXPECT_EQ(longest.arguments, (Arguments{std::string(4096, 'x'), "y"}));
}

// A fresh directory for the command files of one test.
class CommandFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the
        // X characters.
        char pattern[] = "/tmp/kelvar-command-files-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(directory_); }

    std::string write(const std::string& name, const std::string& text) {
        const std::string path = directory_ + "/" + name;
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before its path is returned. Binary mode keeps the line ends as given.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // Takes the list by value because expand_command_files changes it in place. An error in the
    // expansion ends the process, so calls that expect one belong inside EXPECT_EXIT.
    static Arguments expanded(Arguments arguments) {
        expand_command_files(arguments);
        return arguments;
    }

    std::string directory_;
};

TEST_F(CommandFiles, ReplacesEachFileArgumentInPlace) {
    const std::string opts = write("opts", "-Creg52\nprog.src DEBUG\n");
    const std::string empty = write("empty", "");
    const Arguments replaced{"kelvar", "-Creg52", "prog.src", "DEBUG", "tail"};
    EXPECT_EQ(expanded({"kelvar", "-f", opts, "tail"}), replaced);
    EXPECT_EQ(expanded({"kelvar", "-f" + opts, "tail"}), replaced);
    EXPECT_EQ(expanded({"kelvar", "-f" + empty, "x"}), (Arguments{"kelvar", "x"}));
    // Argument 0 is looked at like every other.
    EXPECT_EQ(expanded({"-f" + empty, "x"}), (Arguments{"x"}));
    // The option is a lowercase "-f" as a whole: another case, a lone "-" and a bare "f" stay
    // ordinary arguments.
    EXPECT_EQ(expanded({"kelvar", "-Fx", "-", "f"}), (Arguments{"kelvar", "-Fx", "-", "f"}));
}

TEST_F(CommandFiles, ExpandsNestedFilesInOrder) {
    // The innermost file need not exist yet, since its name is just text until the expansion. Here
    // the name is attached to "-f"; the outer file uses the separate form.
    const std::string inner = write("inner", "1 -f" + directory_ + "/innermost 2");
    write("innermost", "deep");
    const std::string outer = write("outer", "a -f " + inner + " b");
    EXPECT_EQ(expanded({"kelvar", "-f", outer, "z"}),
              (Arguments{"kelvar", "a", "1", "deep", "2", "b", "z"}));
}

TEST_F(CommandFiles, NestsTwentyFourLevelsDeep) {
    // f1 .. f25, each naming the next; the last holds "end".
    for (int level = 1; level <= 25; ++level) {
        std::string next = "end";
        if (level < 25)
            next = std::string("-f ")
                       .append(directory_)
                       .append("/f")
                       .append(std::to_string(level + 1));
        write(std::string("f").append(std::to_string(level)), next);
    }
    // f2 .. f25 is 24 levels: the 25th sweep finds nothing left.
    EXPECT_EQ(expanded({"kelvar", "-f", directory_ + "/f2"}), (Arguments{"kelvar", "end"}));
    // Starting at f1 adds a 25th level, one too many. EXPECT_EXIT runs the expansion in a child
    // process, so the exit does not end the test program. The explicit Matcher compares the whole
    // error output; a plain string would be taken as a regular expression to search for.
    EXPECT_EXIT(expanded({"kelvar", "-f", directory_ + "/f1"}), ::testing::ExitedWithCode(1),
                ::testing::Matcher<const std::string&>(
                    std::string("qdx_argfile: maximum nesting of command files reached\n")));
}

TEST_F(CommandFiles, ErrorsEndTheRunWithOneLine) {
    const std::string self = directory_ + "/self";
    // Each sweep puts one "-f" and name in place of the same pair, so the list never grows and the
    // nesting limit is what stops it, not the bound on size.
    write("self", "-f " + self);
    const std::string quote = write("quote", "a \"b");
    // The good argument in front shows that the error still ends the run after part of the file
    // has been read.
    const std::string too_long = write("long", "x " + std::string(4097, 'y'));
    struct Row {
        Arguments arguments;
        std::string message;
    };
    const Row rows[] = {
        {{"kelvar", "x", "-f"}, "option -f used without file"},
        {{"kelvar", "-f", directory_ + "/missing"},
         "error for file \"" + directory_ + "/missing\""},
        {{"kelvar", "-f", self}, "maximum nesting of command files reached"},
        {{"kelvar", "-f", quote}, "missing terminating quote"},
        {{"kelvar", "-f", too_long}, "argument too long"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.message);
        EXPECT_EXIT(expanded(row.arguments), ::testing::ExitedWithCode(1),
                    ::testing::Matcher<const std::string&>("qdx_argfile: " + row.message + "\n"));
    }
}

TEST_F(CommandFiles, TheExpandedListIsBounded) {
    // 65,536 arguments or 16 MB of text, whichever comes first: a file that names
    // itself twice doubles the list at every sweep and reaches the bound long before
    // the nesting limit.
    const std::string twice = directory_ + "/twice";
    // After n sweeps the list holds "kelvar" and 2^n arguments, so the 16th would make 65,537, one
    // over the bound and well before the 24 levels are used up.
    write("twice", "-f" + twice + " -f" + twice);
    std::string many;
    // With "kelvar" in front, these 65,535 arguments make exactly 65,536; the file "over" adds one
    // more.
    for (int i = 0; i < 65535; ++i)
        many += "a\n";
    const std::string fits = write("fits", many);
    const std::string over = write("over", many + "a\n");
    std::string big;
    // Each line is an argument of the greatest length allowed, so 64 of them hold 64 * 4096 =
    // 262,144 characters.
    for (int i = 0; i < 64; ++i)
        big += std::string(4096, 'x') + "\n";
    const std::string quarter = write("quarter", big);  // 256 KB, 64 arguments
    std::string sixteen;
    for (int i = 0; i < 64; ++i)
        sixteen += "-f" + quarter + "\n";
    const std::string at_text_bound = write("sixteen", sixteen);  // 16 MB exactly
    // The list would have just 4098 arguments, far below the bound on their number, so it is the
    // text that goes over.
    const std::string past_text_bound = write("seventeen", sixteen + "y");

    EXPECT_EQ(expanded({"kelvar", "-f", fits}).size(), 65536u);
    // No "kelvar" in front here: its six characters would take the text past 16 MB.
    EXPECT_EQ(expanded({"-f", at_text_bound}).size(), 64u * 64u);
    for (const std::string& file : {twice, over, past_text_bound}) {
        SCOPED_TRACE(file);
        EXPECT_EXIT(expanded({"kelvar", "-f", file}), ::testing::ExitedWithCode(1),
                    ::testing::Matcher<const std::string&>(
                        std::string("qdx_argfile: not enough memory available\n")));
    }
}

TEST_F(CommandFiles, ReadsStandardInputAfterThePrompt) {
    const std::string input = write("input", "-Creg52 'prog.src'\nDEBUG\n");
    // Keeps the real standard input so that it can be put back; the expansion runs in this
    // process, and later tests share the descriptor.
    const int saved = dup(STDIN_FILENO);
    const int fd = open(input.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    dup2(fd, STDIN_FILENO);
    close(fd);
    // An end-of-file mark left on stdin by an earlier reader would outlast the change of
    // descriptor, so it is cleared first.
    std::clearerr(stdin);
    ::testing::internal::CaptureStdout();
    // After "-f" a "-" stands for standard input, while alone it is an ordinary argument.
    const Arguments result = expanded({"kelvar", "-f", "-", "x"});
    const std::string prompt = ::testing::internal::GetCapturedStdout();
    // Restored before the checks, so their outcome cannot leave the input redirected. Reading the
    // file to its end also marks stdin as finished, hence the second clearerr.
    dup2(saved, STDIN_FILENO);
    close(saved);
    std::clearerr(stdin);
    EXPECT_EQ(result, (Arguments{"kelvar", "-Creg52", "prog.src", "DEBUG", "x"}));
    EXPECT_EQ(prompt, "Enter command line options:          \n");
}

}  // namespace
}  // namespace kelvar
