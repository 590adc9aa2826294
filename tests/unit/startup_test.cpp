// The start-up step, the version texts, and the location of the program's directory.
#include "driver/startup.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/platform.h"
#include "core/program_location.h"
#include "core/version.h"
#include "driver/command_line.h"

namespace kelvar {
namespace {

using Arguments = std::vector<std::string>;

const std::string TITLE = "MARVEN 8051 assembler";

// The version text as the banner shows it after the 32-column title field.
std::string version_of_banner() {
    // The banner is 32 title columns, the version and a newline, so 33 characters are not version
    // text: a 60-character banner yields 27. A banner with no version gives an empty string, which
    // the caller's size check then reports.
    const std::string banner = banner_line();
    return banner.size() > 33 ? banner.substr(32, banner.size() - 33) : "";
}

TEST(VersionTexts, BannerAndListingLine) {
    const std::string banner = banner_line();
    // The title has 21 characters, and 11 blanks fill it up to column 32.
    EXPECT_EQ(banner.substr(0, 32), TITLE + std::string(11, ' '));
    const std::string version = version_of_banner();
    // This must be fatal: the build suffix is 10 characters long, and with a shorter version the
    // unsigned subtraction below would wrap and make substr throw.
    ASSERT_GE(version.size(), 10u);
    EXPECT_EQ(version.front(), 'v');
    EXPECT_NE(version.find('r'), std::string::npos);
    EXPECT_EQ(version.substr(version.size() - 10), " Build 064");
    EXPECT_EQ(banner.back(), '\n');

    const std::string listing = listing_version_line();
    EXPECT_EQ(listing, TITLE + " " + version + "\n");
    // The limit of 78 counts the newline, which leaves 77 visible characters.
    EXPECT_LE(listing.size(), 78u);
}

// Results are written with backslashes whichever separator the inputs use. Each ".." followed by a
// separator removes one component, so "C:\tools\bin\" with "../include/" loses "bin". The text
// after the last separator is taken as a name, which is why a bare ".." at the end stays.
TEST(JoinPath, ResolvesComponentsAgainstTheDirectory) {
    struct Row {
        const char* directory;
        std::string relative;
        const char* expected;
    };
    const Row rows[] = {
        {"C:\\tools\\bin\\", "../include/", "C:\\tools\\include\\"},
        {"", "../include/", "..\\include\\"},
        {"\\\\srv\\share\\bin\\", "../include/", "\\\\srv\\share\\include\\"},
        {"C:\\tools\\bin", "../include/", "C:\\tools\\include\\"},
        {"/usr/local/bin/", "../include/", "\\usr\\local\\include\\"},
        {"C:\\a\\", "../b/reg52.sfr", "C:\\b\\reg52.sfr"},
        {"a\\", "./b/./c", "a\\b\\c"},
        {"a\\", "../x/", "x\\"},
        {"a\\", "..", "a\\.."},
        // ".." stays where there is nothing to leave.
        {"C:\\", "../x", "C:\\..\\x"},
        {"..\\", "../x/", "..\\..\\x\\"},
        {".\\", "../include/", "..\\include\\"},
        // An empty component is dropped before the ".." applies.
        {"a\\b\\\\", "../c", "a\\c"},
        {"C:\\x\\y\\", "..\\..\\..\\z", "C:\\..\\z"},
        // A prefix or a root in the relative path replaces the directory.
        {"C:\\x\\", "D:y\\z", "D:y\\z"},
        {"C:\\x\\", "\\abs\\f", "C:\\abs\\f"},
        {"\\\\srv\\share\\", "/abs", "\\\\srv\\abs"},
        {"C:\\x\\", "\\\\other\\s\\f", "\\\\other\\s\\f"},
        // Degenerate texts.
        {"", "", ""},
        {":", "../x", "x"},
        {"\\\\", "../x", "\\\\..\\x"},
        {"C:", "", "C:"},
        {"x", "\\\\", "\\\\"},
        {"/", "../../", "\\..\\..\\"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.directory) + " + " + row.relative);
        EXPECT_EQ(join_path(row.directory, row.relative), row.expected);
    }
}

// The 5000 directories are cancelled by exactly 5000 steps up, which leaves the root. One more
// step has nothing to remove and stays in the result. The directory text is 20003 characters long,
// so a fixed path buffer of ordinary size would not hold it.
TEST(JoinPath, LongPaths) {
    std::string directory = "C:\\";
    std::string up;
    for (int i = 0; i < 5000; ++i) {
        directory += "dir\\";
        up += "../";
    }
    EXPECT_EQ(join_path(directory, up + "f"), "C:\\f");
    EXPECT_EQ(join_path(directory, up + "../f"), "C:\\..\\f");
}

// A file system of a few names for the Windows conventions; every name asked for is
// noted in order.
std::set<std::string> fake_files;
// Grows with every probe and is shared between tests, so a test that checks it has to clear it
// first.
std::vector<std::string> asked;

bool fake_exists(const std::string& path) {
    asked.push_back(path);
    return fake_files.count(path) != 0;
}

// Replaces just the existence check; separators, suffix and the other rules remain those of
// windows_conventions.
PathConventions fake_windows() {
    PathConventions conventions = windows_conventions();
    conventions.exists = fake_exists;
    return conventions;
}

TEST(FindProgramDirectory, TriesTheCurrentDirectoryThenEveryPathElement) {
    fake_files.clear();
    asked.clear();
    EXPECT_EQ(find_program_directory("kelvar", "kelvar", std::nullopt,
                                     std::string("C:\\x;;D:\\bin\\;E:;F:/tools"), fake_windows()),
              "");
    // The current directory is probed first, and the empty element between the two semicolons
    // probes it again. A backslash is added after "C:\x" and "F:/tools", but not after "D:\bin\"
    // or "E:", which already end in a separator or a colon. No probe succeeds, so the result is
    // empty.
    EXPECT_EQ(asked, (std::vector<std::string>{"kelvar.exe", "C:\\x\\kelvar.exe", "kelvar.exe",
                                               "D:\\bin\\kelvar.exe", "E:kelvar.exe",
                                               "F:/tools\\kelvar.exe"}));
}

TEST(FindProgramDirectory, TakesTheDirectoryOfTheFirstCandidateFound) {
    struct Row {
        const char* what;
        std::string argument0;
        std::optional<std::string> path;
        // The names that exist for this row, spelled exactly as the search asks for them: "D:/bin"
        // is probed as "D:/bin\kelvar.exe", and the slash is converted in the result alone.
        std::set<std::string> files;
        std::optional<std::string> relative;
        const char* expected;
    };
    // Rows whose argument 0 holds a directory or a colon list no files, yet still give a
    // directory, because the name is not looked up. A program found in the current directory has
    // an empty directory, so joining "../include/" gives "..\include\", the same text as when
    // nothing is found.
    const Row rows[] = {
        {"a name with a directory is not searched",
         "C:\\tools\\bin\\kelvar.exe",
         std::nullopt,
         {},
         "../include/",
         "C:\\tools\\include\\"},
        {"slashes become backslashes",
         "C:/tools/bin/kelvar",
         std::nullopt,
         {},
         std::nullopt,
         "C:\\tools\\bin\\"},
        {"a drive alone", "C:kelvar", std::nullopt, {}, std::nullopt, "C:"},
        {"a network name",
         "\\\\srv\\share\\bin\\kelvar",
         std::nullopt,
         {},
         "../include/",
         "\\\\srv\\share\\include\\"},
        {"found through PATH",
         "kelvar",
         std::string("C:\\x;D:\\bin"),
         {"D:\\bin\\kelvar.exe"},
         "../include/",
         "D:\\include\\"},
        {"a PATH element written with slashes",
         "kelvar",
         std::string("D:/bin"),
         {"D:/bin\\kelvar.exe"},
         std::nullopt,
         "D:\\bin\\"},
        {"the current directory comes first",
         "kelvar",
         std::string("D:\\bin"),
         {"kelvar.exe", "D:\\bin\\kelvar.exe"},
         "../include/",
         "..\\include\\"},
        {"a name with a dot gets no suffix",
         "kelvar.com",
         std::string("D:\\bin"),
         {"D:\\bin\\kelvar.com"},
         std::nullopt,
         "D:\\bin\\"},
        {"an empty argument 0 searches the program name",
         "",
         std::string("D:\\bin"),
         {"D:\\bin\\kelvar.exe"},
         std::nullopt,
         "D:\\bin\\"},
        {"nothing found", "kelvar", std::string("D:\\bin"), {}, "../include/", "..\\include\\"},
        {"an unset PATH", "kelvar", std::nullopt, {}, std::nullopt, ""},
        {"a lone colon", ":", std::nullopt, {}, "../include/", "include\\"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fake_files = row.files;
        EXPECT_EQ(
            find_program_directory(row.argument0, "kelvar", row.relative, row.path, fake_windows()),
            row.expected);
    }
    fake_files.clear();
    asked.clear();
    // With both names empty there is nothing to look for, so even a set PATH must cause no probe.
    EXPECT_EQ(find_program_directory("", "", std::nullopt, std::string("D:\\bin"), fake_windows()),
              "");
    EXPECT_TRUE(asked.empty());
}

// A directory tree for the native conventions.
class NativeProgramDirectory : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array is needed because mkdtemp replaces the six X characters in place.
        char pattern[] = "/tmp/kelvar-startup-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        for (const char* sub : {"/plain", "/bin", "/include"}) {
            std::filesystem::create_directory(root_ + sub);
        }
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    void make_file(const std::string& name, bool executable) {
        // The temporary stream is closed at the end of the statement, so the file exists before
        // its mode is changed.
        std::ofstream(root_ + name) << "#!/bin/sh\n";
        // Setting the mode explicitly makes the executable bits independent of the umask.
        chmod((root_ + name).c_str(), executable ? 0755 : 0644);
    }

    std::string root_;
};

TEST_F(NativeProgramDirectory, FindsTheProgramOnPath) {
    make_file("/plain/kelvar-probe", false);  // not a program: passed over
    make_file("/bin/kelvar-probe", true);
    // Native path elements are separated by colons, and the first one names a directory that does
    // not exist, which must not end the search.
    const std::string path = root_ + "/nowhere:" + root_ + "/plain:" + root_ + "/bin";
    const std::string found =
        find_program_directory("kelvar-probe", "kelvar", "../include/", path, native_conventions());
    // Joined paths carry backslashes, so the result is turned into native form before it is
    // compared.
    EXPECT_EQ(native_path(found), root_ + "/include/");
    EXPECT_EQ(
        native_path(find_program_directory(root_ + "/bin/kelvar-probe", "kelvar", "../include/",
                                           std::nullopt, native_conventions())),
        root_ + "/include/");
}

TEST_F(NativeProgramDirectory, FallsBackToTheRunningExecutable) {
    const std::optional<std::string> own = executable_directory();
    // Fatal, because the value is dereferenced below.
    ASSERT_TRUE(own.has_value());
    EXPECT_EQ(native_path(find_program_directory("kelvar-no-such-program", "kelvar", std::nullopt,
                                                 root_, native_conventions())),
              *own);
}

// The standard streams and COPYRIGHT around one start_up call.
struct StartUpRun {
    // What start_up returned: false when the arguments only asked for a version or for help.
    bool goes_on;
    std::string out;
    std::string err;
};

StartUpRun run_start_up(Arguments arguments, const char* copyright) {
    if (copyright != nullptr) {
        setenv("COPYRIGHT", copyright, 1);
    } else {
        unsetenv("COPYRIGHT");
    }
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const bool goes_on = start_up(arguments);
    // Pushes buffered output into the capture before it is read.
    std::fflush(stdout);
    StartUpRun run{goes_on, ::testing::internal::GetCapturedStdout(),
                   ::testing::internal::GetCapturedStderr()};
    unsetenv("COPYRIGHT");
    return run;
}

// Captures standard output itself, and only one such capture may be active at a time, so call it
// after run_start_up has returned.
std::string usage_text() {
    ::testing::internal::CaptureStdout();
    write_usage(stdout);
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}

TEST(StartUp, BannerVersionAndUsage) {
    const std::string banner = banner_line();
    struct Row {
        Arguments arguments;
        const char* copyright;
        bool goes_on;
        bool banner;
        bool usage;
        bool package_version = false;
    };
    const Row rows[] = {
        {{"kelvar", "prog.src"}, "MARVEN", true, false, false},
        {{"kelvar", "prog.src"}, nullptr, true, true, false},
        {{"kelvar", "prog.src"}, "marven", true, true, false},
        {{"kelvar", "prog.src"}, "MARVEN ", true, true, false},
        {{"kelvar"}, nullptr, true, true, false},
        {{"kelvar", "prog.src", "-V"}, "MARVEN", false, true, false},
        {{"kelvar", "-?", "prog.src"}, "MARVEN", false, true, true},
        {{"kelvar", "-V", "-?"}, nullptr, false, true, true},
        // Only the exact texts after argument 0 count.
        {{"kelvar", "-v", "-V1", "-??"}, "MARVEN", true, false, false},
        {{"-V", "prog.src"}, "MARVEN", true, false, false},
        // --help is -?; --version answers on standard output alone, banner or not.
        {{"kelvar", "--help"}, "MARVEN", false, true, true},
        {{"kelvar", "prog.src", "--version"}, nullptr, false, false, false, true},
        {{"kelvar", "--version", "-V"}, "MARVEN", false, true, false, true},
        {{"kelvar", "--version", "--help"}, nullptr, false, true, true, true},
        {{"kelvar", "--Version", "-help", "--help=1"}, "MARVEN", true, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.arguments));
        const StartUpRun run = run_start_up(row.arguments, row.copyright);
        EXPECT_EQ(run.goes_on, row.goes_on);
        EXPECT_EQ(run.err, row.banner ? banner : "");
        // The package version comes before the usage text when both are requested, and the banner
        // goes to standard error alone.
        EXPECT_EQ(run.out, std::string(row.package_version ? "kelvar 1.0\n" : "") +
                               (row.usage ? usage_text() : ""));
    }
}

TEST(StartUp, SeesTheArgumentsOfCommandFiles) {
    char name[] = "/tmp/kelvar-startup-opts-XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    // The stream takes over the descriptor, so the fclose below releases both and writes the text
    // out before start_up reads the file.
    FILE* file = fdopen(fd, "w");
    std::fputs("prog.src\n-V\n", file);
    std::fclose(file);
    Arguments arguments{"kelvar", std::string("-f") + name};
    ::testing::internal::CaptureStderr();
    // With the banner suppressed by the variable, its appearance proves that the -V inside the
    // command file was seen.
    setenv("COPYRIGHT", "MARVEN", 1);
    EXPECT_FALSE(start_up(arguments));
    unsetenv("COPYRIGHT");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), banner_line());
    // The file's contents take the place of the -f argument in the caller's vector, so two
    // elements become three.
    EXPECT_EQ(arguments, (Arguments{"kelvar", "prog.src", "-V"}));
    std::remove(name);
}

}  // namespace
}  // namespace kelvar
