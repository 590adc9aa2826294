// The property test: a random program, linked as one relocatable module, as a random split
// into modules linked in a random order, and with one module of that split in a library,
// gives the image of the same program written as one absolute source in the link order.
// Linking twice gives the same files, and linking the absolute module again gives the same
// image.
//
// Seeds 1..KELVAR_LINK_SEEDS (default 40) run in CTest; KELVAR_LINK_SEED_BASE shifts them, so a
// longer run outside CI covers other programs (bench/link_property.sh). A failing seed keeps its
// directory under the build's scratch folder and names it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "link_support.h"
#include "property/program_generator.h"

namespace kelvar::linktest {
namespace {

long environment_number(const char* name, long fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::atol(text) : fallback;
}

std::vector<uint64_t> seeds() {
    const long count = environment_number("KELVAR_LINK_SEEDS", 40);
    const long base = environment_number("KELVAR_LINK_SEED_BASE", 0);
    std::vector<uint64_t> list;
    for (long i = 1; i <= count; ++i)
        list.push_back(static_cast<uint64_t>(base + i));
    return list;
}

// Assembles the absolute source and returns its image through kelvar-dump --ihex.
testing::AssertionResult absolute_image(const fs::path& dir, const std::string& name,
                                        const std::string& source, Image& image) {
    write_file(dir / (name + ".src"), source);
    const std::string problem = assemble(dir, name + ".src");
    if (!problem.empty()) return testing::AssertionFailure() << problem;
    const RunResult dump =
        run_program({tools().dump, "--ihex", "-o", name + ".hex", name + ".obj"}, dir);
    if (!dump.ok()) return testing::AssertionFailure() << "kelvar-dump: " << dump.describe();
    if (auto error = parse_hex(read_file(dir / (name + ".hex")).value_or(""), image))
        return testing::AssertionFailure() << name << ".hex: " << *error;
    return testing::AssertionSuccess();
}

testing::AssertionResult link(const fs::path& dir, const std::vector<std::string>& objects,
                              const std::string& output, Image& image) {
    std::vector<std::string> command = {tools().link};
    command.insert(command.end(), objects.begin(), objects.end());
    for (const std::string& option : pin_options())
        command.push_back(option);
    for (const std::string& option :
         {std::string("-o"), output + ".abs", "--hex=" + output + ".hex"})
        command.push_back(option);
    const RunResult run = run_program(command, dir);
    std::string line;
    for (const std::string& word : command)
        line += " " + word;
    if (!run.ok())
        return testing::AssertionFailure() << "in " << dir << ":" << line << "\n" << run.describe();
    if (auto error = parse_hex(read_file(dir / (output + ".hex")).value_or(""), image))
        return testing::AssertionFailure() << output << ".hex: " << *error;
    return testing::AssertionSuccess();
}

class Property : public testing::TestWithParam<uint64_t> {};

TEST_P(Property, SplitsLinkLikeTheAbsoluteProgram) {
    const uint64_t seed = GetParam();
    const fs::path dir = fresh_directory("property/seed" + std::to_string(seed));
    const Program program = generate_program(seed);
    Random random(seed * 7919 + 1);

    Split whole;
    whole.owner.assign(program.symbols.size(), 0);
    Image whole_absolute;
    ASSERT_TRUE(
        absolute_image(dir, "whole_abs", render_absolute(program, whole, {0}), whole_absolute));

    const Split split = random_split(program, random);
    std::vector<int> order;
    for (int m = 0; m < split.count; ++m)
        order.push_back(m);
    for (int i = split.count - 1; i > 0; --i)
        std::swap(order[static_cast<std::size_t>(i)],
                  order[static_cast<std::size_t>(random.between(0, i))]);
    Image split_absolute;
    ASSERT_TRUE(
        absolute_image(dir, "split_abs", render_absolute(program, split, order), split_absolute));

    // Every module assembles whether or not the linker is there.
    write_file(dir / "whole.src", render_module(program, whole, 0));
    ASSERT_EQ(assemble(dir, "whole.src"), "");
    std::vector<std::string> objects;
    for (const int m : order) {
        const std::string name = "m" + std::to_string(m);
        write_file(dir / (name + ".src"), render_module(program, split, m));
        ASSERT_EQ(assemble(dir, name + ".src"), "");
        objects.push_back(name + ".obj");
    }

    const LinkerCheck linker = check_linker();
    if (linker.skip) GTEST_SKIP() << linker.problem;
    ASSERT_EQ(linker.problem, "");

    Image linked;
    ASSERT_TRUE(link(dir, {"whole.obj"}, "whole", linked));
    EXPECT_EQ(compare_images(linked, "one module", whole_absolute, "absolute"), "")
        << "seed " << seed << " in " << dir;

    ASSERT_TRUE(link(dir, objects, "split", linked));
    EXPECT_EQ(compare_images(linked, "split", split_absolute, "absolute"), "")
        << "seed " << seed << " in " << dir;

    Image again;
    ASSERT_TRUE(link(dir, objects, "again", again));
    EXPECT_EQ(read_file(dir / "again.abs"), read_file(dir / "split.abs"))
        << "two links of the same modules wrote different absolute modules, in " << dir;
    EXPECT_EQ(read_file(dir / "again.hex"), read_file(dir / "split.hex"));

    ASSERT_TRUE(link(dir, {"split.abs"}, "relinked", again));
    EXPECT_EQ(compare_images(again, "relinked", split_absolute, "absolute"), "")
        << "seed " << seed << " in " << dir;

    // One module of the split from a library, which the others need: it follows them in the
    // link. (One member only: the order in which a search pulls several members is the
    // linker's own choice, and it decides their placement.)
    std::vector<int> objects_order, members;
    const int member = order[static_cast<std::size_t>(random.between(1, split.count - 1))];
    for (const int m : order) {
        if (m != member) objects_order.push_back(m);
    }
    bool needed = false;
    for (std::size_t s = 0; s < program.symbols.size(); ++s) {
        if (split.owner[s] == member) continue;
        for (const int u : program.symbols[s].uses)
            needed = needed || split.owner[static_cast<std::size_t>(u)] == member;
    }
    if (needed) members.push_back(member);
    if (!members.empty()) {
        ASSERT_FALSE(tools().ar.empty()) << "GNU ar is not installed";
        std::vector<std::string> archive = {tools().ar, "rcS", "part.lib"};
        std::vector<std::string> inputs;
        std::vector<int> library_order = objects_order;
        for (const int m : objects_order)
            inputs.push_back("m" + std::to_string(m) + ".obj");
        for (const int m : members) {
            archive.push_back("m" + std::to_string(m) + ".obj");
            library_order.push_back(m);
        }
        inputs.push_back("part.lib");
        const RunResult ar = run_program(archive, dir);
        ASSERT_TRUE(ar.ok()) << "ar: " << ar.describe();
        Image library_absolute;
        ASSERT_TRUE(absolute_image(
            dir, "library_abs", render_absolute(program, split, library_order), library_absolute));
        ASSERT_TRUE(link(dir, inputs, "library", linked));
        EXPECT_EQ(compare_images(linked, "with a library", library_absolute, "absolute"), "")
            << "seed " << seed << " in " << dir;
    }

    if (!HasFailure()) fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Seeds, Property, testing::ValuesIn(seeds()),
                         [](const testing::TestParamInfo<uint64_t>& info) {
                             return "seed" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace kelvar::linktest
