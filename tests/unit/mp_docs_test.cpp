// kelvar-mp's documentation against the program: the reference lists every message
// with its text, and the manual page renders without a warning.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "preprocessor/mp_diagnostics.h"
#include "tests/unit/test_files.h"

namespace kelvar::mp {
namespace {

// Holds the reference's message table against message_text, and runs groff over the manual page.
// Both tests find the documents through SOURCE_DIR, which the build supplies as a macro.
const std::filesystem::path SOURCE_DIR = KELVAR_SOURCE_DIR;

TEST(MpDocs, ReferenceListsEveryMessage) {
    const std::string reference = test::read_file(SOURCE_DIR / "docs" / "reference.md");
    // Rows before this heading are ignored, but reading goes on to the end of the file, so a later
    // table row of the same shape would count too.
    const std::size_t start = reference.find("### Diagnostics of kelvar-mp");
    ASSERT_NE(start, std::string::npos);
    std::map<int, std::string> documented, program;
    static const std::regex row(R"(^\| (\d+) \| (.+) \|$)");
    std::istringstream in(reference.substr(start));
    std::smatch match;
    for (std::string line; std::getline(in, line);)
        if (std::regex_match(line, match, row)) documented[std::stoi(match[1])] = match[2];
    // Numbers without a text are left out, so comparing the maps catches missing, extra and
    // differing rows alike.
    for (int number = 100; number < 200; ++number)
        if (const char* text = message_text(number)) program[number] = text;
    EXPECT_EQ(documented, program);
}

TEST(MpDocs, ManualPageRendersCleanly) {
    if (std::system("command -v groff >/dev/null 2>&1") != 0) GTEST_SKIP() << "groff missing";
    // The process id keeps concurrent runs from sharing a file.
    const std::filesystem::path warnings =
        std::filesystem::temp_directory_path() / ("kelvar-mp-groff-" + std::to_string(getpid()));
    const std::string command = "groff -man -Tutf8 -ww '" +
                                (SOURCE_DIR / "docs" / "kelvar-mp.1").string() +
                                "' >/dev/null 2>'" + warnings.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    // Warnings need not change groff's exit status, so its error output must be empty as well.
    EXPECT_EQ(test::read_file(warnings), "");
    std::filesystem::remove(warnings);
}

}  // namespace
}  // namespace kelvar::mp
