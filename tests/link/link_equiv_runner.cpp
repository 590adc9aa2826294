// The equivalence cases: every folder under EQUIV_DIR holds one program written twice, as
// relocatable modules (modules/*.src, linked with the arguments of link.args) and as one
// absolute source (absolute.src, at the addresses the link gives, worked out by hand). The
// assembler's own encoders compute the absolute side, so the two CODE images must agree byte
// for byte. The absolute twin is also assembled by as31 (translated to its dialect), a second,
// independent assembler; a case whose twin leaves that dialect says why in a file no-as31.
//
// Optional files of a case: archives, one library per line ("NAME.lib member.obj ..."), made
// with GNU ar before the link.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "link_support.h"

#ifndef EQUIV_DIR
#error "EQUIV_DIR must name the folder of the equivalence cases"
#endif

namespace kelvar::linktest {
namespace {

std::vector<std::string> find_cases() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(EQUIV_DIR)) {
        if (entry.is_directory()) names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The image of a HEX file, or a test failure.
testing::AssertionResult load_hex(const fs::path& path, Image& image) {
    const auto text = read_file(path);
    if (!text) return testing::AssertionFailure() << "no file " << path;
    if (auto error = parse_hex(*text, image))
        return testing::AssertionFailure() << path << ": " << *error;
    return testing::AssertionSuccess();
}

// A binary image from address 0 holds every byte of the HEX image and the fill byte FF in
// the gaps, and ends at the highest byte.
Image expected_binary(const Image& image) {
    Image expected;
    int last = -1;
    for (int at = 0; at < 65536; ++at) {
        if (image.cells[static_cast<std::size_t>(at)] >= 0) last = at;
    }
    for (int at = 0; at <= last; ++at) {
        const int16_t cell = image.cells[static_cast<std::size_t>(at)];
        expected.cells[static_cast<std::size_t>(at)] = cell >= 0 ? cell : 0xFF;
    }
    return expected;
}

class Equivalence : public testing::TestWithParam<std::string> {};

TEST_P(Equivalence, SameImage) {
    const fs::path source = fs::path(EQUIV_DIR) / GetParam();
    const fs::path dir = fresh_directory("equiv/" + GetParam());
    fs::copy(source / "absolute.src", dir / "absolute.src");

    // The absolute side: kelvar, then kelvar-dump --ihex.
    ASSERT_EQ(assemble(dir, "absolute.src"), "");
    const RunResult dump =
        run_program({tools().dump, "--ihex", "-o", "absolute.hex", "absolute.obj"}, dir);
    ASSERT_TRUE(dump.ok()) << "kelvar-dump --ihex absolute.obj: " << dump.describe();
    Image absolute;
    ASSERT_TRUE(load_hex(dir / "absolute.hex", absolute));

    // The second assembler agrees on the twin.
    if (fs::exists(source / "no-as31")) {
        // the twin uses constructs outside as31's dialect; the file says which
    } else if (tools().as31.empty()) {
        ADD_FAILURE() << "as31 is not installed (apt-get install as31): the twin is not checked";
    } else {
        write_file(dir / "twin.asm", as31_dialect(*read_file(dir / "absolute.src")));
        const RunResult as31 = run_program({tools().as31, "-Fhex", "-Oas31.hex", "twin.asm"}, dir);
        ASSERT_TRUE(as31.ok() && as31.out.find("rror") == std::string::npos &&
                    as31.err.find("rror") == std::string::npos)
            << "as31 twin.asm: " << as31.describe();
        Image other;
        ASSERT_TRUE(load_hex(dir / "as31.hex", other));
        EXPECT_EQ(compare_images(absolute, "kelvar", other, "as31"), "");
    }

    const LinkerCheck linker = check_linker();
    if (linker.skip) GTEST_SKIP() << linker.problem;
    ASSERT_EQ(linker.problem, "");

    // The linked side: every module, the libraries, the link.
    for (const auto& entry : fs::directory_iterator(source / "modules")) {
        fs::copy(entry.path(), dir / entry.path().filename());
        ASSERT_EQ(assemble(dir, entry.path().filename().string()), "");
    }
    if (const auto archives = read_file(source / "archives")) {
        ASSERT_FALSE(tools().ar.empty()) << "GNU ar is not installed";
        std::istringstream lines(*archives);
        std::string line;
        while (std::getline(lines, line)) {
            std::vector<std::string> words = split_words(line);
            if (words.empty()) continue;
            words.insert(words.begin(), {tools().ar, "rcS"});
            const RunResult ar = run_program(words, dir);
            ASSERT_TRUE(ar.ok()) << "ar: " << ar.describe();
        }
    }
    const auto args = read_file(source / "link.args");
    ASSERT_TRUE(args) << "no link.args";
    std::vector<std::string> command = {tools().link};
    for (const std::string& word : split_words(*args))
        command.push_back(word);
    for (const char* option : {"-o", "linked.abs", "--hex=linked.hex", "--bin=linked.bin", "-m"})
        command.emplace_back(option);
    const RunResult link = run_program(command, dir);
    ASSERT_TRUE(link.ok()) << "kelvar-link: " << link.describe();

    Image linked;
    ASSERT_TRUE(load_hex(dir / "linked.hex", linked));
    EXPECT_EQ(compare_images(linked, "linked", absolute, "absolute"), "");

    const auto bin = read_file(dir / "linked.bin");
    ASSERT_TRUE(bin) << "no linked.bin";
    EXPECT_EQ(compare_images(binary_image(*bin), "--bin", expected_binary(absolute), "expected"),
              "");

    // The absolute module holds the same image, and linking it again changes nothing.
    const RunResult abs_hex =
        run_program({tools().dump, "--ihex", "-o", "abs.hex", "linked.abs"}, dir);
    ASSERT_TRUE(abs_hex.ok()) << "kelvar-dump --ihex linked.abs: " << abs_hex.describe();
    Image from_abs;
    ASSERT_TRUE(load_hex(dir / "abs.hex", from_abs));
    EXPECT_EQ(compare_images(from_abs, ".abs", absolute, "absolute"), "");

    const RunResult again =
        run_program({tools().link, "linked.abs", "-o", "again.abs", "--hex=again.hex"}, dir);
    ASSERT_TRUE(again.ok()) << "kelvar-link linked.abs: " << again.describe();
    Image relinked;
    ASSERT_TRUE(load_hex(dir / "again.hex", relinked));
    EXPECT_EQ(compare_images(relinked, "relinked", absolute, "absolute"), "");
}

INSTANTIATE_TEST_SUITE_P(, Equivalence, testing::ValuesIn(find_cases()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return info.param;
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Equivalence);

}  // namespace
}  // namespace kelvar::linktest
