// Whole object modules, byte for byte: small sources are assembled by the real
// program in a fresh directory and the file it writes is compared with bytes put
// together field by field from the format tables (every number little-endian).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The expected image, built in file order.
struct Image {
    std::vector<uint8_t> bytes;

    Image& u8(uint32_t v) {
        bytes.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    Image& u16(uint32_t v) { return u8(v).u8(v >> 8); }
    Image& u32(uint32_t v) { return u16(v).u16(v >> 16); }
    Image& name(const std::string& text) {
        for (char c : text)
            u8(static_cast<uint8_t>(c));
        return u8(0);
    }
    uint32_t size() const { return static_cast<uint32_t>(bytes.size()); }

    Image& header(uint16_t flags, uint16_t segments, uint16_t relocations, uint16_t symbols,
                  uint32_t data_bytes, uint32_t string_bytes) {
        return u16(0x0402)
            .u16(0x0102)
            .u16(flags)
            .u16(segments)
            .u16(relocations)
            .u16(symbols)
            .u32(data_bytes)
            .u32(string_bytes)
            .u16(0);
    }
    Image& segment_entry(uint32_t extent, uint32_t file_offset, uint32_t data_bytes) {
        return u32(0).u32(extent).u32(file_offset).u32(data_bytes).u32(1);
    }
    Image& relocation(uint8_t kind, uint8_t segment, uint16_t index, uint32_t address) {
        return u8(kind).u8(segment).u16(index).u32(address);
    }
    Image& symbol(uint32_t name_offset, uint16_t kind_word, uint16_t auxiliary, uint32_t value,
                  uint16_t segment) {
        return u32(name_offset).u16(kind_word).u16(auxiliary).u32(value).u16(segment);
    }
    Image& range_header(uint16_t ranges, uint16_t module_records) {
        return u16(0x0202).u16(0).u16(ranges).u16(module_records);
    }
    Image& range(uint32_t start, uint32_t end, uint16_t segment) {
        return u16(0x7100).u16(0).u32(start).u32(end).u16(segment);
    }
    Image& segment_record(uint8_t type, uint16_t attributes, uint16_t segment) {
        return u16(0x7000).u16(type).u32(attributes).u16(segment);
    }
    Image& bank_record(uint32_t mask) { return u16(0x7600).u16(0).u32(mask).u16(0); }
};

std::vector<uint8_t> read_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A fresh directory for one run, removed afterwards.
class RunDirectory {
public:
    RunDirectory() {
        std::string pattern = (fs::temp_directory_path() / "object_bytes_XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~RunDirectory() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

    void write(const std::string& name, const std::string& text) const {
        std::ofstream(path_ / name, std::ios::binary) << text;
    }
    // Runs a command line in the directory; the exit status, or -1.
    int run(const std::string& command) const {
        const std::string line = "cd '" + path_.string() + "' && env -u TMPDIR COPYRIGHT=MARVEN " +
                                 command + " >run.out 2>run.err";
        const int status = std::system(line.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::vector<uint8_t> assemble(const std::string& source_name, const std::string& text) const {
        write(source_name, text);
        EXPECT_EQ(run(std::string("'") + KELVAR_BINARY + "' " + source_name), 0);
        const fs::path object = path_ / (fs::path(source_name).stem().string() + ".obj");
        return read_bytes(object);
    }

private:
    fs::path path_;
};

// The first byte at which two images differ, for a readable failure.
std::string first_difference(const std::vector<uint8_t>& actual,
                             const std::vector<uint8_t>& expected) {
    for (std::size_t i = 0; i < actual.size() && i < expected.size(); ++i) {
        if (actual[i] != expected[i]) {
            return "offset " + std::to_string(i) + ": " + std::to_string(actual[i]) +
                   ", expected " + std::to_string(expected[i]);
        }
    }
    return "sizes " + std::to_string(actual.size()) + " and " + std::to_string(expected.size());
}

TEST(ObjectBytes, AbsoluteCodeWithoutSymbols) {
    RunDirectory dir;
    ASSERT_FALSE(dir.path().empty());
    const std::vector<uint8_t> actual = dir.assemble("abs.src", "\tMOV\tA,#12H\n\tEND\n");

    // Segment 2 is the absolute CODE segment selected at the start of the source.
    const uint32_t segment_table = 22;
    const uint32_t data = segment_table + 20;   // one entry
    const uint32_t symbols = data + 2;          // two code bytes, no relocations
    const uint32_t strings = symbols + 4 * 14;  // "abs", "CODE"
    Image expected;
    expected.header(0x0003, 1, 0, 4, 2, 4 + 5);
    expected.segment_entry(2, data, 2);
    expected.u8(0x74).u8(0x12);
    expected.symbol(strings, 0x0400, 0, 0, 0);      // module record, named after the source
    expected.symbol(0, 0x5C02, 1, 0, 2);            // extent start, class 1 (code)
    expected.symbol(0, 0x5D02, 1, 2, 2);            // extent end at 2
    expected.symbol(strings + 4, 0x0102, 0, 0, 2);  // segment record of CODE
    ASSERT_EQ(expected.size(), strings);
    expected.name("abs").name("CODE");
    expected.range_header(1, 2);
    expected.range(0, 2, 2);
    expected.segment_record(0x78, 0x0020, 2);
    expected.bank_record(0x00000001);

    EXPECT_EQ(actual, expected.bytes) << first_difference(actual, expected.bytes);
}

TEST(ObjectBytes, RelocatableSegmentWithExternalAndPublic) {
    RunDirectory dir;
    ASSERT_FALSE(dir.path().empty());
    const std::vector<uint8_t> actual = dir.assemble("rel.src",
                                                     "\tEXTRN\tCODE (EXT)\n"
                                                     "\tPUBLIC\tENTRY\n"
                                                     "PRG\tSEGMENT\tCODE\n"
                                                     "\tRSEG\tPRG\n"
                                                     "ENTRY:\tLJMP\tEXT\n"
                                                     "\tEND\n");

    // Segments: 2 the absolute CODE segment (no bytes, but its extent was marked by
    // the EXTRN), 3 PRG. Nine symbol records, the last two the segment records, so
    // PRG's own record is number 8.
    const uint32_t data = 22 + 2 * 20;
    const uint32_t relocations = data + 3;
    const uint32_t symbols = relocations + 3 * 8;
    const uint32_t strings = symbols + 9 * 14;
    const uint32_t rel = strings, ext = rel + 4, entry = ext + 4, code = entry + 6, prg = code + 5;
    Image expected;
    expected.header(0x0007, 2, 3, 9, 3, 23);  // 0x0004: externals left undefined
    expected.segment_entry(0, data, 0);
    expected.segment_entry(3, data, 3);
    expected.u8(0x02).u8(0x00).u8(0x00);      // LJMP EXT, the address left to the linker
    expected.relocation(0x02, 0, 8, 3);       // value of record 3 (PRG's extent start)
    expected.relocation(0x01, 3, 2, 1);       // word at PRG:1, relative to external record 2
    expected.relocation(0x02, 0, 8, 6);       // value of record 6 (PRG's extent end)
    expected.symbol(rel, 0x0400, 0, 0, 0);    // module
    expected.symbol(0, 0x5C02, 1, 0, 2);      // extent start of CODE, for the EXTRN CODE group
    expected.symbol(ext, 0x0082, 1, 0, 2);    // EXT, jumped to: auxiliary 1
    expected.symbol(0, 0x5C02, 1, 0, 3);      // extent start of PRG, at the label
    expected.symbol(entry, 0x0042, 0, 0, 3);  // ENTRY, public
    expected.symbol(0, 0x5D02, 1, 0, 2);      // extent end of CODE
    expected.symbol(0, 0x5D02, 1, 3, 3);      // extent end of PRG
    expected.symbol(code, 0x0102, 0, 0, 2);
    expected.symbol(prg, 0x0102, 0, 0, 3);
    ASSERT_EQ(expected.size(), strings);
    expected.name("rel").name("EXT").name("ENTRY").name("CODE").name("PRG");
    expected.range_header(1, 3);
    expected.range(0, 3, 3);
    expected.segment_record(0x78, 0x0020, 2);
    expected.segment_record(0x78, 0x0048, 3);  // UNIT, declared
    expected.bank_record(0x00000001);

    EXPECT_EQ(actual, expected.bytes) << first_difference(actual, expected.bytes);
}

// The Intel HEX of the example program, its bytes worked out from the encoding
// table: LJMP MAIN at 0, then the code from 30H (MOV SP,#5FH 75 81 5F; MOV TMOD,#01H
// 75 89 01; CPL P1.0 B2 90; MOV R7,#10 7F 0A; ACALL 40H 11 40; DJNZ R7,$-2 DF FC;
// SJMP 36H 80 F6; CLR TR0 C2 8C; MOV TH0,#3CH 75 8C 3C; MOV TL0,#0B0H 75 8A B0;
// CLR TF0 C2 8D; SETB TR0 D2 8C; JNB TF0,$ 30 8D FD; RET 22).
TEST(ObjectBytes, BlinkExampleAsIntelHex) {
    RunDirectory dir;
    ASSERT_FALSE(dir.path().empty());
    fs::copy_file(fs::path(KELVAR_SOURCE_DIR) / "examples" / "blink.src", dir.path() / "blink.src");
    ASSERT_EQ(dir.run(std::string("'") + KELVAR_BINARY + "' blink.src"), 0);
    ASSERT_EQ(dir.run(std::string("'") + KELVAR_DUMP_BINARY + "' --ihex -o blink.hex blink.obj"),
              0);
    const std::vector<uint8_t> hex = read_bytes(dir.path() / "blink.hex");
    EXPECT_EQ(std::string(hex.begin(), hex.end()),
              ":03000000020030CB\n"
              ":1000300075815F758901B2907F0A1140DFFC80F6FF\n"
              ":10004000C28C758C3C758AB0C28DD28C308DFD22ED\n"
              ":00000001FF\n");
}

}  // namespace
