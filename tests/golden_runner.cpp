// The end-to-end cases. Every folder under GOLDEN_DIR is one run of the assembler in
// a fresh directory, or a sequence of runs of the tool chain's programs that its
// steps file lists: arguments, environment and standard input come from the folder,
// and what the runs printed, returned and wrote is compared with the files under its
// expected/ folder. tests/golden/README.md describes the format.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/run_program.h"

#ifndef GOLDEN_DIR
#error "GOLDEN_DIR must name the folder of the golden cases"
#endif
#ifndef KELVAR_BINARY
#error "KELVAR_BINARY must name the program under test"
#endif
#ifndef KELVAR_DUMP_BINARY
// An empty path stands for a program the build did not supply. A case that needs it then fails
// with a message that says so, in run_step or check_dump, and the other cases still run.
#define KELVAR_DUMP_BINARY ""
#endif
// The programs that are not built yet are looked for where the build puts them.
#ifndef KELVAR_LINK_BINARY
#define KELVAR_LINK_BINARY ""
#endif
#ifndef KELVAR_MP_BINARY
#define KELVAR_MP_BINARY ""
#endif
#ifndef GOLDEN_TIMEOUT_SECONDS
// The limit goes into the request of each single program run, so a case with several steps may
// take longer than this in total.
#define GOLDEN_TIMEOUT_SECONDS 20
#endif

namespace {

namespace fs = std::filesystem;

// Names at the top of a case folder that describe the run instead of being copied
// into it.
const std::set<std::string> CASE_CONTROL_NAMES = {
    "args", "env", "stdin", "expected", "no-listing-check", "steps"};
// Names in expected/ that describe the run instead of naming an output file.
const std::set<std::string> EXPECTED_CONTROL_NAMES = {"stdout", "stderr", "status", "absent"};

// Arguments, environment values and expected texts may hold this mark. CaseRun::substitute puts
// the path of the first run's directory in its place, because that path is new for each case.
constexpr const char* DIR_PLACEHOLDER = "{DIR}";
// An expected file with this suffix is compared with the dumper's output for the file named
// without it: out.obj.dump describes out.obj.
constexpr const char* DUMP_SUFFIX = ".dump";
constexpr const char* NO_LISTING_CONTROL = "NOPRINT";
// This must stay equal to the assembler's entry in PROGRAMS, since check_without_listing compares
// step names with it to choose the runs that get NO_LISTING_CONTROL.
constexpr const char* ASSEMBLER_NAME = "kelvar";
// The limit counts printed rows of the diff, context rows included.
constexpr std::size_t MAX_DIFF_LINES = 60;

// The programs a step may name, and where the build put each.
struct ProgramEntry {
    const char* name;
    // The path is empty when the build gave none for this program; run_step checks for that before
    // it starts anything.
    const char* path;
};
constexpr ProgramEntry PROGRAMS[] = {
    {"kelvar", KELVAR_BINARY},
    {"kelvar-dump", KELVAR_DUMP_BINARY},
    {"kelvar-link", KELVAR_LINK_BINARY},
    {"kelvar-mp", KELVAR_MP_BINARY},
};
// Above this many cells the line diff gives up matching and shows both sides.
constexpr std::size_t MAX_DIFF_CELLS = 4'000'000;

// One case folder, and the name its test carries.
struct GoldenCase {
    // Empty until find_cases has sorted the folders and given out unique names.
    std::string test_name;
    fs::path folder;
};

// GoogleTest finds this function by argument-dependent lookup and uses it to print the parameter
// of a test. It has to stay in the namespace of GoldenCase, or the parameter is printed in a
// generic form instead of as its folder.
void PrintTo(const GoldenCase& golden_case, std::ostream* stream) {
    *stream << golden_case.folder.string();
}

// Test names may hold only letters, digits and underscores.
std::string test_name_of(const std::string& folder_name) {
    std::string name = folder_name;
    for (char& c : name) {
        // The cast is needed because isalnum is undefined for negative values, which a plain char
        // can hold for bytes outside ASCII.
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name.empty() ? "_" : name;
}

// Lists the folders directly under GOLDEN_DIR as cases, in path order and with unique test names.
// The error code keeps a folder that cannot be opened from throwing here; the list is then empty.
std::vector<GoldenCase> find_cases() {
    std::vector<GoldenCase> cases;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(GOLDEN_DIR, error)) {
        if (entry.is_directory()) cases.push_back({"", entry.path()});
    }
    // Directory iteration has no defined order. Sorting first keeps the order of the tests, and
    // the number a clashing name receives below, the same from run to run.
    std::sort(cases.begin(), cases.end(),
              [](const GoldenCase& a, const GoldenCase& b) { return a.folder < b.folder; });
    std::set<std::string> taken;
    for (GoldenCase& golden_case : cases) {
        const std::string base = test_name_of(golden_case.folder.filename().string());
        std::string name = base;
        // Different folders can map to one test name, and GoogleTest refuses duplicates. With
        // folders a-b and a_b, a-b sorts first and takes a_b; a_b then finds the name taken and
        // becomes a_b_2.
        for (int n = 2; !taken.insert(name).second; ++n)
            name = base + "_" + std::to_string(n);
        golden_case.test_name = name;
    }
    return cases;
}

// Gives nullopt when the file cannot be opened and an empty string when it is empty. Callers rely
// on the difference: a missing args file selects the default argument, while an empty one means no
// arguments at all.
std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    if (!stream) return std::nullopt;
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

// The lines of a text, without their line feeds; a final line feed ends the last line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // The loop ends once start reaches the end of the text, so "a" and "a\n" both give one line
    // and an empty text gives none. Empty lines in the middle are kept: "a\n\nb" gives three
    // lines.
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text, so a replacement that itself contains the
    // searched text is not replaced again and the loop ends.
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// One NUL byte makes the content binary. This decides how a difference is shown and also whether
// {DIR} is replaced in an expected file.
bool is_binary(const std::string& bytes) {
    return bytes.find('\0') != std::string::npos;
}

// A line as the diff shows it: control characters and bytes outside ASCII spelled out.
std::string visible(const std::string& line) {
    std::string shown;
    for (const char c : line) {
        // The range test below needs the unsigned value: where char is signed, a byte such as 0xE4
        // would be negative, and the code printed for it would be wrong.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\f') {
            shown += "<FF>";
        } else if (c == '\r') {
            shown += "<CR>";
        } else if (c == '\t') {
            shown += "<TAB>";
        } else if (byte < 0x20 || byte >= 0x7f) {
            char code[8];
            std::snprintf(code, sizeof code, "<%02X>", byte);
            shown += code;
        } else {
            shown += c;
        }
    }
    return shown;
}

// One row of the line diff: a line of both texts, or of one of them.
struct DiffRow {
    char mark;  // ' ' both, '-' expected only, '+' actual only
    // Line numbers start at 1, so 0 is free to mean that the row has no line on that side;
    // line_number prints blanks for it.
    std::size_t expected_line;
    std::size_t actual_line;
    std::string text;
};

// The rows of the difference between two line lists, matched by their longest common
// subsequence (line numbers count from 1).
std::vector<DiffRow> diff_rows(const std::vector<std::string>& expected,
                               const std::vector<std::string>& actual) {
    // Equal lines at the start and end are split off first, which keeps the table below small for
    // long texts with few changes.
    std::size_t head = 0;
    while (head < expected.size() && head < actual.size() && expected[head] == actual[head]) {
        ++head;
    }
    std::size_t tail = 0;
    // The tail may not reach into the head, or a repeated line would be counted twice. For
    // expected {a} and actual {a, a} the head is 1 and the tail stays 0, which leaves n = 0 and m
    // = 1: one added line.
    while (tail < expected.size() - head && tail < actual.size() - head &&
           expected[expected.size() - 1 - tail] == actual[actual.size() - 1 - tail]) {
        ++tail;
    }
    const std::size_t n = expected.size() - head - tail;
    const std::size_t m = actual.size() - head - tail;

    std::vector<DiffRow> rows;
    for (std::size_t i = 0; i < head; ++i)
        rows.push_back({' ', i + 1, i + 1, expected[i]});
    // The table has one row and one column more than the middles. Two middles of 1999 lines need
    // 2000 * 2000 = 4,000,000 cells and are still matched; with one line more on either side they
    // are not.
    if ((n + 1) * (m + 1) > MAX_DIFF_CELLS) {
        // Too large to match: line against line of the same number.
        for (std::size_t k = 0; k < std::max(n, m); ++k) {
            // Both middles begin right after the shared head, so index k has the same line number
            // in both texts.
            const std::size_t line = head + k + 1;
            if (k < n && k < m && expected[head + k] == actual[head + k]) {
                rows.push_back({' ', line, line, expected[head + k]});
                continue;
            }
            if (k < n) rows.push_back({'-', line, 0, expected[head + k]});
            if (k < m) rows.push_back({'+', 0, line, actual[head + k]});
        }
    } else {
        // common[i][j]: the longest common subsequence of the middles from i and j on.
        std::vector<std::vector<uint32_t>> common(n + 1, std::vector<uint32_t>(m + 1, 0));
        // Filled from the end backwards because each cell reads the row below it and the column to
        // its right. The extra last row and column stay 0, the result for an empty remainder.
        for (std::size_t i = n; i-- > 0;) {
            for (std::size_t j = m; j-- > 0;) {
                common[i][j] = expected[head + i] == actual[head + j]
                                   ? common[i + 1][j + 1] + 1
                                   : std::max(common[i + 1][j], common[i][j + 1]);
            }
        }
        std::size_t i = 0;
        std::size_t j = 0;
        // Walks the table from its start and follows the longer remaining match. On a tie the
        // expected line is taken first, so a changed line shows as '-' followed by '+'. For
        // middles {b} and {c}, common[1][0] and common[0][1] are both 0: b is printed as removed,
        // then c as added.
        while (i < n || j < m) {
            if (i < n && j < m && expected[head + i] == actual[head + j]) {
                rows.push_back({' ', head + i + 1, head + j + 1, expected[head + i]});
                ++i;
                // The test j == m must come before the comparison, since common[i][j + 1] lies
                // outside the row there. When i == n, the loop condition guarantees j < m, so the
                // last branch has a line to take.
                ++j;
            } else if (i < n && (j == m || common[i + 1][j] >= common[i][j + 1])) {
                rows.push_back({'-', head + i + 1, 0, expected[head + i]});
                ++i;
            } else {
                rows.push_back({'+', 0, head + j + 1, actual[head + j]});
                ++j;
            }
        }
    }
    for (std::size_t k = tail; k-- > 0;) {
        rows.push_back(
            {' ', expected.size() - k, actual.size() - k, expected[expected.size() - 1 - k]});
    }
    return rows;
}

std::string line_number(std::size_t number) {
    char text[32];
    // Six blanks, the width of "%5zu " for numbers up to 99999, keep the columns aligned.
    if (number == 0) return "      ";
    std::snprintf(text, sizeof text, "%5zu ", number);
    return text;
}

// The differing lines with two lines of context around them.
std::string text_difference(const std::string& expected, const std::string& actual) {
    const std::vector<DiffRow> rows = diff_rows(lines_of(expected), lines_of(actual));
    std::ostringstream out;
    out << "  (expected line, actual line; - expected only, + actual only)\n";
    std::size_t shown = 0;
    std::size_t last_shown = std::string::npos;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        bool near_change = false;
        // Looks at the rows from r - 2 to r + 2 and clips the range at both ends, so a change in
        // row 10 shows rows 8 to 12. Overlapping surroundings merge, since each row is decided
        // once.
        for (std::size_t k = r >= 2 ? r - 2 : 0; k < std::min(rows.size(), r + 3); ++k) {
            near_change = near_change || rows[k].mark != ' ';
        }
        if (!near_change) continue;
        // Tested before a row is printed, so the note appears only if at least one more row was
        // due.
        if (shown == MAX_DIFF_LINES) {
            out << "  ... more differences not shown\n";
            break;
        }
        // A gap is marked only between two printed groups; before the first group last_shown is
        // still npos.
        if (last_shown != std::string::npos && r != last_shown + 1) out << "  ...\n";
        const DiffRow& row = rows[r];
        out << "  " << line_number(row.expected_line) << line_number(row.actual_line) << row.mark
            << " |" << visible(row.text) << "|\n";
        last_shown = r;
        ++shown;
    }
    // lines_of drops the difference between a text with a final newline and one without. For "a"
    // against "a\n" no row is marked, and these notes are the only sign of the difference. An
    // empty text counts as properly ended.
    const auto final_newline = [](const std::string& text) {
        return text.empty() || text.back() == '\n';
    };
    if (!final_newline(expected)) out << "  the expected text does not end with a newline\n";
    if (!final_newline(actual)) out << "  the actual text does not end with a newline\n";
    return out.str();
}

// Prints rows of 16 bytes as offset, hex and ASCII, with last_row included. It stops early at the
// end of the data, so callers may ask for rows beyond it.
std::string hex_rows(const std::string& bytes, std::size_t first_row, std::size_t last_row,
                     std::size_t marked_row) {
    std::ostringstream out;
    for (std::size_t row = first_row; row <= last_row && row * 16 < bytes.size(); ++row) {
        char text[32];
        std::snprintf(text, sizeof text, "%08zx ", row * 16);
        out << (row == marked_row ? "  > " : "    ") << text;
        std::string ascii;
        for (std::size_t k = row * 16; k < row * 16 + 16; ++k) {
            if (k < bytes.size()) {
                const auto byte = static_cast<unsigned char>(bytes[k]);
                std::snprintf(text, sizeof text, " %02x", byte);
                ascii += byte >= 0x20 && byte < 0x7f ? static_cast<char>(byte) : '.';
            } else {
                // A short last row is filled with blanks as wide as a byte, so its ASCII column
                // stays under the others.
                std::snprintf(text, sizeof text, "   ");
            }
            out << text;
        }
        out << "  " << ascii << "\n";
    }
    return out.str();
}

// Shows the surroundings of the first differing byte in both contents. If one content is the
// beginning of the other, the offset is the shorter length. An offset of 0x25 (37) lies in row 2,
// so rows 0 to 4 are printed with row 2 marked.
std::string binary_difference(const std::string& expected, const std::string& actual) {
    std::size_t offset = 0;
    while (offset < expected.size() && offset < actual.size() &&
           expected[offset] == actual[offset]) {
        ++offset;
    }
    const std::size_t row = offset / 16;
    const std::size_t first = row >= 2 ? row - 2 : 0;
    std::ostringstream out;
    char text[64];
    std::snprintf(text, sizeof text, "  first difference at offset 0x%zx (%zu)", offset, offset);
    out << text << "; expected " << expected.size() << " bytes, actual " << actual.size()
        << " bytes\n";
    out << "  expected:\n" << hex_rows(expected, first, row + 2, row);
    out << "  actual:\n" << hex_rows(actual, first, row + 2, row);
    return out.str();
}

// One side with a NUL byte is enough for the hex form, as the line diff would be of little use for
// it.
std::string difference(const std::string& expected, const std::string& actual) {
    return is_binary(expected) || is_binary(actual) ? binary_difference(expected, actual)
                                                    : text_difference(expected, actual);
}

// A directory of the test's own, removed at the end of the test.
class ScratchDirectory {
public:
    // mkdtemp writes the final name into pattern, which is why the string is not const. canonical
    // resolves symbolic links, so {DIR} stands for the real path, the one a program gets from
    // getcwd. If the directory cannot be made, path_ stays empty.
    ScratchDirectory() {
        std::string pattern = (fs::temp_directory_path() / "kelvar-golden-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) path_ = fs::canonical(pattern);
    }
    ~ScratchDirectory() {
        std::error_code error;
        if (!path_.empty()) fs::remove_all(path_, error);
    }
    // A copy would remove the same directory a second time, possibly while the other object still
    // uses it.
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// What one run of a program gave.
using Outcome = kelvar::testsupport::RunOutcome;

// Runs `program` in `directory` with the arguments and environment given; standard
// output and error are caught in files of `scratch`, outside the run's directory.
Outcome run_program(const std::string& program, const std::vector<std::string>& arguments,
                    const std::vector<std::string>& environment, const fs::path& directory,
                    const std::optional<fs::path>& input, const fs::path& scratch) {
    kelvar::testsupport::RunRequest request;
    // The first entry of argv is the program itself; the arguments of the step follow it.
    request.argv.push_back(program);
    request.argv.insert(request.argv.end(), arguments.begin(), arguments.end());
    request.environment = environment;
    request.directory = directory;
    if (input) request.input = *input;
    // Kept out of the run's directory so that files_below does not count the captured output among
    // the files the program wrote.
    request.out_path = scratch / "stdout";
    request.err_path = scratch / "stderr";
    request.timeout_seconds = GOLDEN_TIMEOUT_SECONDS;
    return kelvar::testsupport::run_program(request);
}

// Every file below `root`, as paths relative to it.
std::set<fs::path> files_below(const fs::path& root) {
    std::set<fs::path> files;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (!it->is_directory()) files.insert(fs::relative(it->path(), root));
    }
    return files;
}

// Matches names that begin with "as" and end in ".tmp". The length of at least 6 keeps the two
// parts from overlapping and the subtraction below from wrapping; as.tmp is the shortest match.
bool is_work_file(const fs::path& file) {
    const std::string name = file.filename().string();
    return name.size() >= 6 && name.compare(0, 2, "as") == 0 &&
           name.compare(name.size() - 4, 4, ".tmp") == 0;
}

// The words of a step line: blanks separate them, and single or double quotes hold a
// word with blanks (a quote of the other kind stands for itself inside them).
std::optional<std::vector<std::string>> words_of(const std::string& line) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (true) {
        while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at])))
            ++at;
        if (at == line.size()) return words;
        std::string word;
        // A quoted part joins the characters next to it: a'b c'd becomes the one word ab cd, and
        // '' alone gives an empty word. There is no escape character. A quote without its partner
        // makes the whole line invalid, reported as nullopt.
        while (at < line.size() && !std::isspace(static_cast<unsigned char>(line[at]))) {
            const char c = line[at++];
            if (c != '\'' && c != '"') {
                word += c;
                continue;
            }
            const std::size_t close = line.find(c, at);
            if (close == std::string::npos) return std::nullopt;
            word += line.substr(at, close - at);
            at = close + 1;
        }
        words.push_back(word);
    }
}

// One run of a program: what it is given and the names of its expected files.
struct Step {
    // The member order matters, because steps are built with positional braces in read_settings
    // and read_steps.
    std::string name;        // the program as the case names it
    std::size_t number = 0;  // its line among the steps, from 1; 0 without a steps file
    std::string program;
    std::vector<std::string> arguments;
    // These defaults serve a case without a steps file; read_steps replaces them with numbered
    // names such as 2.stdout.
    std::string stdout_name = "stdout";
    std::string stderr_name = "stderr";
    std::string status_name = "status";
};

// expected/<n>.stdout, <n>.stderr and <n>.status describe step n of a steps file.
bool is_step_control_name(const std::string& name) {
    const std::size_t dot = name.find('.');
    if (dot == 0 || dot == std::string::npos) return false;
    for (std::size_t k = 0; k < dot; ++k) {
        if (!std::isdigit(static_cast<unsigned char>(name[k]))) return false;
    }
    return EXPECTED_CONTROL_NAMES.count(name.substr(dot + 1)) != 0;
}

// One case: its settings, read from the folder, and the checks of its runs.
class CaseRun {
public:
    explicit CaseRun(const fs::path& folder) : folder_(folder) {}

    // Prepares a fresh directory, runs the steps in it one after another, then checks the files
    // left behind. The ASSERT checks end this function at once, as later checks would make no
    // sense; the EXPECT checks let the remaining steps run, so one test can report several
    // differences.
    void run() {
        ScratchDirectory scratch;
        ASSERT_FALSE(scratch.path().empty()) << "cannot make a scratch directory";
        const fs::path directory = scratch.path() / "run";
        // Has to be set before read_settings, which already replaces {DIR} in arguments and
        // environment values.
        dir_text_ = directory.string();
        ASSERT_TRUE(read_settings());
        ASSERT_TRUE(prepare(directory));
        // Taken after the inputs are copied and before the first step, so that objects supplied by
        // the case are not mistaken for objects written by the run.
        const std::set<fs::path> before = files_below(directory);

        // All steps share one directory, so a later step can read what an earlier one wrote. File
        // checks wait until the last step is done.
        for (const Step& step : steps_) {
            const Outcome outcome = run_step(step, {}, directory, scratch.path());
            ASSERT_TRUE(outcome.failure.empty()) << describe_run(step) << outcome.failure;

            // A missing status file means that exit status 0 is expected; likewise a missing
            // stdout or stderr file means that no output is expected.
            std::istringstream status_text(
                read_file(folder_ / "expected" / step.status_name).value_or("0"));
            int expected_status = -1;
            status_text >> expected_status;
            EXPECT_EQ(outcome.status, expected_status) << describe_run(step) << "exit status";
            compare_text(step, "standard output", expected_text(step.stdout_name), outcome.out);
            compare_text(step, "standard error", expected_text(step.stderr_name), outcome.err);
        }

        std::vector<fs::path> objects;
        for (const fs::path& file : files_below(directory)) {
            if (before.count(file) == 0 && file.extension() == ".obj") objects.push_back(file);
        }
        check_expected_files(directory);
        check_absent(directory);
        check_work_files(directory, "");
        // The second pass is worth its time only if the first wrote new objects, and a case can
        // opt out with a no-listing-check file.
        if (!objects.empty() && !fs::exists(folder_ / "no-listing-check")) {
            check_without_listing(directory, objects);
        }
    }

private:
    std::string substitute(const std::string& text) const {
        return replace_all(text, DIR_PLACEHOLDER, dir_text_);
    }

    std::string expected_text(const std::string& name) const {
        return substitute(read_file(folder_ / "expected" / name).value_or(""));
    }

    // What the failures of a step begin with: the case, and the step's command.
    std::string describe_run(const Step& step) const {
        std::string text = "case " + folder_.string() + ", run as: " + step.program;
        for (const std::string& argument : step.arguments)
            text += " '" + argument + "'";
        if (step.number != 0) text += " (step " + std::to_string(step.number) + ")";
        return text + "\n";
    }

    std::string describe_case() const {
        // With several steps a file cannot be blamed on one command, so only the case is named.
        if (steps_.size() == 1) return describe_run(steps_.front());
        return "case " + folder_.string() + "\n";
    }

    bool read_settings() {
        if (fs::exists(folder_ / "steps")) {
            steps_file_ = true;
            if (!read_steps()) return false;
        } else {
            // Without a steps file the case is one assembler run. Number 0 keeps the step number
            // out of the messages.
            Step step{ASSEMBLER_NAME, 0, KELVAR_BINARY, {}};
            if (const auto args = read_file(folder_ / "args")) {
                // Each line is one whole argument, without any splitting or quoting, so blanks
                // inside it are kept.
                for (const std::string& line : lines_of(*args))
                    step.arguments.push_back(substitute(line));
            } else {
                step.arguments = {"test.src"};
            }
            steps_.push_back(step);
        }

        // The environment is built from scratch: two fixed values, five variables passed on from
        // the test's own process if set, then the env file of the case. The map keeps one value
        // for each name, so a later line overrides an earlier one.
        std::map<std::string, std::string> variables;
        variables["LANG"] = "C";
        variables["COPYRIGHT"] = "MARVEN";
        // The sanitizer settings of the build reach the program under test as well.
        for (const char* name : {"PATH", "HOME", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
            if (const char* value = std::getenv(name)) variables[name] = value;
        }
        if (const auto env = read_file(folder_ / "env")) {
            for (const std::string& line : lines_of(*env)) {
                if (line.empty()) continue;
                // A line such as -HOME removes the variable, which is different from HOME= with an
                // empty value.
                if (line[0] == '-') {
                    variables.erase(line.substr(1));
                    continue;
                }
                const std::size_t equals = line.find('=');
                if (equals == std::string::npos || equals == 0) {
                    ADD_FAILURE() << folder_ / "env"
                                  << ": not NAME=VALUE or -NAME: " << line;
                    return false;
                }
                // Only the first equals sign separates, so A=B=C gives A the value B=C.
                variables[line.substr(0, equals)] = substitute(line.substr(equals + 1));
            }
        }
        for (const auto& [name, value] : variables)
            environment_.push_back(name + "=" + value);

        if (fs::exists(folder_ / "stdin")) input_ = folder_ / "stdin";
        return true;
    }

    // The steps file: one command a line, numbered from 1; blank lines and lines whose
    // first character is # are not steps.
    bool read_steps() {
        const fs::path steps_path = folder_ / "steps";
        // Such an args file would never be read, so it is rejected rather than silently ignored.
        // The same holds for the unnumbered files below, which no step would be compared with.
        if (fs::exists(folder_ / "args")) {
            ADD_FAILURE() << folder_ << ": a case with a steps file gives the arguments there, "
                          << "not in args";
            return false;
        }
        for (const char* name : {"stdout", "stderr", "status"}) {
            if (fs::exists(folder_ / "expected" / name)) {
                ADD_FAILURE() << folder_ << ": a case with a steps file expects expected/<n>."
                              << name << " for step n, not expected/" << name;
                return false;
            }
        }
        const std::string text = read_file(steps_path).value_or("");
        std::size_t line_number = 0;
        for (const std::string& line : lines_of(text)) {
            ++line_number;
            const std::size_t first = line.find_first_not_of(" \t");
            if (first == std::string::npos || line[first] == '#') continue;
            const auto words = words_of(line);
            if (!words) {
                ADD_FAILURE() << steps_path << ":" << line_number << ": a quote is not closed";
                return false;
            }
            const std::string& name = words->front();
            const ProgramEntry* entry = nullptr;
            for (const ProgramEntry& program : PROGRAMS) {
                if (name == program.name) entry = &program;
            }
            if (entry == nullptr) {
                ADD_FAILURE() << steps_path << ":" << line_number << ": \"" << name
                              << "\" is none of the programs a step may run (kelvar, "
                                 "kelvar-dump, kelvar-link, kelvar-mp)";
                return false;
            }
            const std::size_t number = steps_.size() + 1;
            const std::string n = std::to_string(number);
            Step step{name, number, entry->path, {}, n + ".stdout", n + ".stderr", n + ".status"};
            // {DIR} is replaced after the line was split, so a directory path with blanks or
            // quotes in it still stays within one argument.
            for (std::size_t k = 1; k < words->size(); ++k)
                step.arguments.push_back(substitute((*words)[k]));
            steps_.push_back(step);
        }
        if (steps_.empty()) {
            ADD_FAILURE() << steps_path << ": no step";
            return false;
        }
        return true;
    }

    // Runs a step with `extra` arguments after its own; a program that the build has
    // not made is a failure that says so.
    Outcome run_step(const Step& step, const std::vector<std::string>& extra,
                     const fs::path& directory, const fs::path& scratch) const {
        // The result carries only a failure text; the callers' ASSERT on that field turns it into
        // a test failure that names the program.
        if (step.program.empty() || !fs::exists(step.program)) {
            Outcome outcome;
            outcome.failure = "the program " + step.name + " is not built" +
                              (step.program.empty() ? "" : " (no file " + step.program + ")");
            return outcome;
        }
        std::vector<std::string> arguments = step.arguments;
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return run_program(step.program, arguments, environment_, directory, input_, scratch);
    }

    // A fresh run directory holding the case's input files.
    bool prepare(const fs::path& directory) {
        std::error_code error;
        fs::create_directory(directory, error);
        for (const fs::directory_entry& entry : fs::directory_iterator(folder_, error)) {
            // Only the top level is filtered. A file named env or args inside a subfolder is an
            // ordinary input and is copied with its folder.
            if (CASE_CONTROL_NAMES.count(entry.path().filename().string()) != 0) continue;
            fs::copy(entry.path(), directory / entry.path().filename(), fs::copy_options::recursive,
                     error);
            if (error) break;
        }
        if (error) ADD_FAILURE() << "cannot prepare " << directory << ": " << error.message();
        return !error;
    }

    void compare_text(const Step& step, const std::string& what, const std::string& expected,
                      const std::string& actual) {
        if (expected == actual) return;
        ADD_FAILURE() << describe_run(step) << what << " differs:\n"
                      << difference(expected, actual);
    }

    // For differences in files, which belong to the case as a whole and not to one step.
    void compare_text(const std::string& what, const std::string& expected,
                      const std::string& actual) {
        if (expected == actual) return;
        ADD_FAILURE() << describe_case() << what << " differs:\n" << difference(expected, actual);
    }

    void check_expected_files(const fs::path& directory) {
        const fs::path expected_folder = folder_ / "expected";
        if (!fs::is_directory(expected_folder)) return;
        for (const fs::path& file : files_below(expected_folder)) {
            // The paths are relative to expected/, so this skips only the top-level control files;
            // sub/stdout is still compared as an output file.
            if (EXPECTED_CONTROL_NAMES.count(file.string()) != 0) continue;
            // Without a steps file, a name such as 1.stdout is an ordinary output file and is
            // compared like the others.
            if (steps_file_ && is_step_control_name(file.string())) continue;
            const std::string expected_bytes = read_file(expected_folder / file).value_or("");
            // Binary content is compared byte for byte, so {DIR} is not replaced in it.
            const std::string expected =
                is_binary(expected_bytes) ? expected_bytes : substitute(expected_bytes);
            if (file.extension() == DUMP_SUFFIX) {
                // Removes only the last extension: out.obj.dump becomes out.obj, the file that is
                // dumped.
                check_dump(directory, fs::path(file).replace_extension(), expected);
                continue;
            }
            const auto actual = read_file(directory / file);
            if (!actual) {
                ADD_FAILURE() << describe_case() << "the run wrote no file " << file;
                continue;
            }
            compare_text("file " + file.string(), expected, *actual);
        }
    }

    void check_dump(const fs::path& directory, const fs::path& file, const std::string& expected) {
        if (!fs::exists(directory / file)) {
            ADD_FAILURE() << describe_case() << "the run wrote no file " << file << " to dump";
            return;
        }
        if (std::string(KELVAR_DUMP_BINARY).empty()) {
            ADD_FAILURE() << "no object dumper was given (KELVAR_DUMP_BINARY)";
            return;
        }
        ScratchDirectory scratch;
        // The dumper runs in the run's directory with a relative name, so the scratch path is not
        // passed to it as an argument. It gets the case's environment but not its stdin file.
        const Outcome dump = run_program(KELVAR_DUMP_BINARY, {file.string()}, environment_,
                                         directory, std::nullopt, scratch.path());
        if (!dump.failure.empty() || dump.status != 0) {
            ADD_FAILURE() << describe_case() << "dumping " << file << " failed: " << dump.failure
                          << " status " << dump.status << "\n"
                          << dump.err;
            return;
        }
        compare_text("dump of " + file.string(), expected, dump.out);
    }

    void check_absent(const fs::path& directory) {
        const auto absent = read_file(folder_ / "expected" / "absent");
        if (!absent) return;
        for (const std::string& name : lines_of(*absent)) {
            std::error_code error;
            // symlink_status does not follow links, so a dangling symbolic link counts as left
            // behind too.
            if (!name.empty() && fs::exists(fs::symlink_status(directory / name, error))) {
                ADD_FAILURE() << describe_case() << "the run left \"" << name
                              << "\", which must not exist";
            }
        }
    }

    // The text in which is inserted into the message and tells the two passes apart: empty for the
    // first, " with NOPRINT" for the second.
    void check_work_files(const fs::path& directory, const std::string& which) {
        for (const fs::path& file : files_below(directory)) {
            if (is_work_file(file)) {
                ADD_FAILURE() << describe_case() << "the run" << which << " left the work file "
                              << file;
            }
        }
    }

    // A listing must never change the object: the runs again, each run of the
    // assembler without a listing, must write the same object files.
    void check_without_listing(const fs::path& first_directory,
                               const std::vector<fs::path>& objects) {
        ScratchDirectory scratch;
        ASSERT_FALSE(scratch.path().empty()) << "cannot make a scratch directory";
        const fs::path directory = scratch.path() / "run";
        ASSERT_TRUE(prepare(directory));
        const std::vector<std::string> no_listing{NO_LISTING_CONTROL};
        // All steps are repeated in order, since a later program may need the files of an earlier
        // one; only the assembler gets the extra control. Exit status and printed text are not
        // compared in this pass.
        for (const Step& step : steps_) {
            const bool assembler = step.name == ASSEMBLER_NAME;
            const Outcome outcome =
                run_step(step, assembler ? no_listing : std::vector<std::string>{}, directory,
                         scratch.path());
            ASSERT_TRUE(outcome.failure.empty()) << describe_run(step) << "the run with "
                                                 << NO_LISTING_CONTROL << ": " << outcome.failure;
        }
        check_work_files(directory, " with " + std::string(NO_LISTING_CONTROL));
        for (const fs::path& object : objects) {
            // The first run's directory still exists here, because its ScratchDirectory belongs to
            // run(), which has not returned yet.
            const std::string listed = read_file(first_directory / object).value_or("");
            const auto unlisted = read_file(directory / object);
            if (!unlisted) {
                ADD_FAILURE() << describe_case() << "the run with " << NO_LISTING_CONTROL
                              << " wrote no " << object;
            } else if (*unlisted != listed) {
                // Calls the hex form directly, so objects are shown as bytes even if neither of
                // them holds a NUL.
                ADD_FAILURE() << describe_case() << object << " differs when " << NO_LISTING_CONTROL
                              << " is added (expected: with a listing):\n"
                              << binary_difference(listed, *unlisted);
            }
        }
    }

    fs::path folder_;
    std::string dir_text_;
    bool steps_file_ = false;
    std::vector<Step> steps_;
    // Entries of the form NAME=value, in the order of their names; used for the steps and for the
    // dumper.
    std::vector<std::string> environment_;
    // Unset when the case has no stdin file. Otherwise every step is given this same file as its
    // input.
    std::optional<fs::path> input_;
};

class Golden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(Golden, Run) {
    CaseRun(GetParam().folder).run();
}

// The empty prefix leaves test names of the form Golden.Run/name, with the name that find_cases
// made unique and valid for GoogleTest.
INSTANTIATE_TEST_SUITE_P(, Golden, ::testing::ValuesIn(find_cases()),
                         [](const ::testing::TestParamInfo<GoldenCase>& info) {
                             return info.param.test_name;
                         });
// Without this, GoogleTest reports a failure when find_cases returns no case.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Golden);

}  // namespace
