// Whole links of modules made in memory with the object library's builder: the
// faults of malformed modules, and the values that completed records take.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "linker/link_driver.h"
#include "object/object_builder.h"
#include "object/object_format.h"
#include "object/object_module.h"

namespace kelvar::link {
namespace {

namespace fs = std::filesystem;
using namespace object;

// A module written record by record.
struct Maker {
    ObjectModule module;

    // Adds the segment with one range record per piece, one module record and a segment symbol.
    // The extent is the largest end, but the data holds every piece in full: pieces 0-4 and 2-4
    // give extent 4 and need 6 bytes. The sizes are not checked here, so a test can make them
    // disagree.
    int segment(const std::string& name, uint16_t type, uint16_t attributes,
                std::vector<std::pair<uint32_t, uint32_t>> pieces, std::vector<uint8_t> data = {}) {
        ObjectSegment entry;
        for (const auto& [start, end] : pieces)
            entry.extent = std::max(entry.extent, end);
        entry.data = std::move(data);
        module.segments.push_back(std::move(entry));
        // Read after the push, so that the index is that of the new segment. The tests write 2 for
        // the first segment of a module.
        const auto index = static_cast<uint16_t>(module.last_segment());
        for (const auto& [start, end] : pieces)
            module.ranges.push_back({RANGE_RECORD_TAG, 0, start, end, index});
        module.module_records.push_back({SEGMENT_RECORD_TAG, type, attributes, index});
        // Relocations name their target by symbol record, so a segment needs a record of its own
        // to be a target.
        symbol(RT_SEGMENT, SK_RELOCATABLE, 0, index, name);
        return index;
    }
    // Returns the position of the record in the symbol list. Relocations use it as their target,
    // or as their address when they complete a record.
    int symbol(uint8_t type, uint8_t classes, uint32_t value, uint16_t segment,
               std::optional<std::string> name, uint16_t auxiliary = 0) {
        ObjectSymbol record;
        record.kind_word = kind_word(type, classes);
        record.auxiliary = auxiliary;
        record.value = value;
        record.segment = segment;
        record.name = std::move(name);
        module.symbols.push_back(std::move(record));
        return static_cast<int>(module.symbols.size()) - 1;
    }
    // With a segment index other than 0, `address` is an offset in that segment. With segment 0 it
    // is the number of the symbol record whose value is to be completed, as in
    // CompletedRecordsAndTheirUses.
    void relocation(uint8_t kind, uint8_t segment, uint16_t index, uint32_t address) {
        module.relocations.push_back({kind, segment, index, address});
    }
    // A module that cannot be built fails the test with the builder's message and yields no bytes,
    // so the caller can go on.
    std::vector<uint8_t> bytes() const {
        const ObjectBuildResult built = build_object_module(module);
        EXPECT_TRUE(built.bytes.has_value()) << built.error;
        return built.bytes.value_or(std::vector<uint8_t>{});
    }
};

// `errors` holds warnings as well as errors, and `output` stays empty when no absolute module
// could be read back.
struct Result {
    int status = 0;
    std::string errors;
    std::optional<ObjectModule> output;
};

// Links the modules (written as m0.obj, m1.obj, ...) into out.abs.
Result link(const std::vector<std::vector<uint8_t>>& images,
            std::vector<std::string> options = {}) {
    static int run = 0;
    // The process number and the counter give each link a directory of its own, so an out.abs from
    // an earlier link cannot be taken for the result of this one.
    const fs::path directory =
        fs::temp_directory_path() /
        ("kelvar_link_modules_" + std::to_string(::getpid()) + "_" + std::to_string(run++));
    fs::create_directories(directory);
    std::vector<std::string> arguments{"-o", (directory / "out.abs").string()};
    arguments.insert(arguments.end(), options.begin(), options.end());
    for (std::size_t i = 0; i < images.size(); ++i) {
        const fs::path file = directory / ("m" + std::to_string(i) + ".obj");
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete before the linker opens it.
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(images[i].data()),
                   static_cast<std::streamsize>(images[i].size()));
        arguments.push_back(file.string());
    }
    std::ostringstream out;
    std::ostringstream err;
    Result result;
    result.status = run_link(arguments, out, err);
    result.errors = err.str();
    std::vector<uint8_t> bytes;
    std::string problem;
    // After a failed link there is no file to read, which the tests see as an empty `output`.
    if (read_object_file((directory / "out.abs").string(), bytes, problem)) {
        result.output = read_object_module(bytes).module;
    }
    fs::remove_all(directory);
    return result;
}

// A CODE segment PROG of `data` at offset 0 with the module record first.
Maker code_module(const std::string& name, std::vector<uint8_t> data) {
    Maker maker;
    maker.symbol(RT_MODULE, 0, 0, 0, name);
    // The size is taken before the data is moved into segment(). The module record is symbol 0 and
    // the record of PROG is symbol 1, which the relocations below rely on.
    const auto size = static_cast<uint32_t>(data.size());
    maker.segment("PROG", MT_CODE, SA_UNIT, {{0, size}}, std::move(data));
    return maker;
}

TEST(LinkModules, MalformedModules) {
    struct Case {
        const char* what;
        Maker maker;
        const char* message;
    };
    std::vector<Case> cases;
    {
        Maker m = code_module("A", {1, 2, 3});
        // The piece now covers 2 bytes while the data block still has 3.
        m.module.ranges.back().end = 2;
        cases.push_back({"pieces shorter than the data block", m, "error L103"});
    }
    {
        Maker m = code_module("A", {0x74, 0});
        m.relocation(0x03, 2, RELOCATION_ABSOLUTE_INDEX, 1);
        cases.push_back(
            {"a kind of width 3", m, "error L104: relocation record 0: unsupported kind 03H"});
    }
    {
        Maker m = code_module("A", {0x74, 0});
        // The module has just two symbol records, 0 and 1.
        m.relocation(0x00, 2, 99, 1);
        cases.push_back({"a target beyond the symbol records", m, "error L106"});
    }
    {
        Maker m = code_module("A", {0x74, 0});
        m.relocation(0x00, 2, 0, 1);
        cases.push_back({"a module record as the target", m, "error L106"});
    }
    {
        Maker m = code_module("A", {0x74, 0});
        // A word at offset 1 needs bytes 1 and 2, but the piece ends before 2.
        m.relocation(0x01, 2, RELOCATION_ABSOLUTE_INDEX, 1);
        cases.push_back({"a word beyond the piece", m, "error L107"});
    }
    {
        Maker m;
        m.symbol(RT_MODULE, 0, 0, 0, "A");
        // The data has 4 + 2 = 6 bytes, one block for each piece. Offset 3 lies in both pieces, so
        // the address does not tell which byte is meant.
        m.segment("PROG", MT_CODE, SA_UNIT, {{0, 4}, {2, 4}}, {0, 0, 0, 0, 0, 0});
        m.relocation(0x00, 2, RELOCATION_ABSOLUTE_INDEX, 3);
        cases.push_back({"a byte that two pieces cover", m, "error L108"});
    }
    {
        Maker m = code_module("A", {0x90, 0, 0});
        // The word at offset 1 takes bytes 1 and 2, and the next record takes byte 2 again.
        m.relocation(0x01, 2, RELOCATION_ABSOLUTE_INDEX, 1);
        m.relocation(0x00, 2, RELOCATION_ABSOLUTE_INDEX, 2);
        cases.push_back({"two records on one byte", m, "error L113: relocation records 0 and 1"});
    }
    {
        Maker m = code_module("A", {0x22});
        m.relocation(0, 0, 0, 0);
        cases.push_back({"a padding record", m, "warning L105: 1 relocation records are padding"});
    }
    {
        Maker m = code_module("A", {0x22});
        m.module.module_records.back().value |= 0x8000;
        cases.push_back({"an attribute bit the format does not define", m, "warning L112"});
    }
    for (Case& test : cases) {
        SCOPED_TRACE(test.what);
        const Result result = link({test.maker.bytes()});
        EXPECT_NE(result.errors.find(test.message), std::string::npos) << result.errors;
        // The expected outcome follows from the message: an error gives status 1 and no output, a
        // warning gives status 0 and a module.
        const bool error = std::string(test.message).rfind("error", 0) == 0;
        EXPECT_EQ(result.status, error ? 1 : 0);
        EXPECT_EQ(result.output.has_value(), !error);
    }
}

TEST(LinkModules, TruncatedAndForeignFiles) {
    std::vector<uint8_t> bytes = code_module("A", {0x22}).bytes();
    bytes.resize(bytes.size() / 2);
    const Result cut = link({bytes});
    EXPECT_NE(cut.errors.find("error L102: malformed object module: "), std::string::npos);
    EXPECT_EQ(cut.status, 1);
    const Result foreign = link({{'M', 'Z', 0, 0}});
    EXPECT_NE(foreign.errors.find("error L101"), std::string::npos);
}

// The value of a record in the absolute module, by name.
uint32_t value_of(const ObjectModule& module, const std::string& name) {
    for (const ObjectSymbol& symbol : module.symbols) {
        // Segment records are passed over, so a segment cannot answer for a symbol of the same
        // name. The first match counts, and a missing name fails the test and returns 0.
        if (symbol.name && *symbol.name == name && symbol.type() != RT_SEGMENT) return symbol.value;
    }
    ADD_FAILURE() << "no record " << name;
    return 0;
}

TEST(LinkModules, CompletedRecordsAndTheirUses) {
    // A: FLAGS (bit-addressable DATA) with FLAG BIT FLAGS.3 kept as a record, a
    // CODE segment that sets FLAG and the bit of an external byte, and an extent end
    // record of PROG. B: the external byte, a BIT on it, and EFLAG's user.
    Maker a;
    a.symbol(RT_MODULE, 0, 0, 0, "A");
    const int code =
        a.segment("PROG", MT_CODE, SA_UNIT, {{0, 6}}, {0xD2, 0x00, 0xD2, 0x00, 0x22, 0});
    const int flags = a.segment("FLAGS", MT_DATA, SA_UNIT | SA_BITADDRESSABLE, {{0, 2}});
    const int bits = a.segment("BIT", MT_BIT, SA_ABSOLUTE, {});
    const int flag =
        a.symbol(RT_SYMBOL, SK_RELOCATABLE | SK_PUBLIC, 0, static_cast<uint16_t>(bits), "FLAG");
    const int ext =
        a.symbol(RT_SYMBOL, SK_RELOCATABLE | SK_EXTERN, 0, static_cast<uint16_t>(flags), "BYTE");
    const int end =
        a.symbol(RT_EXTENT_END, SK_RELOCATABLE, 6, static_cast<uint16_t>(code), std::nullopt, 1);
    // The segment records that segment() wrote.
    auto segment_record = [&](int index) {
        // segment() returns a segment index, but a relocation needs the symbol record. For PROG
        // that is record 1, after the module record.
        for (std::size_t i = 0; i < a.module.symbols.size(); ++i) {
            if (a.module.symbols[i].type() == RT_SEGMENT && a.module.symbols[i].segment == index) {
                return static_cast<uint16_t>(i);
            }
        }
        return uint16_t{0};
    };
    // FLAGS is placed at 20H, where bit addresses begin, so bit 3 of its first byte is (20H - 20H)
    // * 8 + 3 = 03H.
    a.relocation(0x63, 0, segment_record(flags), static_cast<uint32_t>(flag));  // FLAG = FLAGS.3
    a.relocation(0x00, static_cast<uint8_t>(code), static_cast<uint16_t>(flag), 1);  // SETB FLAG
    a.relocation(0x62, static_cast<uint8_t>(code), static_cast<uint16_t>(ext), 3);   // SETB BYTE.2
    a.relocation(0x02, 0, segment_record(code), static_cast<uint32_t>(end));         // extent end

    Maker b;
    b.symbol(RT_MODULE, 0, 0, 0, "B");
    const int ba = b.segment("BA", MT_DATA, SA_UNIT | SA_BITADDRESSABLE, {{0, 1}});
    b.symbol(RT_SYMBOL, SK_RELOCATABLE | SK_PUBLIC, 0, static_cast<uint16_t>(ba), "BYTE");

    // The order of the modules matters to the addresses below: FLAGS from the first takes 20H and
    // 21H, and BA from the second follows at 22H.
    const Result result = link({a.bytes(), b.bytes()});
    ASSERT_EQ(result.status, 0) << result.errors;
    ASSERT_TRUE(result.output.has_value());
    // Bank 0, then FLAGS at 20H (bit-addressable segments come before DATA), BA at 22H.
    EXPECT_EQ(value_of(*result.output, "FLAG"), 0x03u);
    EXPECT_EQ(value_of(*result.output, "BYTE"), 0x22u);
    const ObjectSegment* prog = nullptr;
    for (int index = FIRST_SEGMENT_INDEX; index <= result.output->last_segment(); ++index) {
        if (const std::string* name = result.output->segment_name(index); name && *name == "PROG") {
            prog = &result.output->segment(index);
        }
    }
    ASSERT_NE(prog, nullptr);
    // The second operand is bit 2 of BYTE: (22H - 20H) * 8 + 2 = 12H. The first is the completed
    // value of FLAG, so the record has to be finished before the code that uses it.
    EXPECT_EQ(prog->data, (std::vector<uint8_t>{0xD2, 0x03, 0xD2, 0x12, 0x22, 0}));
    bool extent_end = false;
    for (const ObjectSymbol& symbol : result.output->symbols) {
        if (symbol.type() == RT_EXTENT_END) extent_end = symbol.value == 0x0006;
    }
    EXPECT_TRUE(extent_end);  // PROG at 0000H, 6 bytes
}

TEST(LinkModules, ValueThatDependsOnItself) {
    // Each module's BIT record lies on the other's.
    std::vector<std::vector<uint8_t>> images;
    for (const char* name : {"A", "B"}) {
        Maker m;
        m.symbol(RT_MODULE, 0, 0, 0, name);
        const int bits = m.segment("BIT", MT_BIT, SA_ABSOLUTE, {});
        const bool first = std::string(name) == "A";
        const int own = m.symbol(RT_SYMBOL, SK_RELOCATABLE | SK_PUBLIC, 0,
                                 static_cast<uint16_t>(bits), first ? "FA" : "FB");
        const int other = m.symbol(RT_SYMBOL, SK_RELOCATABLE | SK_EXTERN, 0,
                                   static_cast<uint16_t>(bits), first ? "FB" : "FA");
        // FA is completed from FB and FB from FA, so neither value can be worked out first.
        m.relocation(0x61, 0, static_cast<uint16_t>(other), static_cast<uint32_t>(own));
        images.push_back(m.bytes());
    }
    const Result result = link(images);
    // Only the start of the message is compared, so the test does not depend on which of the two
    // symbols is named.
    EXPECT_NE(result.errors.find("error L206: the value of "), std::string::npos) << result.errors;
    EXPECT_EQ(result.status, 1);
}

}  // namespace
}  // namespace kelvar::link

namespace kelvar::link {
namespace {

TEST(LinkModules, RecordsLeftOutOfTheAbsoluteModule) {
    Maker m = code_module("A", {0x00, 0x22});
    m.symbol(RT_SYMBOL, SK_RELOCATABLE | SK_PUBLIC, 1, 2, "PUB");
    m.symbol(RT_SYMBOL, SK_RELOCATABLE, 0, 2, "LOCAL");
    m.symbol(RT_LINE, SK_RELOCATABLE, 0, 2, std::nullopt, 7);
    const auto count = [](const ObjectModule& module, uint8_t type, bool public_only) {
        return std::count_if(module.symbols.begin(), module.symbols.end(),
                             [&](const ObjectSymbol& s) {
                                 return s.type() == type && (!public_only || s.is_public());
                             });
    };
    const Result all = link({m.bytes()});
    ASSERT_TRUE(all.output.has_value()) << all.errors;
    EXPECT_EQ(count(*all.output, RT_SYMBOL, false), 2);
    EXPECT_EQ(count(*all.output, RT_LINE, false), 1);
    // PUB lies at offset 1 of PROG, which is placed at 0000H.
    EXPECT_EQ(value_of(*all.output, "PUB"), 1u);
    const Result stripped = link({m.bytes()}, {"--strip-debug", "--no-locals"});
    ASSERT_TRUE(stripped.output.has_value()) << stripped.errors;
    // One symbol is left and the next line shows that it is public, so LOCAL is gone and PUB
    // remains.
    EXPECT_EQ(count(*stripped.output, RT_SYMBOL, false), 1);
    EXPECT_EQ(count(*stripped.output, RT_SYMBOL, true), 1);
    EXPECT_EQ(count(*stripped.output, RT_LINE, false), 0);
    // The module record has to survive both options.
    EXPECT_EQ(count(*stripped.output, RT_MODULE, false), 1);
}

}  // namespace
}  // namespace kelvar::link
