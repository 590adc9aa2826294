// The object format counts records in 16 bits: a module with more records than
// that is refused with a message and status 1 instead of being written with counts
// that do not match its sections.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/unit/test_files.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int status;
    std::string diagnostics;
};

// Assembles `lines` ?LINE statements, each of which writes one symbol record.
Outcome assemble_line_records(const fs::path& directory, int lines,
                              const std::string& control = "NOPRINT") {
    fs::create_directories(directory);
    std::string source;
    for (int i = 0; i < lines; ++i)
        source += "\t?LINE\n";
    source += "\tEND\n";
    kelvar::test::write_file(directory / "test.src", source);
    const std::string command = "cd '" + directory.string() +
                                "' && COPYRIGHT=MARVEN '" KELVAR_BINARY
                                "' test.src 'DEBUGINFO(20H)' " +
                                control + " 2>errors";
    const int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, kelvar::test::read_file(directory / "errors")};
}

TEST(ObjectLimits, ModuleWithMoreThan65535SymbolRecordsIsRefused) {
    const fs::path directory =
        fs::temp_directory_path() / ("kelvar-limits-" + std::to_string(::getpid()));
    fs::remove_all(directory);

    // 65530 line records, the module record, two extent records and the segment
    // record: 65534 in all, written.
    const Outcome fits = assemble_line_records(directory / "fits", 65530);
    EXPECT_EQ(fits.status, 0) << fits.diagnostics;
    EXPECT_EQ(fits.diagnostics, "");
    EXPECT_TRUE(fs::exists(directory / "fits" / "test.obj"));

    const Outcome over = assemble_line_records(directory / "over", 65600);
    EXPECT_EQ(over.status, 1);
    EXPECT_NE(over.diagnostics.find("too many symbol records for an object file (65604) (fatal)"),
              std::string::npos)
        << over.diagnostics;
    EXPECT_FALSE(fs::exists(directory / "over" / "test.obj"));

    // Without an object file nothing is cut: the run makes every pass and succeeds.
    const Outcome counted = assemble_line_records(directory / "counted", 65600, "NOOBJECT");
    EXPECT_EQ(counted.status, 0) << counted.diagnostics;
    EXPECT_EQ(counted.diagnostics, "");
    fs::remove_all(directory);
}

}  // namespace
