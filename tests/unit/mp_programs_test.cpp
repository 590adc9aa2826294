// Small programs in the style of real ones (tests/mp_programs/): a macro library with
// LOCAL and REPT used by two programs, a header family with guards, and modules joined
// by $INCLUDE. Each is expanded and assembled; its image must be the one as31 makes of
// the same expansion written without markers (-P), translated to as31's directives.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <string>

#include "tests/unit/test_files.h"

namespace {

namespace fs = std::filesystem;
using kelvar::test::read_file;
using kelvar::test::split_lines;
using kelvar::test::write_file;

int run(const fs::path& directory, const std::string& command) {
    const int status = std::system(("cd '" + directory.string() + "' && " + command).c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The code bytes of an Intel HEX file by address.
std::map<unsigned, unsigned> image(const std::string& hex) {
    std::map<unsigned, unsigned> bytes;
    for (const std::string& line : split_lines(hex)) {
        if (line.size() < 11 || line[0] != ':' || line.substr(7, 2) != "00") continue;
        const unsigned count = std::stoul(line.substr(1, 2), nullptr, 16);
        const unsigned address = std::stoul(line.substr(3, 4), nullptr, 16);
        for (unsigned i = 0; i < count; ++i)
            bytes[address + i] = std::stoul(line.substr(9 + 2 * i, 2), nullptr, 16);
    }
    return bytes;
}

// as31 spells the directives with a dot and takes no '?' in names.
std::string for_as31(const std::string& expanded) {
    static const std::regex equate(R"(^(\w+)\s+EQU\s+(.*)$)", std::regex::icase);
    static const std::regex directive(R"(^(\w+:)?\s+(ORG|DB|DW|END)\b(.*)$)", std::regex::icase);
    std::string out;
    for (std::string line : split_lines(expanded)) {
        line = line.substr(0, line.find(';'));
        line = std::regex_replace(line, std::regex(R"(\?\?)"), "QQ");
        line = std::regex_replace(line, std::regex(R"(\s+$)"), "");
        if (line.empty()) continue;
        std::smatch match;
        if (std::regex_match(line, match, equate)) {
            line = "\t.equ\t" + match[1].str() + ", " + match[2].str();
        } else if (std::regex_match(line, match, directive)) {
            std::string word = match[2].str();
            for (char& c : word)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            line = match[1].str() + "\t." + word + match[3].str();
        }
        out += line + "\n";
    }
    return out;
}

TEST(MpPrograms, ImagesAgreeWithAs31) {
    if (std::system("command -v as31 >/dev/null 2>&1") != 0) GTEST_SKIP() << "as31 missing";
    std::string pattern = (fs::temp_directory_path() / "kelvar-mp-programs-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path directory = pattern;
    fs::copy(fs::path(KELVAR_SOURCE_DIR) / "tests" / "mp_programs", directory,
             fs::copy_options::recursive);
    const std::string mp = std::string("'") + KELVAR_MP_BINARY + "' -Ilib ";
    for (const char* program : {"blink/blink.a51", "monitor/monitor.a51"}) {
        SCOPED_TRACE(program);
        const std::string base = fs::path(program).stem().string();
        ASSERT_EQ(run(directory, mp + program + " 2>mp.err"), 0) << read_file(directory / "mp.err");
        EXPECT_EQ(run(directory, "COPYRIGHT=MARVEN '" + std::string(KELVAR_BINARY) + "' " + base +
                                     ".i NOPRINT >asm.out 2>&1"),
                  0)
            << read_file(directory / "asm.out");
        EXPECT_EQ(read_file(directory / "asm.out"), "");
        ASSERT_EQ(run(directory, "'" + std::string(KELVAR_DUMP_BINARY) + "' --ihex -o kelvar.hex " +
                                     base + ".obj"),
                  0);
        ASSERT_EQ(run(directory, mp + "-P -o plain.i " + program), 0);
        write_file(directory / "oracle.asm", for_as31(read_file(directory / "plain.i")));
        ASSERT_EQ(run(directory, "as31 -Fhex oracle.asm >as31.out 2>&1"), 0)
            << read_file(directory / "as31.out") << read_file(directory / "oracle.asm");
        const auto expected = image(read_file(directory / "oracle.hex"));
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(image(read_file(directory / "kelvar.hex")), expected);
    }
    fs::remove_all(directory);
}

// The README's road from a source with an include file and macros to a HEX file:
// CPL P1.0, MOV R7,#250, DJNZ R7,$, MOV R6,#250, DJNZ R6,$, SJMP START.
TEST(MpPrograms, ReadmeExampleGivesItsHex) {
    std::string pattern = (fs::temp_directory_path() / "kelvar-mp-readme-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path directory = pattern;
    const std::string example = (fs::path(KELVAR_SOURCE_DIR) / "examples/mp/blinkmac.a51").string();
    ASSERT_EQ(run(directory, "COPYRIGHT=MARVEN '" + std::string(KELVAR_MP_BINARY) + "' -a '" +
                                 example + "' >out.txt 2>&1"),
              0)
        << read_file(directory / "out.txt");
    ASSERT_EQ(run(directory,
                  "'" + std::string(KELVAR_DUMP_BINARY) + "' --ihex -o blinkmac.hex blinkmac.obj"),
              0);
    EXPECT_EQ(read_file(directory / "blinkmac.hex"),
              ":0C000000B2907FFADFFE7EFADEFE80F494\n:00000001FF\n");
    fs::remove_all(directory);
}

}  // namespace
