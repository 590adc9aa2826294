// The user documentation against the real program: every marked example of the
// manual page and the reference is assembled (or run) and must give what the text
// says, and the tables of diagnostics and controls must be those of the program.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/diagnostics.h"
#include "source/controls.h"
#include "tests/unit/test_files.h"

namespace kelvar {
namespace {

using test::read_file;
using test::split_lines;
using test::write_file;

namespace fs = std::filesystem;

const fs::path SOURCE_DIR = KELVAR_SOURCE_DIR;
const fs::path MANUAL = SOURCE_DIR / "docs" / "kelvar.1";
const fs::path DUMP_MANUAL = SOURCE_DIR / "docs" / "kelvar-dump.1";
const fs::path REFERENCE = SOURCE_DIR / "docs" / "reference.md";

std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string word; in >> word;)
        result.push_back(word);
    return result;
}

std::string rstrip(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// A fresh directory for one document's examples.
fs::path make_run_directory() {
    std::string pattern = (fs::temp_directory_path() / "kelvar-docs-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return {};
    return pattern;
}

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs one command line of a document with /bin/sh in `directory`, the programs'
// names standing for the binaries under test.
RunResult run_command(const fs::path& directory, const std::string& command) {
    std::string line = command;
    for (const auto& [name, binary] :
         {std::pair<std::string, std::string>{"kelvar-dump", KELVAR_DUMP_BINARY},
          {"kelvar", KELVAR_BINARY}}) {
        if (line.rfind(name + " ", 0) == 0) {
            line = "'" + binary + "'" + line.substr(name.size());
            break;
        }
    }
    const std::string shell = "cd '" + directory.string() + "' && COPYRIGHT=MARVEN " + line +
                              " </dev/null >.stdout 2>.stderr";
    RunResult run;
    const int raw = std::system(shell.c_str());
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = read_file(directory / ".stdout");
    run.err = read_file(directory / ".stderr");
    return run;
}

// The diagnostic lines of an error stream, in either form.
std::vector<std::string> diagnostic_lines(const std::string& err) {
    static const std::regex diagnostic(R"(^(\*\*\*\* (ERROR|WARNING) |kelvar [EW]\d{3}: ).*)");
    std::vector<std::string> result;
    for (const std::string& line : split_lines(err)) {
        if (std::regex_match(line, diagnostic)) result.push_back(line);
    }
    return result;
}

bool shows_error(const std::vector<std::string>& diagnostics) {
    for (const std::string& line : diagnostics) {
        if (line.rfind("**** ERROR", 0) == 0 || line.rfind("kelvar E", 0) == 0) return true;
    }
    return false;
}

// A listing as a document shows it: without form feeds and trailing blanks.
std::vector<std::string> listing_lines(const std::string& text) {
    std::string plain;
    for (char c : text) {
        if (c != '\f') plain += c;
    }
    std::vector<std::string> lines;
    for (const std::string& line : split_lines(plain))
        lines.push_back(rstrip(line));
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    return lines;
}

// What one example must give: its diagnostic lines (none when not given) and, when
// given, its listing or its standard output.
struct Expectation {
    std::vector<std::string> diagnostics;
    bool has_listing = false;
    std::vector<std::string> listing;
    bool has_out = false;
    std::string out;
};

void check_run(const RunResult& run, const Expectation& expected, const std::string& what) {
    SCOPED_TRACE(what + "\nstderr:\n" + run.err);
    EXPECT_EQ(diagnostic_lines(run.err), expected.diagnostics);
    EXPECT_EQ(run.status, shows_error(expected.diagnostics) ? 1 : 0);
    if (expected.has_out) {
        EXPECT_EQ(run.out, expected.out);
    }
}

// kelvar-dump has no diagnostic lines: its whole error stream is what the page shows,
// and any message means a failed run.
void check_dump_run(const RunResult& run, const Expectation& expected, const std::string& what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(split_lines(run.err), expected.diagnostics);
    EXPECT_EQ(run.status, expected.diagnostics.empty() ? 0 : 1);
    if (expected.has_out) {
        EXPECT_EQ(run.out, expected.out);
    }
}

// ---- reference.md: fenced blocks "```asm51 [arguments]", "```diagnostics", "```listing"

struct Fence {
    std::string info;
    std::string text;
    int line = 0;
};

std::vector<Fence> fenced_blocks(const std::string& markdown) {
    std::vector<Fence> blocks;
    const std::vector<std::string> lines = split_lines(markdown);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind("```", 0) != 0) continue;
        Fence fence{lines[i].substr(3), "", static_cast<int>(i) + 1};
        for (++i; i < lines.size() && lines[i].rfind("```", 0) != 0; ++i) {
            fence.text += lines[i] + "\n";
        }
        blocks.push_back(fence);
    }
    return blocks;
}

TEST(ReferenceExamples, AssembleAsDocumented) {
    const std::vector<Fence> blocks = fenced_blocks(read_file(REFERENCE));
    const fs::path directory = make_run_directory();
    ASSERT_FALSE(directory.empty());
    int examples = 0;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const std::vector<std::string> info = words(blocks[i].info);
        if (info.empty() || info[0] != "asm51") continue;
        ++examples;
        Expectation expected;
        for (std::size_t j = i + 1; j < blocks.size() && j <= i + 2; ++j) {
            if (blocks[j].info == "diagnostics") {
                expected.diagnostics = split_lines(blocks[j].text);
            } else if (blocks[j].info == "listing") {
                expected.has_listing = true;
                expected.listing = listing_lines(blocks[j].text);
            } else {
                break;
            }
        }
        std::string options;
        std::string controls;
        for (std::size_t w = 1; w < info.size(); ++w) {
            (info[w][0] == '-' ? options : controls) += " '" + info[w] + "'";
        }
        fs::remove(directory / "example.lst");
        write_file(directory / "example.src", blocks[i].text);
        const RunResult run =
            run_command(directory, "kelvar" + options + " example.src" + controls);
        const std::string what = "reference.md line " + std::to_string(blocks[i].line);
        check_run(run, expected, what);
        if (expected.has_listing) {
            SCOPED_TRACE(what);
            EXPECT_EQ(listing_lines(read_file(directory / "example.lst")), expected.listing);
        }
    }
    EXPECT_GT(examples, 5);
    fs::remove_all(directory);
}

// ---- the manual pages: ".\" example ..." comments in front of .EX/.EE blocks

// The text of a roff example block as it is shown.
std::string unescape_roff(const std::string& line) {
    static const std::map<std::string, std::string> named{
        {"aq", "'"}, {"dq", "\""}, {"rs", "\\"}, {"ha", "^"}, {"ti", "~"}};
    std::string result;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '\\' || i + 1 == line.size()) {
            result += line[i];
            continue;
        }
        const char next = line[++i];
        if (next == 'e') {
            result += '\\';
        } else if (next == '-') {
            result += '-';
        } else if (next == '&') {
        } else if (next == '(' && i + 2 < line.size()) {
            const auto found = named.find(line.substr(i + 1, 2));
            result += found == named.end() ? "?" : found->second;
            i += 2;
        } else if (next == 'f' && i + 1 < line.size()) {
            ++i;
        } else {
            result += '\\';
            result += next;
        }
    }
    return result;
}

struct ManualExample {
    std::vector<std::string> marker;  // the words after "example"
    std::string text;
    int line = 0;
};

std::vector<ManualExample> manual_examples(const std::string& roff) {
    std::vector<ManualExample> examples;
    const std::vector<std::string> lines = split_lines(roff);
    const std::string mark = ".\\\" example ";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind(mark, 0) != 0) continue;
        ManualExample example{words(lines[i].substr(mark.size())), "", static_cast<int>(i) + 1};
        while (i < lines.size() && lines[i] != ".EX")
            ++i;
        for (++i; i < lines.size() && lines[i] != ".EE"; ++i) {
            example.text += unescape_roff(lines[i]) + "\n";
        }
        examples.push_back(example);
    }
    return examples;
}

// Writes every file of a manual page's examples, assembles the sources and runs the
// commands in the order of the page; each may be followed by its expected stderr.
void check_manual_examples(const fs::path& page) {
    const std::vector<ManualExample> examples = manual_examples(read_file(page));
    ASSERT_FALSE(examples.empty());
    const fs::path directory = make_run_directory();
    ASSERT_FALSE(directory.empty());
    for (const ManualExample& example : examples) {
        if (example.marker.size() >= 2 && example.marker[0] != "command") {
            write_file(directory / example.marker[1], example.text);
        }
    }
    for (std::size_t i = 0; i < examples.size(); ++i) {
        const std::vector<std::string>& marker = examples[i].marker;
        ASSERT_FALSE(marker.empty());
        Expectation expected;
        for (std::size_t j = i + 1; j < examples.size() && j <= i + 2; ++j) {
            if (examples[j].marker == std::vector<std::string>{"stderr"}) {
                expected.diagnostics = split_lines(examples[j].text);
            } else if (examples[j].marker == std::vector<std::string>{"stdout"}) {
                expected.has_out = true;
                expected.out = examples[j].text;
            } else {
                break;
            }
        }
        const std::string what =
            page.filename().string() + " line " + std::to_string(examples[i].line);
        if (marker[0] == "asm51") {
            ASSERT_GE(marker.size(), 2u) << what;
            std::string options;
            std::string controls;
            for (std::size_t w = 2; w < marker.size(); ++w) {
                (marker[w][0] == '-' ? options : controls) += " '" + marker[w] + "'";
            }
            check_run(run_command(directory, "kelvar" + options + " " + marker[1] + controls),
                      expected, what);
        } else if (marker[0] == "command") {
            for (const std::string& command : split_lines(examples[i].text)) {
                const RunResult run = run_command(directory, command);
                if (command.rfind("kelvar-dump ", 0) == 0) {
                    check_dump_run(run, expected, what + ": " + command);
                } else {
                    check_run(run, expected, what + ": " + command);
                }
            }
        } else {
            EXPECT_TRUE(marker[0] == "file" || marker[0] == "stderr" || marker[0] == "stdout")
                << what;
        }
    }
    fs::remove_all(directory);
}

TEST(ManualPage, ExamplesRunAsShown) {
    check_manual_examples(MANUAL);
}

TEST(ManualPage, DumpExamplesRunAsShown) {
    check_manual_examples(DUMP_MANUAL);
}

// The README's commands that run in build/ ("(cd build && a && b ...)"), on the
// programs under test and the tree's examples, each in a fresh directory: every step
// must succeed, and a fenced block that follows a command is what it prints.
TEST(Readme, BuildDirectoryCommandsRunAsShown) {
    const std::string bin = fs::path(KELVAR_BINARY).parent_path().string() + "/";
    const std::string examples = (SOURCE_DIR / "examples").string() + "/";
    const std::vector<std::string> lines = split_lines(read_file(SOURCE_DIR / "README.md"));
    const std::string opening = "(cd build && ";
    int commands = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        const size_t at = lines[i].find(opening);
        if (lines[i].rfind("    ", 0) != 0 || at == std::string::npos) continue;
        std::string body = lines[i].substr(at + opening.size());
        ASSERT_EQ(body.back(), ')') << lines[i];
        body.pop_back();
        for (const auto& [from, to] :
             {std::pair<std::string, std::string>{"bin/", bin}, {"../examples/", examples}}) {
            for (size_t p = body.find(from); p != std::string::npos;
                 p = body.find(from, p + to.size()))
                body.replace(p, from.size(), to);
        }
        const fs::path directory = make_run_directory();
        ASSERT_FALSE(directory.empty());
        const std::string shell = "cd '" + directory.string() + "' && COPYRIGHT=MARVEN sh -c '" +
                                  body + "' </dev/null >.stdout 2>.stderr";
        const int raw = std::system(shell.c_str());
        EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << lines[i] << "\n"
                                                             << read_file(directory / ".stderr");
        ++commands;
        // The block shown after the command: its lines are the command's last lines.
        size_t j = i + 1;
        while (j < lines.size() && lines[j].rfind("    ", 0) != 0 && lines[j] != "```")
            ++j;
        if (j < lines.size() && lines[j] == "```") {
            std::string shown;
            for (++j; j < lines.size() && lines[j] != "```"; ++j)
                shown += lines[j] + "\n";
            const std::string out = read_file(directory / ".stdout");
            ASSERT_GE(out.size(), shown.size()) << lines[i];
            EXPECT_EQ(out.substr(out.size() - shown.size()), shown) << lines[i];
        }
        fs::remove_all(directory);
    }
    EXPECT_GE(commands, 2);
}

// The reference's walk from source to chip, on copies of the examples it names: every
// command of the programs, inline or on its own line, runs in order and succeeds; the
// HEX shown is blink's, and the linked program's HEX is kelvar-dump's of main.abs.
TEST(ReferenceExamples, SourceToChipRunsAsShown) {
    const std::string text = read_file(REFERENCE);
    const size_t begin = text.find("## From source to chip");
    ASSERT_NE(begin, std::string::npos);
    const std::string chapter = text.substr(begin, text.find("\n## ", begin + 1) - begin);
    const fs::path directory = make_run_directory();
    ASSERT_FALSE(directory.empty());
    for (const char* example :
         {"blink.src", "mp/blinkmac.a51", "mp/delay.inc", "twomod/main.src", "twomod/util.src"})
        fs::copy_file(SOURCE_DIR / "examples" / example, directory / fs::path(example).filename());
    const std::string bin = fs::path(KELVAR_BINARY).parent_path().string() + "/";
    static const std::regex command(R"((?:`|\n    )(kelvar(?:-[a-z]+)? [^`\n]*))");
    std::string last_out;
    int commands = 0;
    for (std::sregex_iterator it(chapter.begin(), chapter.end(), command), end; it != end; ++it) {
        const std::string line = (*it)[1];
        const int status =
            std::system(("cd '" + directory.string() + "' && COPYRIGHT=MARVEN '" + bin +
                         line.substr(0, line.find(' ')) + "'" + line.substr(line.find(' ')) +
                         " </dev/null >.stdout 2>.stderr")
                            .c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << line << "\n"
            << read_file(directory / ".stderr");
        last_out = read_file(directory / ".stdout");
        ++commands;
    }
    EXPECT_EQ(commands, 9);
    // The chapter's first fenced block is blink's HEX; the last command dumps main.abs.
    const size_t open = chapter.find("```\n");
    ASSERT_NE(open, std::string::npos);
    const std::string shown = chapter.substr(open + 4, chapter.find("```", open + 4) - open - 4);
    EXPECT_EQ(read_file(directory / "blink.hex"), shown);
    EXPECT_EQ(last_out, read_file(directory / "main.hex"));
    EXPECT_FALSE(last_out.empty());
    fs::remove_all(directory);
}

// The pages render without a warning (CI needs groff for this check).
TEST(ManualPage, RendersCleanly) {
    if (std::system("command -v groff >/dev/null 2>&1") != 0) GTEST_SKIP() << "groff missing";
    for (const fs::path& page : {MANUAL, DUMP_MANUAL}) {
        const fs::path warnings = fs::temp_directory_path() /
                                  ("kelvar-docs-groff-" + std::to_string(::getpid()) + ".txt");
        const std::string command = "groff -man -Tutf8 -ww '" + page.string() + "' >/dev/null 2>'" +
                                    warnings.string() + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << page;
        EXPECT_EQ(read_file(warnings), "") << page;
        fs::remove(warnings);
    }
}

// Every page of docs/ passes mandoc's checks, its date among them (a package's
// checker reads the date the way mandoc does).
TEST(ManualPage, PassesMandocLint) {
    if (std::system("command -v mandoc >/dev/null 2>&1") != 0) GTEST_SKIP() << "mandoc missing";
    int pages = 0;
    for (const auto& entry : fs::directory_iterator(SOURCE_DIR / "docs")) {
        if (entry.path().extension() != ".1") continue;
        ++pages;
        const fs::path report = fs::temp_directory_path() /
                                ("kelvar-docs-mandoc-" + std::to_string(::getpid()) + ".txt");
        const std::string command =
            "mandoc -Tlint '" + entry.path().string() + "' >'" + report.string() + "' 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << read_file(report);
        fs::remove(report);
    }
    EXPECT_GE(pages, 2);
}

// ---- the tables of the documents against the program's own tables

// "| number | text |" rows of the reference between two headings.
std::map<int, std::string> numbered_rows(const std::string& markdown, const std::string& from,
                                         const std::string& to) {
    const std::size_t start = markdown.find(from);
    const std::size_t end = markdown.find(to, start);
    static const std::regex row(R"(^\| (\d+) \| ([^|]+) \|)");
    std::map<int, std::string> rows;
    std::istringstream in(markdown.substr(start, end - start));
    std::smatch match;
    for (std::string line; std::getline(in, line);) {
        if (std::regex_search(line, match, row)) {
            rows[std::stoi(match[1])] = rstrip(match[2]);
        }
    }
    return rows;
}

std::map<int, std::string> program_table(const char* (*text)(int)) {
    std::map<int, std::string> table;
    for (int number = 0; number < 100; ++number) {
        if (const char* message = text(number)) table[number] = message;
    }
    return table;
}

TEST(ReferenceTables, EveryDiagnosticWithItsText) {
    const std::string reference = read_file(REFERENCE);
    EXPECT_EQ(numbered_rows(reference, "### Errors", "### Warnings"), program_table(error_text));
    EXPECT_EQ(numbered_rows(reference, "### Warnings", "## Listing"), program_table(warning_text));
}

// Each control entry of the manual page: the names of its header line and the class
// sentence that begins its text.
struct ControlItem {
    std::vector<std::string> names;
    std::string classes;
};

std::vector<ControlItem> manual_controls(const std::string& roff) {
    const std::size_t start = roff.find(".PP\nThe controls, long name first:");
    const std::size_t end = roff.find(".SH", start);
    const std::vector<std::string> lines = split_lines(roff.substr(start, end - start));
    static const std::regex name(R"(\b[A-Z][A-Z0-9]+\b)");
    std::vector<ControlItem> items;
    for (std::size_t i = 0; i + 2 < lines.size(); ++i) {
        if (lines[i] != ".TP") continue;
        ControlItem item;
        const std::string header = std::regex_replace(lines[i + 1], std::regex(R"(\\f.)"), "");
        for (std::sregex_iterator it(header.begin() + 3, header.end(), name), last; it != last;
             ++it) {
            item.names.push_back(it->str());
        }
        item.classes = lines[i + 2];
        items.push_back(item);
    }
    return items;
}

TEST(ManualPage, EveryControlWithItsClasses) {
    const std::vector<ControlItem> items = manual_controls(read_file(MANUAL));
    for (int i = 0; i < control_table_size(); ++i) {
        const ControlEntry& entry = control_table_entry(i);
        SCOPED_TRACE(entry.name);
        const ControlItem* item = nullptr;
        for (const ControlItem& candidate : items) {
            for (const std::string& name : candidate.names) {
                if (name == entry.name) item = &candidate;
            }
        }
        ASSERT_NE(item, nullptr) << "no entry in the manual page";
        if ((entry.code & CC_IGNORED) != 0) {
            EXPECT_NE(item->classes.find("ignored"), std::string::npos) << item->classes;
            continue;
        }
        // The class sentence: "Primary, listing, first parse only." and the like.
        std::string sentence = item->classes;
        for (char& c : sentence)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const bool is_class_sentence = std::regex_match(
            sentence,
            std::regex(R"(((primary|command line first|listing|first parse only)(, |\.$))+)"));
        auto has = [&](const char* word) {
            return is_class_sentence && sentence.find(word) != std::string::npos;
        };
        EXPECT_EQ(has("primary"), (entry.code & CC_PRIMARY) != 0) << item->classes;
        EXPECT_EQ(has("command line first"), (entry.code & CC_COMMAND_LINE) != 0) << item->classes;
        EXPECT_EQ(has("listing"), (entry.code & CC_LISTING) != 0) << item->classes;
    }
}

}  // namespace
}  // namespace kelvar
