/*
 * Plays the object module reader and builder off against each other, starting from files on disk,
 * from one module filled in by hand and from random ones. Files are read and then built; modules
 * made in memory are built, read back and built again, and the fields are compared between the two
 * builds. A mistake shared by both sides would cancel out in such a round trip, so the module made
 * by hand is also held to sizes and offsets worked out as numbers. The remaining tests pin the
 * builder's refusals with their exact wording, the decoding of the relocation kind byte and the
 * errors of reading a file. The tests share no state and can run in any order.
 */
#include "object/object_module.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "object/object_builder.h"

#ifndef KELVAR_SOURCE_DIR
#error "KELVAR_SOURCE_DIR must name the source tree"
#endif

namespace kelvar::object {
namespace {

namespace fs = std::filesystem;

// Object modules the assembler wrote: every record type, relocation kind and
// segment kind of the assembler's own tests.
std::vector<fs::path> assembled_modules() {
    std::vector<fs::path> paths;
    // The iterator's order is unspecified, which does no harm because each file is checked by
    // itself. A missing directory throws and so fails the test.
    for (const auto& entry :
         fs::directory_iterator(fs::path(KELVAR_SOURCE_DIR) / "fuzz" / "seeds" / "object")) {
        if (entry.path().extension() == ".obj") paths.push_back(entry.path());
    }
    return paths;
}

// Read and built again, every assembled module comes out byte for byte the same.
TEST(ObjectBuilder, RebuildsEveryAssembledModule) {
    const std::vector<fs::path> paths = assembled_modules();
    // Without a lower bound, an empty or misplaced seed directory would let the loop below pass
    // without checking anything.
    ASSERT_GE(paths.size(), 10u);
    for (const fs::path& path : paths) {
        std::vector<uint8_t> bytes;
        std::string problem;
        ASSERT_TRUE(read_object_file(path.string(), bytes, problem)) << problem;
        const ObjectReadResult read = read_object_module(bytes);
        ASSERT_TRUE(read.module) << path << ": " << read.error;
        const ObjectBuildResult built = build_object_module(*read.module);
        ASSERT_TRUE(built.bytes) << path << ": " << built.error;
        // Reading and building stop the test when they fail, since the later steps need their
        // results. A mere difference in bytes is recorded and the remaining files are still
        // compared.
        EXPECT_EQ(*built.bytes, bytes) << path;
    }
}

// A module made in memory from records alone: the builder places blocks and names,
// and the reader gives back every field.
TEST(ObjectBuilder, LaysOutAModuleMadeInMemory) {
    ObjectModule module;
    module.header.flags = HEADER_FLAGS | HEADER_FLAG_UNDEFINED;
    // Segments are numbered from 2 in the order of the vector, so this one becomes segment 2 and
    // the next one segment 3.
    ObjectSegment unused;
    unused.used = false;
    ObjectSegment code;
    code.extent = 3;
    code.data = {0x02, 0x00, 0x00};
    module.segments = {unused, code};
    // Segment 3, symbol record 1, address 1. Symbol records count from 0, so record 1 is EXT, and
    // address 1 is the operand just behind the opcode byte 0x02 of the block above.
    module.relocations = {{0x81, 3, 1, 1}};  // word, call
    ObjectSymbol name;
    name.kind_word = kind_word(RT_MODULE, 0);
    name.name = "M";
    ObjectSymbol external;
    external.kind_word = kind_word(RT_SYMBOL, SK_EXTERN | SK_RELOCATABLE);
    external.segment = 2;
    external.auxiliary = 1;
    external.name = "EXT";
    // The name stays unset, which is not the same as an empty name: it adds no byte to the strings
    // and must come back as no name with offset 0.
    ObjectSymbol nameless;
    nameless.kind_word = kind_word(RT_EXTENT_START, SK_RELOCATABLE);
    nameless.segment = 3;
    ObjectSymbol absolute_code;
    absolute_code.kind_word = kind_word(RT_SEGMENT, SK_RELOCATABLE);
    absolute_code.segment = 2;
    // The mark is a bit set in the first character, so a marked name is as long as a plain one:
    // CODE still takes 5 bytes with its terminator.
    absolute_code.name = std::string(1, static_cast<char>('C' | UNUSED_NAME_MARK)) + "ODE";
    ObjectSymbol prog;
    prog.kind_word = kind_word(RT_SEGMENT, SK_RELOCATABLE);
    prog.segment = 3;
    prog.name = "PROG";
    module.symbols = {name, external, nameless, absolute_code, prog};
    // The range covers addresses 0 up to 3 of segment 3, the end being one past the last of its
    // three bytes.
    module.ranges = {{RANGE_RECORD_TAG, 0, 0, 3, 3}};
    module.module_records = {{SEGMENT_RECORD_TAG, MT_CODE, SA_ABSOLUTE, 2},
                             {SEGMENT_RECORD_TAG, MT_CODE, SA_UNIT | SA_DECLARED, 3},
                             {BANK_RECORD_TAG, 0, 0x5, 0}};

    const ObjectBuildResult built = build_object_module(module);
    ASSERT_TRUE(built.bytes) << built.error;
    // header 22, table 40, block 3, one relocation 8, five symbols 70, names 2+4+5+5,
    // range header 8, one range 14, three module records 30
    EXPECT_EQ(built.bytes->size(), 22u + 40 + 3 + 8 + 70 + 16 + 8 + 14 + 30);
    const ObjectReadResult read = read_object_module(*built.bytes);
    ASSERT_TRUE(read.module) << read.error;
    const ObjectModule& back = *read.module;

    EXPECT_EQ(back.header.flags, HEADER_FLAGS | HEADER_FLAG_UNDEFINED);
    EXPECT_EQ(back.header.string_size, 16u);
    ASSERT_EQ(back.last_segment(), 3);
    // An unused segment keeps its table entry, so segment 3 keeps its number, but it has no place
    // in the file and its offset reads back as 0.
    EXPECT_FALSE(back.segment(2).used);
    EXPECT_EQ(back.segment(2).file_offset, 0u);
    EXPECT_TRUE(back.segment(3).used);
    // The first block follows the 22-byte header and two table entries of 20 bytes: 22 + 40 = 62.
    // The module above never set this field; the builder worked it out.
    EXPECT_EQ(back.segment(3).file_offset, 62u);
    EXPECT_EQ(back.segment(3).data, code.data);
    EXPECT_EQ(back.segment(3).extent, 3u);
    ASSERT_EQ(back.relocations.size(), 1u);
    EXPECT_EQ(back.relocations[0].kind, 0x81);
    EXPECT_EQ(back.relocations[0].address, 1u);
    ASSERT_EQ(back.symbols.size(), 5u);
    // Names start right after the symbol records, at 143, and the module name is the first of
    // them.
    EXPECT_EQ(back.symbols[0].name_offset, 22u + 40 + 3 + 8 + 70);
    EXPECT_FALSE(back.symbols[2].name);
    EXPECT_EQ(back.symbols[2].name_offset, 0u);
    EXPECT_TRUE(back.symbols[1].is_extern());
    EXPECT_FALSE(back.symbols[1].is_public());
    EXPECT_EQ(back.symbols[1].auxiliary, 1);
    EXPECT_EQ(back.symbols[2].type(), RT_EXTENT_START);

    ASSERT_NE(back.module_name(), nullptr);
    EXPECT_EQ(*back.module_name(), "M");
    ASSERT_NE(back.segment_name(2), nullptr);
    EXPECT_TRUE(name_marked(*back.segment_name(2)));
    EXPECT_EQ(unmarked_name(*back.segment_name(2)), "CODE");
    EXPECT_EQ(*back.segment_name(3), "PROG");
    // One past the last segment has no name record, and the lookup answers with a null pointer.
    EXPECT_EQ(back.segment_name(4), nullptr);
    ASSERT_NE(back.segment_record(3), nullptr);
    EXPECT_EQ(back.segment_record(3)->value, SA_UNIT | SA_DECLARED);
    EXPECT_EQ(back.bank_mask(), 0x5u);

    // This module carries the offsets and sizes that the reader filled in, unlike the first one,
    // and must still give the same bytes.
    const ObjectBuildResult again = build_object_module(back);
    ASSERT_TRUE(again.bytes);
    EXPECT_EQ(*again.bytes, *built.bytes);
}

// The records read back equal those written, field by field as `fields` ties them; a
// different count is fatal.
template <typename Record, typename Fields>
void expect_same_records(const std::vector<Record>& written, const std::vector<Record>& read,
                         const std::string& what, Fields fields) {
    // A fatal assertion leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop as well. It comes first because the loop indexes both vectors by the length of one.
    ASSERT_EQ(read.size(), written.size()) << what << "s";
    for (std::size_t i = 0; i < written.size(); ++i)
        EXPECT_EQ(fields(written[i]), fields(read[i])) << what << " " << i;
}

// Modules of random records: what the builder writes, the reader gives back field by
// field, and building that again gives the same bytes.
TEST(ObjectBuilder, RandomModulesSurviveTheRoundTrip) {
    // The fixed seed lets a failing trial number be reproduced by running the same build again.
    std::mt19937 random(13);
    // The argument must not be 0, as the remainder would then be undefined.
    const auto below = [&random](uint32_t n) { return static_cast<uint32_t>(random() % n); };
    for (int trial = 0; trial < 200; ++trial) {
        ObjectModule module;
        module.header.flags = static_cast<uint16_t>(random());
        module.header.reserved = static_cast<uint16_t>(random());
        module.range_header.reserved = static_cast<uint16_t>(random());
        const uint32_t segments = below(6);
        for (uint32_t i = 0; i < segments; ++i) {
            ObjectSegment segment{static_cast<uint32_t>(random()),
                                  static_cast<uint32_t>(random()),
                                  static_cast<uint32_t>(random()),
                                  below(4) != 0,
                                  {},
                                  0};
            // The builder refuses data in an unused segment, so only used ones get any. The length
            // runs from 0 to 39, so a used segment with an empty block occurs too and must not
            // come back as unused.
            if (segment.used) segment.data.resize(below(40), static_cast<uint8_t>(random()));
            module.segments.push_back(segment);
        }
        // The count is drawn once and counted down; a draw in the loop condition would be repeated
        // on every pass.
        for (uint32_t i = below(8); i > 0; --i) {
            module.relocations.push_back(
                {static_cast<uint8_t>(random()), static_cast<uint8_t>(random()),
                 static_cast<uint16_t>(random()), static_cast<uint32_t>(random())});
        }
        for (uint32_t i = below(10); i > 0; --i) {
            ObjectSymbol symbol;
            symbol.kind_word = static_cast<uint16_t>(random());
            symbol.auxiliary = static_cast<uint16_t>(random());
            symbol.value = static_cast<uint32_t>(random());
            symbol.segment = static_cast<uint16_t>(random());
            // About one symbol in three has no name. The others get 0 to 11 characters, so an
            // empty name and a missing one both occur and must stay distinct.
            if (below(3) != 0) {
                symbol.name.emplace();
                // Characters run from 1 to 255. A zero byte ends a name in the file, so one inside
                // a name would cut it short.
                for (uint32_t n = below(12); n > 0; --n)
                    symbol.name->push_back(static_cast<char>(1 + below(255)));
            }
            module.symbols.push_back(symbol);
        }
        // Ranges need a segment to refer to; with none, below(segments) would divide by zero.
        for (uint32_t i = segments == 0 ? 0 : below(5); i > 0; --i) {
            // The end may equal the start or pass 64 KB: 0xFFFF + 0xFF gives 0x100FE, which needs
            // more than 16 bits.
            const uint32_t start = below(0x10000);
            module.ranges.push_back({RANGE_RECORD_TAG, static_cast<uint16_t>(random()), start,
                                     start + below(0x100),
                                     static_cast<uint16_t>(FIRST_SEGMENT_INDEX + below(segments))});
        }
        for (uint32_t i = 0; i < segments; ++i) {
            module.module_records.push_back({SEGMENT_RECORD_TAG, static_cast<uint16_t>(random()),
                                             static_cast<uint32_t>(random()),
                                             static_cast<uint16_t>(FIRST_SEGMENT_INDEX + i)});
        }
        if (below(2) != 0) module.module_records.push_back({BANK_RECORD_TAG, 0, below(16), 0});

        const ObjectBuildResult built = build_object_module(module);
        ASSERT_TRUE(built.bytes) << trial << ": " << built.error;
        const ObjectReadResult read = read_object_module(*built.bytes);
        ASSERT_TRUE(read.module) << trial << ": " << read.error;
        const ObjectModule& back = *read.module;
        const std::string at = std::to_string(trial);
        ASSERT_NO_FATAL_FAILURE(expect_same_records(
            module.segments, back.segments, at + " segment", [](const ObjectSegment& r) {
                // The tuple holds references, so the lambdas take the record by reference; a copy
                // would be gone before the comparison. The file offset is left out because the
                // builder assigns it.
                return std::tie(r.reserved, r.extent, r.in_use, r.used, r.data);
            }));
        ASSERT_NO_FATAL_FAILURE(
            expect_same_records(module.relocations, back.relocations, at + " relocation",
                                [](const RelocationRecord& r) {
                                    return std::tie(r.kind, r.segment, r.index, r.address);
                                }));
        ASSERT_NO_FATAL_FAILURE(expect_same_records(
            module.symbols, back.symbols, at + " symbol", [](const ObjectSymbol& r) {
                return std::tie(r.kind_word, r.auxiliary, r.value, r.segment, r.name);
            }));
        ASSERT_NO_FATAL_FAILURE(expect_same_records(
            module.ranges, back.ranges, at + " range",
            [](const RangeRecord& r) { return std::tie(r.reserved, r.start, r.end, r.segment); }));
        // Segment and bank records share this list, so the tag is compared as well.
        ASSERT_NO_FATAL_FAILURE(expect_same_records(
            module.module_records, back.module_records, at + " module record",
            [](const ModuleRecord& r) { return std::tie(r.tag, r.type, r.value, r.segment); }));
        // Only the header fields that a caller chooses are compared; sizes such as string_size are
        // worked out while building.
        EXPECT_EQ(
            std::tie(back.header.flags, back.header.reserved, back.range_header.reserved),
            std::tie(module.header.flags, module.header.reserved, module.range_header.reserved))
            << trial;
        const ObjectBuildResult again = build_object_module(back);
        ASSERT_TRUE(again.bytes) << trial;
        EXPECT_EQ(*again.bytes, *built.bytes) << trial;
    }
}

TEST(ObjectBuilder, RefusesWhatTheFormatCannotHold) {
    struct Row {
        const char* what;
        // Lambdas without captures convert to this plain function pointer, so each row can carry
        // its own way of spoiling an empty module.
        void (*make)(ObjectModule&);
        const char* error;
    };
    const Row rows[] = {
        {"segments", [](ObjectModule& m) { m.segments.resize(256); },
         "256 segments, more than the 255 an object module can hold"},
        {"symbols", [](ObjectModule& m) { m.symbols.resize(65536); },
         "65536 symbol records, more than the 65535 an object module can hold"},
        {"relocations", [](ObjectModule& m) { m.relocations.resize(65536); },
         "65536 relocation records, more than the 65535 an object module can hold"},
        {"block",
         [](ObjectModule& m) {
             // Two segments are made so that the oversized one is the second, which the message
             // must call segment 3.
             m.segments = {ObjectSegment{}, ObjectSegment{}};
             m.segments[1].data.resize(65537);
         },
         "segment 3: a data block of 65537 bytes, more than the 65536 a segment can hold"},
        {"unused with data",
         [](ObjectModule& m) {
             m.segments = {ObjectSegment{0, 0, 1, false, {1}, 0}};
         },
         "segment 2: unused but with data bytes"},
    };
    for (const Row& row : rows) {
        // Each row starts from a new module, so a refusal can come only from that row's own
        // change.
        ObjectModule module;
        row.make(module);
        const ObjectBuildResult built = build_object_module(module);
        EXPECT_FALSE(built.bytes) << row.what;
        EXPECT_EQ(built.error, row.error) << row.what;
    }
    // 64 KB exactly is a full CODE segment.
    ObjectModule full;
    // 0x10000 is 65536 bytes, one fewer than the block refused above, so the two cases together
    // fix the limit exactly.
    full.segments = {ObjectSegment{0, 0x10000, 1, true, std::vector<uint8_t>(0x10000), 0}};
    EXPECT_TRUE(build_object_module(full).bytes);
}

TEST(ObjectFormat, RelocationKindsTakenApart) {
    struct Row {
        uint8_t kind;
        RelocationKind decoded;
    };
    // The expected fields are width, part, form, relative, bit number and mark. Bits 0-1 give the
    // width, bits 2-3 the part, bit 4 relative, bits 5-6 the form and bit 7 the mark: 0x8c is
    // mark, part 3 (bank) and width 0 (byte). With both form bits set it is a bit kind, whose
    // number is bits 0-1 plus 4 if bit 4 is set: 0x73 gives 3 + 4 = 7, and 0x76 gives 2 + 4 = 6
    // with part 1 (low).
    const Row rows[] = {
        {0x00, {RK_WIDTH_BYTE, RK_PART_WHOLE, 0, false, 0, false}},
        {0x81, {RK_WIDTH_WORD, RK_PART_WHOLE, 0, false, 0, true}},
        {0x02, {RK_WIDTH_SYMBOL, RK_PART_WHOLE, 0, false, 0, false}},
        {0xc1, {RK_WIDTH_WORD, RK_PART_WHOLE, RK_SEGMENT, false, 0, true}},
        {0x09, {RK_WIDTH_WORD, RK_PART_HIGH, 0, false, 0, false}},
        {0x8c, {RK_WIDTH_BYTE, RK_PART_BANK, 0, false, 0, true}},
        {0x90, {RK_WIDTH_BYTE, RK_PART_WHOLE, 0, true, 0, true}},
        {0xa0, {RK_WIDTH_BYTE, RK_PART_WHOLE, RK_INBLOCK, false, 0, true}},
        {0x24, {RK_WIDTH_BYTE, RK_PART_LOW, RK_INBLOCK, false, 0, false}},
        // bits 0-1 and 4 of a bit kind are the bit number, not a width or "relative"
        {0x73, {RK_WIDTH_BYTE, RK_PART_WHOLE, RK_BIT, false, 7, false}},
        {0x61, {RK_WIDTH_BYTE, RK_PART_WHOLE, RK_BIT, false, 1, false}},
        {0x76, {RK_WIDTH_BYTE, RK_PART_LOW, RK_BIT, false, 6, false}},
    };
    for (const Row& row : rows) {
        const RelocationKind k = decode_relocation_kind(row.kind);
        const RelocationKind& e = row.decoded;
        // The kind is widened to int for the message, because a uint8_t would be printed as a
        // character.
        EXPECT_EQ(k.width, e.width) << int{row.kind};
        EXPECT_EQ(k.part, e.part) << int{row.kind};
        EXPECT_EQ(k.form, e.form) << int{row.kind};
        EXPECT_EQ(k.relative, e.relative) << int{row.kind};
        EXPECT_EQ(k.bit_number, e.bit_number) << int{row.kind};
        EXPECT_EQ(k.mark, e.mark) << int{row.kind};
    }
}

TEST(ObjectFile, RefusesWhatCannotBeAnObject) {
    std::vector<uint8_t> bytes{1, 2, 3};
    std::string problem;
    EXPECT_FALSE(read_object_file("/nonexistent/x.obj", bytes, problem));
    EXPECT_EQ(problem, "cannot open (No such file or directory)");
    // On Linux a directory can be opened for reading and fails only at the read itself, hence the
    // different wording. The text in parentheses is the system's own error message.
    EXPECT_FALSE(read_object_file(KELVAR_SOURCE_DIR, bytes, problem));
    EXPECT_EQ(problem, "cannot read (Is a directory)");
}

}  // namespace
}  // namespace kelvar::object
