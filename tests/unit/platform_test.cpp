// The platform layer: existence tests, path conversion, the executable's directory,
// the environment and the clock.
#include "core/platform.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

namespace kelvar {
namespace {

TEST(Platform, ExistenceOfFilesAndPrograms) {
    char pattern[] = "/tmp/kelvar-platform-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string root = pattern;
    const std::string plain = root + "/plain.txt";
    const std::string program = root + "/program";
    std::ofstream(plain) << "text\n";
    std::ofstream(program) << "#!/bin/sh\n";
    chmod(program.c_str(), 0755);

    struct Row {
        std::string path;
        bool exists;
        bool program;
    };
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
    ASSERT_FALSE(directory->empty());
    EXPECT_EQ(directory->front(), '/');
    EXPECT_EQ(directory->back(), '/');
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    EXPECT_TRUE(std::filesystem::equivalent(*directory + self.filename().string(), self));
}

TEST(Platform, EnvironmentVariables) {
    setenv("KELVAR_PLATFORM_TEST", "value", 1);
    EXPECT_EQ(environment_variable("KELVAR_PLATFORM_TEST"), "value");
    setenv("KELVAR_PLATFORM_TEST", "", 1);
    EXPECT_EQ(environment_variable("KELVAR_PLATFORM_TEST"), "");
    unsetenv("KELVAR_PLATFORM_TEST");
    EXPECT_EQ(environment_variable("KELVAR_PLATFORM_TEST"), std::nullopt);
}

TEST(Platform, ClockCountsMillisecondsSinceTheEpoch) {
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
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

}  // namespace
}  // namespace kelvar
