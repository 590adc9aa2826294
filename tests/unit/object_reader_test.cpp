/*
 * Exercises a reader for little-endian object modules on three levels: dump_object, which prints a
 * module as text, object_to_ihex, which turns its code into Intel HEX, and run_dump, the command
 * around both. Images come from one module written byte by byte or from ObjectParts descriptions
 * that build() lays out, and a fixture test ties the two together byte for byte. Tests copy a
 * fixture, alter one aspect in the parts or patch the finished bytes with put16 and put32, then
 * compare the exact text or error. Offsets in the patches are therefore bound to the fixture
 * layouts: a record added to a fixture moves what follows it. The command tests work on real files
 * in the temporary directory and capture both output streams.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "dump/dump_command.h"
#include "dump/intel_hex.h"
#include "dump/object_dump.h"

namespace kelvar {
namespace {

// A little-endian byte writer for object images made by hand.
struct Bytes {
    std::vector<uint8_t> bytes;
    // Keeps only the low 8 bits, so the wider writers can pass shifted values without masking. It
    // returns the object itself so that calls chain in file order.
    Bytes& u8(uint32_t v) {
        bytes.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    // The low byte goes first: u16(0x0402) appends 02 04. u32 builds on this with the low half
    // first, so u32(0x104) appends 04 01 00 00.
    Bytes& u16(uint32_t v) { return u8(v).u8(v >> 8); }
    Bytes& u32(uint32_t v) { return u16(v).u16(v >> 16); }
    Bytes& raw(const std::vector<uint8_t>& v) {
        bytes.insert(bytes.end(), v.begin(), v.end());
        return *this;
    }
    // Adds a zero byte after the characters, so a name takes s.size() + 1 bytes. build() counts
    // the same extra byte in its string total and name offsets.
    Bytes& name(const std::string& s) {
        for (char c : s)
            u8(static_cast<uint8_t>(c));
        return u8(0);
    }
};

// Overwrites two bytes in place, low byte first, and never grows the image. The caller must make
// sure that at + 1 is inside it, since the index is not checked.
void put16(std::vector<uint8_t>& image, std::size_t at, uint32_t v) {
    image[at] = static_cast<uint8_t>(v);
    image[at + 1] = static_cast<uint8_t>(v >> 8);
}
// Same rule over four bytes: at + 3 must be inside the image.
void put32(std::vector<uint8_t>& image, std::size_t at, uint32_t v) {
    put16(image, at, v);
    put16(image, at + 2, v >> 16);
}

// A module with only absolute code: CSEG AT 100H with MOV A,#1 and SJMP $.
//   0x00 header, 0x16 segment table, 0x2a data block, 0x2e symbol records (no
//   relocation records), 0x66 strings, 0x6d range header, 0x75 range record,
//   0x83 module records, 0x97 end.
std::vector<uint8_t> absolute_code_module() {
    Bytes b;
    // Header, 22 bytes: magic, version, flags, then the counts of segments (1), relocations (0)
    // and symbols (4), then the sizes of data (4) and strings (7), and a reserved word. The later
    // section offsets follow from these counts, so they must agree with the lines below.
    b.u16(0x0402).u16(0x0102).u16(0x0003).u16(1).u16(0).u16(4).u32(4).u32(7).u16(0);
    // Reserved word, extent, file offset, data size, in-use word. The first entry of the table is
    // segment 2, and for this absolute segment the extent 0x104 is the end address of the code,
    // not its length of 4.
    b.u32(0).u32(0x104).u32(0x2a).u32(4).u32(1);        // segment 2
    // The code sits at 0x100, so the jump at 0x102 ends at 0x104 and its displacement 0xfe (-2)
    // leads back to 0x102, the jump itself. It needs no relocation.
    b.raw({0x74, 0x01, 0x80, 0xfe});                    // its data block
    // A symbol record is 14 bytes and starts with the name's offset from the start of the file,
    // not from the start of the strings. 0x66 is the first string byte. An offset of 0 means the
    // record has no name.
    b.u32(0x66).u16(0x0400).u16(0).u32(0).u16(0);       // 0 module "T"
    b.u32(0).u16(0x5c02).u16(1).u32(0x100).u16(2);      // 1 extent start
    b.u32(0).u16(0x5d02).u16(1).u32(0x104).u16(2);      // 2 extent end
    // "T" and its zero byte take 0x66 and 0x67, so "CODE" starts at 0x68. This record gives
    // segment 2 its name; the segment table holds none.
    b.u32(0x68).u16(0x0102).u16(0).u32(0).u16(2);       // 3 segment "CODE"
    b.name("T").name("CODE");                           // strings
    // Magic, reserved word, then one range record of 14 bytes and two module records of 10 bytes,
    // which puts the end at 0x75 + 14 + 20 = 0x97.
    b.u16(0x0202).u16(0).u16(1).u16(2);                 // range header
    // The end address is exclusive: 0x100 to 0x104 covers the 4 bytes of the data block.
    b.u16(0x7100).u16(0).u32(0x100).u32(0x104).u16(2);  // range record
    b.u16(0x7000).u16(0x78).u32(0x0020).u16(2);         // segment record
    // The value is a bit mask of register banks, so 1 stands for bank 0 alone.
    b.u16(0x7600).u16(0).u32(1).u16(0);                 // register banks
    return b.bytes;
}

// The parts of a module, for the builder below, which places the sections and
// the names the way the writer does.
struct SegmentPart {
    // Written as given and not derived from data: a segment that only reserves space has an extent
    // but no bytes.
    uint32_t extent;
    // False makes build() write file offset 0, which marks the segment as unused. The in-use word
    // of the table entry is 1 either way.
    bool used;
    std::vector<uint8_t> data;
};
struct SymbolPart {
    std::string name;  // empty: no name
    // The high byte of kind_word is the symbol type and the low byte holds class bits: 0x80
    // extern, 0x40 public, 0x02 relocatable, 0x01 absolute. So 0x0042 is type 0 with class public
    // relocatable.
    uint16_t kind_word, auxiliary;
    uint32_t value;
    uint16_t segment;
};
struct RelocationPart {
    uint8_t kind, segment;
    // Number of a symbol record, counted from 0. 0xffff refers to no symbol and is shown as
    // absolute.
    uint16_t index;
    // For the HIGH kinds the top byte carries the low byte of the operand and the address is the
    // lower 24 bits: 0x34000004 is address 4 with low byte 0x34. For the symbol value and bit
    // address kinds the dump reads it as a record number.
    uint32_t address;
};
struct RangePart {
    uint32_t start, end;
    uint16_t segment;
};
struct ModulePart {
    // The tag decides how the other fields are read. With 0x7000 the type is the segment type and
    // the value its attributes; with 0x7600 the value is the register bank mask, and type and
    // segment are 0 in the fixtures.
    uint16_t tag, type;
    uint32_t value;
    uint16_t segment;
};
// Holds no counts, sizes or offsets: build() derives those, so a test can add or replace entries
// without redoing any arithmetic. The position in segments sets the segment number, starting at 2,
// and the position in symbols is the number that relocations refer to.
struct ObjectParts {
    uint16_t flags = 0x0003;
    std::vector<SegmentPart> segments;
    std::vector<RelocationPart> relocations;
    std::vector<SymbolPart> symbols;
    std::vector<RangePart> ranges;
    std::vector<ModulePart> modules;
};

// Places the sections in file order: header, segment table, data blocks, relocations, symbols,
// strings, range header, ranges, module records. It does not check that the parts agree with one
// another, and the refusal tests depend on that, for example to give a 4-byte block a 6-byte
// range.
std::vector<uint8_t> build(const ObjectParts& parts) {
    // The header comes first in the file but holds the total sizes, so both are summed before
    // anything is written.
    uint32_t data = 0, strings = 0;
    for (const SegmentPart& s : parts.segments)
        data += static_cast<uint32_t>(s.data.size());
    for (const SymbolPart& s : parts.symbols) {
        if (!s.name.empty()) strings += static_cast<uint32_t>(s.name.size() + 1);
    }
    Bytes b;
    b.u16(0x0402).u16(0x0102).u16(parts.flags).u16(static_cast<uint32_t>(parts.segments.size()));
    b.u16(static_cast<uint32_t>(parts.relocations.size()));
    b.u16(static_cast<uint32_t>(parts.symbols.size())).u32(data).u32(strings).u16(0);
    // The first data block follows the table directly: with three segments, 22 + 60 = 82 = 0x52.
    uint32_t offset = 22 + 20 * static_cast<uint32_t>(parts.segments.size());
    for (const SegmentPart& s : parts.segments) {
        // A used segment without data still gets the running offset, as MYDATA does with 0x58. The
        // reader expects that offset even for an empty block.
        b.u32(0).u32(s.extent).u32(s.used ? offset : 0).u32(static_cast<uint32_t>(s.data.size()));
        b.u32(1);
        offset += static_cast<uint32_t>(s.data.size());
    }
    // The blocks need a loop of their own, in table order, because the whole table must be written
    // before the first block.
    for (const SegmentPart& s : parts.segments)
        b.raw(s.data);
    for (const RelocationPart& r : parts.relocations) {
        b.u8(r.kind).u8(r.segment).u16(r.index).u32(r.address);
    }
    // After the table loop, offset is the end of the data blocks. Relocations take 8 bytes each
    // and symbols 14, so for the relocatable module the strings start at 0x58 + 24 + 140 = 0xfc.
    uint32_t name_at = offset + 8 * static_cast<uint32_t>(parts.relocations.size()) +
                       14 * static_cast<uint32_t>(parts.symbols.size());
    for (const SymbolPart& s : parts.symbols) {
        b.u32(s.name.empty() ? 0 : name_at).u16(s.kind_word).u16(s.auxiliary).u32(s.value);
        b.u16(s.segment);
        // Must advance by exactly what name() will write. With "R" at 0xfc, its zero byte at 0xfd
        // puts "EXT1" at 0xfe.
        if (!s.name.empty()) name_at += static_cast<uint32_t>(s.name.size() + 1);
    }
    // Same order and same skipping of empty names as the loop above; otherwise the offsets already
    // written would point at the wrong names.
    for (const SymbolPart& s : parts.symbols) {
        if (!s.name.empty()) b.name(s.name);
    }
    b.u16(0x0202).u16(0).u16(static_cast<uint32_t>(parts.ranges.size()));
    b.u16(static_cast<uint32_t>(parts.modules.size()));
    for (const RangePart& r : parts.ranges) {
        b.u16(0x7100).u16(0).u32(r.start).u32(r.end).u16(r.segment);
    }
    for (const ModulePart& m : parts.modules)
        b.u16(m.tag).u16(m.type).u32(m.value).u16(m.segment);
    return b.bytes;
}

// The same module as absolute_code_module(), given as parts. A change to one must be made in the
// other, since ObjectFixture compares their bytes.
ObjectParts absolute_code_parts() {
    ObjectParts p;
    p.segments = {{0x104, true, {0x74, 0x01, 0x80, 0xfe}}};
    p.symbols = {{"T", 0x0400, 0, 0, 0},
                 {"", 0x5c02, 1, 0x100, 2},
                 {"", 0x5d02, 1, 0x104, 2},
                 {"CODE", 0x0102, 0, 0, 2}};
    p.ranges = {{0x100, 0x104, 2}};
    p.modules = {{0x7000, 0x78, 0x0020, 2}, {0x7600, 0, 1, 0}};
    return p;
}

// A relocatable module: the absolute CODE segment left unused (its name marked),
// MYCODE with LCALL EXT1 / MOV A,#HIGH(MYCODE+34H) / RET, MYDATA with only DS 20,
// banks 0 and 2.
ObjectParts relocatable_parts() {
    ObjectParts p;
    // Adds bit 2 to the standard 0x0003, shown as "declares externals"; EXT1 is the external here.
    p.flags = 0x0007;
    // These become segments 2, 3 and 4. MYDATA has an extent of 0x14 but no data, so the pieces
    // printed for it must not be looked up in a block.
    p.segments = {
        {0, false, {}}, {6, true, {0x12, 0x00, 0x00, 0x74, 0x00, 0x22}}, {0x14, true, {}}};
    // Address 1 is the operand of the call at 0 and address 4 the operand of the MOV at 3, so both
    // point past the opcode. Indexes 1 and 8 are EXT1 and MYCODE in the symbol list below. The
    // last record is all zero and must be shown as padding, not as a kind 0 relocation.
    p.relocations = {{0x81, 3, 1, 0x00000001}, {0x08, 3, 8, 0x34000004}, {0, 0, 0, 0}};
    // The order matters, as relocations name these records by position. The first character of
    // "\xc3ODE" is 'C' (0x43) with bit 7 set (0xc3), the mark of an unused segment name; the dump
    // clears the bit and prints CODE.
    p.symbols = {{"R", 0x0400, 0, 0, 0},      {"EXT1", 0x0082, 1, 0, 2},
                 {"START", 0x0042, 0, 0, 3},  {"", 0x5c02, 1, 0, 3},
                 {"", 0x5c02, 2, 0, 4},       {"", 0x5d02, 1, 6, 3},
                 {"", 0x5d02, 0, 0x14, 4},    {"\xc3ODE", 0x0102, 0, 0, 2},
                 {"MYCODE", 0x0102, 0, 0, 3}, {"MYDATA", 0x0102, 0, 0, 4}};
    p.ranges = {{0, 6, 3}, {0, 0x14, 4}};
    // The last record has mask 5, binary 101, which is where "banks 0 2" in the dump comes from.
    p.modules = {{0x7000, 0x78, 0x0020, 2},
                 {0x7000, 0x78, 0x0048, 3},
                 {0x7000, 0x7a, 0x0048, 4},
                 {0x7600, 0, 5, 0}};
    return p;
}

// EXPECT is used because ASSERT needs a function that returns void. On failure the reader's error
// is reported here, and the caller's comparison still runs on whatever text came back.
std::string dump_text(const std::vector<uint8_t>& image) {
    const DumpResult result = dump_object(image);
    EXPECT_TRUE(result.ok) << result.error;
    return result.text;
}

// The counterpart for images that must be refused. If one is accepted, the failure is recorded
// here and the caller still compares the error.
std::string dump_error(const std::vector<uint8_t>& image) {
    const DumpResult result = dump_object(image);
    EXPECT_FALSE(result.ok);
    return result.error;
}

// Anchors the builder to bytes written by hand, so a mistake in its layout shows up here and not
// as a puzzling failure in the tests that use it.
TEST(ObjectFixture, BuilderLaysOutLikeTheHandWrittenModule) {
    EXPECT_EQ(build(absolute_code_parts()), absolute_code_module());
}

TEST(ObjectDump, AbsoluteCodeModule) {
    // The dump joins several sections: the segment's name comes from symbol record 3, its type and
    // attributes from module record 0, and the piece address 0x0100 from the range record. With no
    // relocations, their section is empty and starts at the same offset as the symbols.
    EXPECT_EQ(dump_text(absolute_code_module()),
              "header\n"
              "  magic            0x0402\n"
              "  version          0x0102\n"
              "  flags            0x0003 standard\n"
              "  segments         1\n"
              "  relocations      0\n"
              "  symbols          4\n"
              "  data bytes       4\n"
              "  string bytes     7\n"
              "  reserved         0x0000\n"
              "\n"
              "segment table at 0x00000016\n"
              "  segment 2\n"
              "    reserved       0x00000000\n"
              "    extent         0x00000104\n"
              "    file offset    0x0000002a\n"
              "    data bytes     4\n"
              "    in use         1\n"
              "    name           CODE\n"
              "    type           0x78 CODE\n"
              "    attributes     0x0020 absolute\n"
              "\n"
              "data blocks\n"
              "  segment 2 CODE: 4 bytes at 0x0000002a\n"
              "    piece 0x0100..0x0104: 4 bytes\n"
              "      0100  74 01 80 fe\n"
              "\n"
              "relocation records at 0x0000002e\n"
              "  none\n"
              "\n"
              "symbol records at 0x0000002e\n"
              "     no  type                class                 aux  value       seg  name\n"
              "      0  0x04 module         -                       0  0x00000000    0  \"T\"\n"
              "      1  0x5c extent start   relocatable             1  0x00000100    2  -  "
              "start class 1 code\n"
              "      2  0x5d extent end     relocatable             1  0x00000104    2  -  "
              "end class 1 code\n"
              "      3  0x01 segment        relocatable             0  0x00000000    2  "
              "\"CODE\"\n"
              "\n"
              "string section at 0x00000066: 7 bytes\n"
              "\n"
              "range header at 0x0000006d\n"
              "  magic            0x0202\n"
              "  reserved         0x0000\n"
              "  range records    1\n"
              "  module records   2\n"
              "\n"
              "range records at 0x00000075\n"
              "     no  seg  start       end\n"
              "      0    2  0x00000100  0x00000104\n"
              "\n"
              "module records at 0x00000083\n"
              "      0  segment 2: type 0x78 CODE, attributes 0x0020 absolute\n"
              "      1  register banks: mask 0x00000001, banks 0\n");
}

// Offsets: segment table 0x16, data 0x52 (MYCODE) and 0x58 (MYDATA, empty),
// relocations 0x58, symbols 0x70, strings 0xfc, range header 0x11c, ranges 0x124,
// module records 0x140.
TEST(ObjectDump, RelocatableModule) {
    // Covers what the absolute module cannot: an unused segment, a segment with space but no
    // bytes, externals, a padding record and a HIGH operand split from its address. The 32 string
    // bytes are 2 + 5 + 6 + 5 + 7 + 7, each name counted with its zero byte.
    EXPECT_EQ(
        dump_text(build(relocatable_parts())),
        "header\n"
        "  magic            0x0402\n"
        "  version          0x0102\n"
        "  flags            0x0007 standard, declares externals\n"
        "  segments         3\n"
        "  relocations      3\n"
        "  symbols          10\n"
        "  data bytes       6\n"
        "  string bytes     32\n"
        "  reserved         0x0000\n"
        "\n"
        "segment table at 0x00000016\n"
        "  segment 2\n"
        "    reserved       0x00000000\n"
        "    extent         0x00000000\n"
        "    file offset    0x00000000 unused\n"
        "    data bytes     0\n"
        "    in use         1\n"
        "    name           CODE (unused: bit 7 of its first character is set)\n"
        "    type           0x78 CODE\n"
        "    attributes     0x0020 absolute\n"
        "  segment 3\n"
        "    reserved       0x00000000\n"
        "    extent         0x00000006\n"
        "    file offset    0x00000052\n"
        "    data bytes     6\n"
        "    in use         1\n"
        "    name           MYCODE\n"
        "    type           0x78 CODE\n"
        "    attributes     0x0048 UNIT declared\n"
        "  segment 4\n"
        "    reserved       0x00000000\n"
        "    extent         0x00000014\n"
        "    file offset    0x00000058\n"
        "    data bytes     0\n"
        "    in use         1\n"
        "    name           MYDATA\n"
        "    type           0x7a DATA\n"
        "    attributes     0x0048 UNIT declared\n"
        "\n"
        "data blocks\n"
        "  segment 2 CODE: unused\n"
        "  segment 3 MYCODE: 6 bytes at 0x00000052\n"
        "    piece 0x0000..0x0006: 6 bytes\n"
        "      0000  12 00 00 74 00 22\n"
        "  segment 4 MYDATA: no bytes\n"
        "    piece 0x0000..0x0014: 20 bytes, none in the block\n"
        "\n"
        "relocation records at 0x00000058\n"
        "     no  kind  meaning                     seg  address       index\n"
        "      0  0x81  word, call                    3  0x00000001    1 \"EXT1\"\n"
        "      1  0x08  byte, HIGH                    3  0x00000004    8 \"MYCODE\"  "
        "HIGH operand low byte 0x34\n"
        "      2  padding (8 zero bytes)\n"
        "\n"
        "symbol records at 0x00000070\n"
        "     no  type                class                 aux  value       seg  name\n"
        "      0  0x04 module         -                       0  0x00000000    0  \"R\"\n"
        "      1  0x00 symbol         extern relocatable      1  0x00000000    2  \"EXT1\"\n"
        "      2  0x00 symbol         public relocatable      0  0x00000000    3  \"START\"\n"
        "      3  0x5c extent start   relocatable             1  0x00000000    3  -  "
        "start class 1 code\n"
        "      4  0x5c extent start   relocatable             2  0x00000000    4  -  "
        "start class 2 other\n"
        "      5  0x5d extent end     relocatable             1  0x00000006    3  -  "
        "end class 1 code\n"
        "      6  0x5d extent end     relocatable             0  0x00000014    4  -  "
        "end class 0 data\n"
        "      7  0x01 segment        relocatable             0  0x00000000    2  \"CODE\"  "
        "unused: bit 7 of the first character is set\n"
        "      8  0x01 segment        relocatable             0  0x00000000    3  \"MYCODE\"\n"
        "      9  0x01 segment        relocatable             0  0x00000000    4  \"MYDATA\"\n"
        "\n"
        "string section at 0x000000fc: 32 bytes\n"
        "\n"
        "range header at 0x0000011c\n"
        "  magic            0x0202\n"
        "  reserved         0x0000\n"
        "  range records    2\n"
        "  module records   4\n"
        "\n"
        "range records at 0x00000124\n"
        "     no  seg  start       end\n"
        "      0    3  0x00000000  0x00000006\n"
        "      1    4  0x00000000  0x00000014\n"
        "\n"
        "module records at 0x00000140\n"
        "      0  segment 2: type 0x78 CODE, attributes 0x0020 absolute\n"
        "      1  segment 3: type 0x78 CODE, attributes 0x0048 UNIT declared\n"
        "      2  segment 4: type 0x7a DATA, attributes 0x0048 UNIT declared\n"
        "      3  register banks: mask 0x00000005, banks 0 2\n");
}

// Matches a whole line only: the newline put before the text lets the first line match too, and
// the one after the line rejects longer lines. Without it, the row that ends in a bare index 3
// would also match a line with a name after it. The last line of the text needs its own newline to
// be found.
bool has_line(const std::string& text, const std::string& line) {
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

TEST(ObjectDump, RelocationKinds) {
    struct Row {
        RelocationPart record;
        const char* line;
    };
    // Index 1 is EXT1 and 8 is MYCODE; 3 is an extent record without a name, so only the number
    // appears, and 77 lies past the ten symbols. For bit addresses, kind 0x71 has bit 4 and bit 0
    // set, which gives 4 + 1 = bit 5.
    const Row rows[] = {
        {{0x00, 3, 0xffff, 0x10}, "0x00  byte                          3  0x00000010    absolute"},
        {{0x01, 3, 1, 0x10}, "0x01  word                          3  0x00000010    1 \"EXT1\""},
        {{0x02, 0, 1, 4}, "0x02  symbol value                  0  record 4      1 \"EXT1\""},
        {{0x04, 3, 8, 0x10}, "0x04  byte, LOW                     3  0x00000010    8 \"MYCODE\""},
        {{0x0c, 3, 8, 0x10}, "0x0c  byte, BANK                    3  0x00000010    8 \"MYCODE\""},
        // Every kind whose part is HIGH carries the operand's low byte in bits 24-31.
        {{0x09, 3, 8, 0x12000010},
         "0x09  word, HIGH                    3  0x00000010    8 \"MYCODE\"  "
         "HIGH operand low byte 0x12"},
        {{0x88, 3, 8, 0x05000010},
         "0x88  byte, HIGH, high byte set     3  0x00000010    8 \"MYCODE\"  "
         "HIGH operand low byte 0x05"},
        {{0x10, 3, 1, 0x10}, "0x10  byte, relative                3  0x00000010    1 \"EXT1\""},
        {{0x20, 3, 1, 0x10}, "0x20  in-block                      3  0x00000010    1 \"EXT1\""},
        {{0xa0, 3, 1, 0x10}, "0xa0  in-block, call                3  0x00000010    1 \"EXT1\""},
        {{0x81, 3, 1, 0x10}, "0x81  word, call                    3  0x00000010    1 \"EXT1\""},
        {{0x80, 3, 8, 0x10}, "0x80  byte, high byte set           3  0x00000010    8 \"MYCODE\""},
        {{0x41, 3, 8, 0x10}, "0x41  word, segment                 3  0x00000010    8 \"MYCODE\""},
        {{0xc0, 3, 8, 0x10}, "0xc0  byte, segment, high byte set    3  0x00000010    8 \"MYCODE\""},
        // Bit addresses: bits 0 and 1 are the low bits of the number, bit 4 the high one.
        {{0x60, 0, 8, 5}, "0x60  bit address, bit 0            0  record 5      8 \"MYCODE\""},
        {{0x62, 0, 8, 5}, "0x62  bit address, bit 2            0  record 5      8 \"MYCODE\""},
        {{0x71, 0, 1, 5}, "0x71  bit address, bit 5            0  record 5      1 \"EXT1\""},
        {{0x73, 0, 1, 5}, "0x73  bit address, bit 7            0  record 5      1 \"EXT1\""},
        {{0x01, 3, 77, 0x10},
         "0x01  word                          3  0x00000010    "
         "77 (no such record)"},
        {{0x00, 3, 3, 0x10}, "0x00  byte                          3  0x00000010    3"},
    };
    // Only the relocations are replaced. The symbols and segment 3 must stay, because the rows
    // refer to them by number.
    ObjectParts parts = relocatable_parts();
    parts.relocations.clear();
    // Pushed in row order, so the record number in the dump equals the row index used below.
    for (const Row& row : rows)
        parts.relocations.push_back(row.record);
    const std::string text = dump_text(build(parts));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const std::string number = std::to_string(i);
        // The number is right-aligned in 7 columns and followed by two spaces, as in the dump's
        // table: row 3 starts with six spaces, row 12 with five.
        const std::string expected =
            std::string(7 - number.size(), ' ') + number + "  " + rows[i].line;
        EXPECT_TRUE(has_line(text, expected)) << "row " << i << ":\n" << expected << "\n" << text;
    }
}

TEST(ObjectDump, SymbolClassesAttributesAndUnknownTypes) {
    // The fixture has ten symbols, numbered 0 to 9, so the three added ones are records 10 to 12,
    // as in the expected lines.
    ObjectParts parts = relocatable_parts();
    parts.symbols.push_back({"ABS", 0x00c1, 0, 0x1234, 1});  // public extern absolute
    parts.symbols.push_back({"", 0x7f20, 9, 0, 0});          // type 0x7f, stray bit
    parts.symbols.push_back({"a\"b\x01", 0x0300, 0, 0, 0});  // file name to escape
    // In 0x0a01 the low byte 0x01 is PAGE, and the high byte 0x0a has bits 1 and 3 set, which
    // gives OVERLAY(1,3). In 0x8000 below, the bit has no name and is printed as a number.
    parts.modules[2] = {0x7000, 0x7b, 0x0a01, 4};            // PAGE OVERLAY(1,3)
    parts.modules[1] = {0x7000, 0x55, 0x8000, 3};            // unknown type and bit
    const std::string text = dump_text(build(parts));
    const char* lines[] = {
        "     10  0x00 symbol         public extern absolute      0  0x00001234    1  \"ABS\"",
        "     11  0x7f debug          0x20                    9  0x00000000    0  -",
        "     12  0x03 file           -                       0  0x00000000    0  "
        "\"a\\x22b\\x01\"",
        "      2  segment 4: type 0x7b XDATA, attributes 0x0a01 PAGE OVERLAY(1,3)",
        "      1  segment 3: type 0x55 unknown, attributes 0x8000 0x8000",
    };
    for (const char* line : lines)
        EXPECT_TRUE(has_line(text, line)) << line << "\n" << text;
}

TEST(ObjectDump, BytesOutsideThePiecesAreShownByOffset) {
    ObjectParts parts = absolute_code_parts();
    // The block grows to 20 bytes while the single piece covers 2, which leaves 18 without an
    // address. They are listed by offset in the block, from +0002 and, 16 bytes later, from +0012.
    // The first byte differs so that the text shows the piece starts at the beginning of the
    // block.
    parts.segments[0].data.assign(20, 0xaa);
    parts.segments[0].data[0] = 0x01;
    parts.ranges = {{0x10, 0x12, 2}};
    const std::string text = dump_text(build(parts));
    EXPECT_NE(text.find("  segment 2 CODE: 20 bytes at 0x0000002a\n"
                        "    piece 0x0010..0x0012: 2 bytes\n"
                        "      0010  01 aa\n"
                        "    outside the pieces: 18 bytes\n"
                        "      +0002  aa aa aa aa aa aa aa aa aa aa aa aa aa aa aa aa\n"
                        "      +0012  aa aa\n"),
              std::string::npos)
        << text;
}

TEST(ObjectIhex, AbsoluteCodeModule) {
    // Four bytes at 0x0100 give one data record, 04 0100 00 plus the data. The checksum is the
    // two's complement of the byte sum: 0x1F8 keeps 0xF8, and 0x100 - 0xF8 = 0x08.
    const DumpResult result = object_to_ihex(absolute_code_module());
    ASSERT_TRUE(result.ok) << result.error;
    // 04+01+00+00+74+01+80+FE = 0x1F8, checksum 0x08.
    EXPECT_EQ(result.text, ":04010000740180FE08\n:00000001FF\n");
}

TEST(ObjectIhex, RecordsHoldSixteenBytesAndStopAtPieceEnds) {
    ObjectParts parts = absolute_code_parts();
    std::vector<uint8_t> data;
    for (uint8_t b = 0; b < 18; ++b)
        data.push_back(b);
    data.push_back(0xaa);
    data.push_back(0xbb);
    parts.segments[0] = {0x32, true, data};
    // The pieces take their bytes from the block one after another: the first uses 18, the second
    // the last two. The gap from 0x12 to 0x30 takes no bytes in the block, so 0xaa lands at 0x30,
    // and no record may run across it.
    parts.ranges = {{0x0000, 0x0012, 2}, {0x0030, 0x0032, 2}};
    const DumpResult result = object_to_ihex(build(parts));
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.text,
              ":10000000000102030405060708090A0B0C0D0E0F78\n"  // 0x10 + 0x78 (0+..+15)
              ":020010001011CD\n"                              // 02+10+10+11 = 0x33
              ":02003000AABB69\n"                              // 02+30+AA+BB = 0x197
              ":00000001FF\n");
}

TEST(ObjectIhex, EmptyModuleIsOnlyTheEndRecord) {
    ObjectParts parts = absolute_code_parts();
    parts.segments[0] = {0, false, {}};
    parts.ranges.clear();
    const DumpResult result = object_to_ihex(build(parts));
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.text, ":00000001FF\n");
}

TEST(ObjectIhex, Refusals) {
    // Apart from the relocatable module, each case changes one thing in a module that converts, so
    // the expected error can only come from that change.
    ObjectParts relocation_into_code = absolute_code_parts();
    // Index 0xffff refers to no symbol, yet the record still means that a word at 0x101 is
    // unfinished, so conversion is refused.
    relocation_into_code.relocations = {{0x01, 2, 0xffff, 0x101}};
    ObjectParts short_block = absolute_code_parts();
    short_block.ranges = {{0x100, 0x106, 2}};
    ObjectParts long_block = absolute_code_parts();
    long_block.ranges = {{0x100, 0x102, 2}};
    ObjectParts above_64k = absolute_code_parts();
    // The piece is 4 bytes long, the same as the block, so the size comparison passes and only the
    // address limit is left to fail.
    above_64k.ranges = {{0xfffe, 0x10002, 2}};
    ObjectParts data_bytes = absolute_code_parts();
    // Turns the type into 0x7b, XDATA, while the name stays CODE: the refusal must go by the type
    // in the module record and not by the name.
    data_bytes.modules[0].type = 0x7b;
    struct Row {
        ObjectParts parts;
        const char* error;
    };
    const Row rows[] = {
        {relocatable_parts(),
         "segment 3 MYCODE holds relocatable code: the module must be linked "
         "first"},
        {relocation_into_code,
         "relocation record 0 completes code of segment 2 CODE: the module "
         "must be linked first"},
        {short_block, "segment 2 CODE: its pieces cover more than the 4 bytes of its data block"},
        {long_block, "segment 2 CODE: its pieces cover 2 of the 4 bytes of its data block"},
        {above_64k, "segment 2 CODE: piece 0xfffe..0x10002 lies above 64 KB"},
        {data_bytes, "segment 2 CODE holds 4 data bytes but is not a CODE segment"},
    };
    for (const Row& row : rows) {
        const DumpResult result = object_to_ihex(build(row.parts));
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, row.error);
    }
}

// Corruptions of the absolute-code module: each names the fault it must find.
TEST(ObjectErrors, MalformedModules) {
    struct Row {
        const char* what;
        void (*corrupt)(std::vector<uint8_t>&);
        const char* error;
    };
    // The patched offsets follow the layout above absolute_code_module(): for example 6, 8 and 10
    // are the header's counts, 30 and 34 the segment's file offset and data size (22 + 8 and 22 +
    // 12), 88 the name offset of symbol record 3 (0x2e + 3 * 14), and 0x8d the tag of module
    // record 1 (0x83 + 10). A wrong count shows up in a later section: 5 relocations push the
    // range header to 0x95, where its 8 bytes no longer fit before 0x97.
    const Row rows[] = {
        {"short file", [](auto& m) { m.resize(10); },
         "truncated: 10 bytes, shorter than the 22-byte header"},
        {"cut in the segment table", [](auto& m) { m.resize(30); },
         "truncated: the file ends at 0x1e, inside the segment table (20 bytes at 0x16)"},
        {"cut in the data block", [](auto& m) { m.resize(44); },
         "truncated: the file ends at 0x2c, inside the data block of segment 2 (4 bytes at "
         "0x2a)"},
        {"last byte missing", [](auto& m) { m.pop_back(); },
         "truncated: the file ends at 0x96, inside the module records (20 bytes at 0x83)"},
        {"trailing byte", [](auto& m) { m.push_back(0); },
         "1 byte after the module records, which end at 0x97"},
        {"magic", [](auto& m) { put16(m, 0, 0x1234); },
         "not an object file: magic number 0x1234, expected 0x0402"},
        {"version", [](auto& m) { put16(m, 2, 0x0101); },
         "unsupported format version 0x0101, expected 0x0102"},
        {"absurd segment count", [](auto& m) { put16(m, 6, 300); },
         "segment count 300 is more than the 255 that a module can have"},
        {"absurd symbol count", [](auto& m) { put16(m, 10, 0xffff); },
         "truncated: the file ends at 0x97, inside the symbol records (917490 bytes at 0x2e)"},
        {"relocation count past the end", [](auto& m) { put16(m, 8, 5); },
         "truncated: the file ends at 0x97, inside the range header (8 bytes at 0x95)"},
        // A block no segment can hold is refused before it is read (the file is far
        // shorter than the block).
        {"data block above 64 KB", [](auto& m) { put32(m, 34, 0x3C00000); },
         "segment 2: a data block of 62914560 bytes, more than the 65536 a segment can hold"},
        {"absurd data size", [](auto& m) { put32(m, 12, 0xffffffff); },
         "the data blocks hold 4 bytes, the header says 4294967295"},
        {"string size too large", [](auto& m) { put32(m, 16, 1000); },
         "truncated: the file ends at 0x97, inside the string section (1000 bytes at 0x66)"},
        // Three string bytes leave the range header on "ODE\0".
        {"string size too small", [](auto& m) { put32(m, 16, 3); },
         "range header at 0x69: magic number 0x444f, expected 0x0202"},
        {"data block moved", [](auto& m) { put32(m, 30, 0x2b); },
         "segment 2: data block at 0x2b, expected 0x2a right after the segment table"},
        {"unused segment with data", [](auto& m) { put32(m, 30, 0); },
         "segment 2: unused (file offset 0) but 4 data bytes"},
        {"name offset past the strings", [](auto& m) { put32(m, 88, 0x200); },
         "symbol record 3: name offset 0x200 outside the string section (0x66..0x6d)"},
        {"name offset at the end of the strings", [](auto& m) { put32(m, 88, 0x6d); },
         "symbol record 3: name offset 0x6d outside the string section (0x66..0x6d)"},
        {"name offset before the strings", [](auto& m) { put32(m, 88, 0x65); },
         "symbol record 3: name offset 0x65 outside the string section (0x66..0x6d)"},
        {"name without its zero byte", [](auto& m) { m[0x6c] = 'X'; },
         "symbol record 3: the name at 0x68 has no zero byte before the end of the string "
         "section"},
        {"range header magic", [](auto& m) { put16(m, 0x6d, 0x0203); },
         "range header at 0x6d: magic number 0x0203, expected 0x0202"},
        {"range tag", [](auto& m) { put16(m, 0x75, 0x7101); },
         "range record 0: tag 0x7101, expected 0x7100"},
        {"range of no segment", [](auto& m) { put16(m, 0x81, 9); },
         "range record 0: segment 9 is not in the segment table"},
        {"range backwards",
         [](auto& m) {
             // Exchanges the start and end fields of the range record. A range with equal ends is
             // not covered by this row.
             put32(m, 0x79, 0x104);
             put32(m, 0x7d, 0x100);
         },
         "range record 0: start 0x104 above its end 0x100"},
        {"module record tag", [](auto& m) { put16(m, 0x8d, 0x7700); },
         "module record 1: unknown tag 0x7700"},
        {"segment record of no segment", [](auto& m) { put16(m, 0x8b, 0); },
         "module record 0: segment 0 is not in the segment table"},
        {"range count past the end", [](auto& m) { put16(m, 0x71, 3); },
         "truncated: the file ends at 0x97, inside the range records (42 bytes at 0x75)"},
    };
    for (const Row& row : rows) {
        // A fresh copy for each row, since the corruption changes the image in place and must not
        // reach the next row.
        std::vector<uint8_t> image = absolute_code_module();
        row.corrupt(image);
        EXPECT_EQ(dump_error(image), row.error) << row.what;
        // The HEX path must refuse the same images. Its wording is left open here; only the dump's
        // message is compared.
        const DumpResult ihex = object_to_ihex(image);
        EXPECT_FALSE(ihex.ok) << row.what;
    }
}

TEST(ObjectErrors, OverlappingDataBlocks) {
    std::vector<uint8_t> image = build(relocatable_parts());
    // 22 header bytes, two table entries of 20 and 8 bytes into the third entry give the file
    // offset field of segment 4. That segment has no data, which shows that the position check
    // applies to empty blocks too.
    put32(image, 22 + 2 * 20 + 8, 0x51);  // MYDATA's block inside MYCODE's
    EXPECT_EQ(dump_error(image),
              "segment 4: data block at 0x51, expected 0x58 right after the previous block");
}

// Every prefix and a run of random byte changes of both fixtures: each is either
// read or refused with one line, and never read outside the image (the suite also
// runs under the sanitizers).
TEST(ObjectErrors, DamagedImagesNeverCrash) {
    // A fixed seed makes the sequence the same in each run, so a failure can be reproduced.
    std::mt19937 random(51);
    for (const std::vector<uint8_t>& good : {absolute_code_module(), build(relocatable_parts())}) {
        // Starts at the empty image and stops one byte short of the full one, so each length is a
        // real cut and must be reported as truncated.
        for (std::size_t length = 0; length < good.size(); ++length) {
            const std::vector<uint8_t> prefix(good.begin(), good.begin() + length);
            const DumpResult result = dump_object(prefix);
            EXPECT_FALSE(result.ok) << length;
            EXPECT_EQ(result.error.find('\n'), std::string::npos);
            // rfind with position 0 can match only at the start, so this tests for a prefix.
            EXPECT_EQ(result.error.rfind("truncated: ", 0), 0u) << result.error;
        }
        for (int trial = 0; trial < 2000; ++trial) {
            std::vector<uint8_t> image = good;
            for (int change = 0; change < 3; ++change) {
                // Two changes may hit the same byte or write the value already there, so the image
                // can still be valid. That is why the checks below do not demand a failure, only a
                // usable one-line error when there is one.
                image[random() % image.size()] = static_cast<uint8_t>(random());
            }
            for (const DumpResult& result : {dump_object(image), object_to_ihex(image)}) {
                if (!result.ok) {
                    EXPECT_FALSE(result.error.empty());
                    EXPECT_EQ(result.error.find('\n'), std::string::npos) << result.error;
                }
            }
        }
    }
}

// ---- the program

struct DumpRun {
    int status;
    std::string out, err;
};

// Calls the command in this process with string streams in place of the standard ones. The
// arguments start after the program name.
DumpRun run(const std::vector<std::string>& arguments) {
    std::ostringstream out, err;
    const int status = run_dump(arguments, out, err);
    return {status, out.str(), err.str()};
}

std::string temp_file(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path =
        ::testing::TempDir() + "object_reader_test_" + std::to_string(::getpid()) + "_" + name;
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    // The stream closes on return, which flushes the bytes, so the file is complete before the
    // caller uses the path.
    return path;
}

std::string read_back(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    // Reads byte for byte up to the end; the empty braces are the end-of-stream iterator. A file
    // that cannot be opened gives an empty string, which a caller sees as a mismatch.
    return std::string(std::istreambuf_iterator<char>(file), {});
}

TEST(DumpProgram, UsageErrors) {
    const std::string usage = "usage: kelvar-dump [--ihex] [-o file] objectfile\n";
    struct Row {
        std::vector<std::string> arguments;
        const char* message;
    };
    // Command line mistakes give status 2 and print the usage text after the message, unlike a
    // file that cannot be processed, which gives status 1 and a single line.
    const Row rows[] = {
        {{}, "no object file given"},
        {{"a.obj", "b.obj"}, "more than one object file given"},
        {{"-x", "a.obj"}, "unknown option -x"},
        {{"a.obj", "-o"}, "-o needs a file name"},
        {{"-o", "x", "-o", "y", "a.obj"}, "-o given twice"},
    };
    for (const Row& row : rows) {
        const DumpRun r = run(row.arguments);
        EXPECT_EQ(r.status, 2) << row.message;
        EXPECT_EQ(r.err, std::string("kelvar-dump: ") + row.message + "\n" + usage);
        EXPECT_EQ(r.out, "");
    }
    // --help and --version answer on standard output alone, with status 0, whatever
    // else the command line holds after them.
    const struct {
        std::vector<std::string> arguments;
        std::string out;
    } answers[] = {
        {{"--help"}, usage},
        {{"-h", "a.obj", "b.obj"}, usage},
        {{"--version"}, "kelvar-dump 1.0\n"},
        {{"--version", "--bogus"}, "kelvar-dump 1.0\n"},
    };
    for (const auto& answer : answers) {
        const DumpRun r = run(answer.arguments);
        EXPECT_EQ(r.status, 0) << answer.arguments[0];
        EXPECT_EQ(r.out, answer.out);
        EXPECT_EQ(r.err, "");
    }
}

TEST(DumpProgram, WritesTheDumpOrTheHex) {
    const std::string object = temp_file("good.obj", absolute_code_module());
    const DumpRun dump = run({object});
    EXPECT_EQ(dump.status, 0);
    EXPECT_EQ(dump.err, "");
    // Compared with the library's own result, since the text itself is checked in ObjectDump. What
    // matters here is that the command adds nothing to it.
    EXPECT_EQ(dump.out, dump_object(absolute_code_module()).text);

    const std::string hex =
        ::testing::TempDir() + "object_reader_test_" + std::to_string(::getpid()) + "_good.hex";
    // With -o the text goes to the file only, so both captured streams must stay empty.
    const DumpRun to_file = run({"--ihex", "-o", hex, object});
    EXPECT_EQ(to_file.status, 0);
    EXPECT_EQ(to_file.out, "");
    EXPECT_EQ(to_file.err, "");
    EXPECT_EQ(read_back(hex), ":04010000740180FE08\n:00000001FF\n");
}

TEST(DumpProgram, FailuresNameTheFile) {
    std::vector<uint8_t> cut = absolute_code_module();
    cut.resize(10);
    const std::string bad = temp_file("cut.obj", cut);
    const std::string relocatable = temp_file("reloc.obj", build(relocatable_parts()));
    const std::string missing = ::testing::TempDir() + "object_reader_test_missing.obj";
    struct Row {
        std::vector<std::string> arguments;
        // A std::string, since the expected messages include temporary paths known only at run
        // time.
        std::string err;
    };
    const Row rows[] = {
        {{bad}, "kelvar-dump: " + bad + ": truncated: 10 bytes, shorter than the 22-byte header\n"},
        {{missing}, "kelvar-dump: " + missing + ": cannot open (No such file or directory)\n"},
        {{"--ihex", relocatable},
         "kelvar-dump: " + relocatable +
             ": segment 3 MYCODE holds relocatable code: the module must be linked first\n"},
    };
    for (const Row& row : rows) {
        const DumpRun r = run(row.arguments);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, row.err);
        EXPECT_EQ(r.out, "");
    }
}

// The output may not be the input, under its own name or through a link, and the
// input is left as it was.
TEST(DumpProgram, RefusesToWriteOverItsInput) {
    const std::vector<uint8_t> module = absolute_code_module();
    const std::string object = temp_file("self.obj", module);
    // Both link names derive from the object's path, which carries the process id. They are
    // removed first because link and symlink fail on an existing name, which a stopped run with
    // the same id could have left behind.
    const std::string linked = object + ".link";
    const std::string symbolic = object + ".symlink";
    ::unlink(linked.c_str());
    ::unlink(symbolic.c_str());
    ASSERT_EQ(::link(object.c_str(), linked.c_str()), 0);
    ASSERT_EQ(::symlink(object.c_str(), symbolic.c_str()), 0);
    // The hard link is a second name for the same file and the symbolic link leads to it, so
    // comparing path strings would catch only the first case. The message names the output as it
    // was given.
    for (const std::string& output : {object, linked, symbolic}) {
        for (const bool ihex : {true, false}) {
            std::vector<std::string> arguments = {"-o", output, object};
            if (ihex) arguments.insert(arguments.begin(), "--ihex");
            const DumpRun r = run(arguments);
            EXPECT_EQ(r.status, 1) << output;
            EXPECT_EQ(r.err, "kelvar-dump: " + output +
                                 ": is the object file being read; not written over\n");
            // Checked after each run and against the original bytes, because opening the output
            // for writing could already have emptied the input even if an error followed.
            EXPECT_EQ(read_back(object), std::string(module.begin(), module.end()));
        }
    }
    ::unlink(linked.c_str());
    ::unlink(symbolic.c_str());
}

}  // namespace
}  // namespace kelvar
