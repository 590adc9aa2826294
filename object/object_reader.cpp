/*
 * Turns an object file into a readable listing or, if its code is absolute and complete, into
 * Intel HEX. run_dump reads the options and the file and calls dump_object or object_to_ihex; both
 * go through guarded, which decodes the bytes with read_module and passes the Module to a function
 * that builds the text. Faults travel as BadObject from the reader or the HEX builder up to
 * guarded, which makes them an error message. The Module refers to the image for its data blocks,
 * so the bytes must outlive it. Output is written only after the whole text exists.
 */
#include "object/object_reader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <ostream>
#include <string_view>
#include <utility>

#include "object/object_format.h"
#include "output/expressions.h"
#include "output/fixups.h"
#include "output/segments.h"
#include "symbols/symbol_table.h"

namespace kelvar {
namespace {

using namespace object;

// The kind byte is made of the fixup request kinds and the value selectors.
constexpr unsigned bits(unsigned value) {
    return value;
}
// The dump names the parts of a kind byte by the RK_ constants, while the fixup and expression
// headers have their own. If the two sets drift apart, the build stops here and the listing does
// not start to misname relocations.
static_assert(bits(RK_RELATIVE) == bits(FIX_RELATIVE) && bits(RK_INBLOCK) == bits(FIX_INBLOCK));
static_assert(bits(RK_SEGMENT) == bits(SEL_SEGMENT) && bits(RK_BIT) == bits(SEL_BIT));
static_assert(bits(RK_MARK) == bits(SEL_CALL) && bits(RK_HIGH_BYTE) == bits(SEL_HIGH));
static_assert((bits(RK_PART_MASK) & bits(SEL_BANK)) == bits(SEL_BANK));
static_assert((bits(RK_SIZE_MASK) & bits(FIX_SYMBOL)) == bits(FIX_SYMBOL));

// Adds up the digits of a layout string: "224" gives 2 + 2 + 4 = 8 bytes.
constexpr uint32_t layout_size(std::string_view layout) {
    uint32_t size = 0;
    for (char digit : layout)
        size += static_cast<uint32_t>(digit - '0');
    return size;
}
// The reader steps from record to record by the SIZE constants but decodes by the layout strings.
// If a pair disagreed, need would check a different number of bytes than read_fields goes on to
// read.
static_assert(layout_size(HEADER_LAYOUT) == HEADER_SIZE);
static_assert(layout_size(SEGMENT_ENTRY_LAYOUT) == SEGMENT_ENTRY_SIZE);
static_assert(layout_size(RELOCATION_LAYOUT) == RELOCATION_SIZE);
static_assert(layout_size(SYMBOL_LAYOUT) == SYMBOL_SIZE);
static_assert(layout_size(RANGE_HEADER_LAYOUT) == RANGE_HEADER_SIZE);
static_assert(layout_size(RANGE_LAYOUT) == RANGE_SIZE);
static_assert(layout_size(MODULE_LAYOUT) == MODULE_RECORD_SIZE);

// Segment indexes start at FIRST_SEGMENT_INDEX, so the places below it are taken off the table
// size. read_header refuses a larger count.
constexpr int MAX_SEGMENTS = SEGMENT_TABLE_SIZE - FIRST_SEGMENT_INDEX;
// Far above what 255 segments of 64 KB with their records can fill; a larger file
// is refused before it is read into memory.
constexpr std::size_t MAX_OBJECT_SIZE = std::size_t{64} << 20;
// One past the last 16-bit address. Range ends are exclusive, so a piece 0xFF00..0x10000 still
// fits.
constexpr uint32_t ADDRESS_SPACE_END = 0x10000;
// Shared by the dump's hex rows and the Intel HEX data records, so changing it changes both
// outputs.
constexpr int HEX_ROW = 16;
constexpr const char* PROGRAM = "kelvar-dump";
constexpr const char* USAGE = "usage: kelvar-dump [--ihex] [-o file] objectfile";

// Headings of the record tables, with the widths of their rows.
constexpr const char* RELOCATION_COLUMNS = "  %5s  %-4s  %-26s  %3s  %-12s  %s\n";
// The row formats in the dump functions repeat these widths by hand, so a change here needs the
// same change there to keep the columns in line.
constexpr const char* SYMBOL_COLUMNS = "  %5s  %-18s  %-18s  %5s  %-10s  %3s  %s\n";
constexpr const char* RANGE_COLUMNS = "  %5s  %3s  %-10s  %s\n";

// A fault of the object file, found while reading it; the text says what is wrong.
struct BadObject {
    // One line without the file name, which run_dump puts in front.
    std::string message;
};

// Formats in two passes: the first call only measures, on a copy because it uses up the list, and
// the second writes. For "seg 7" the length is 5, the buffer has 6 bytes for the closing zero, and
// pop_back brings the string back to 5. A length of 0 or an error gives an empty string.
std::string vtext(const char* format, va_list arguments) {
    va_list copy;
    va_copy(copy, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length <= 0) return {};
    std::string result(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(result.data(), result.size(), format, arguments);
    result.pop_back();
    return result;
}

[[gnu::format(printf, 1, 2)]] std::string text(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::string result = vtext(format, arguments);
    va_end(arguments);
    return result;
}

// Ends the reading or conversion at once. It must run below guarded, where BadObject is caught;
// the text is finished before the throw, so the argument list is already closed.
[[noreturn, gnu::format(printf, 1, 2)]] void fail(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::string message = vtext(format, arguments);
    va_end(arguments);
    throw BadObject{std::move(message)};
}

using ull = unsigned long long;

// The fields of one record, read by the writer's layout string, least significant
// byte first. The caller has made sure that the record lies inside the image.
std::array<uint32_t, 9> read_fields(std::span<const uint8_t> image, uint64_t offset,
                                    std::string_view layout) {
    // The header fills all nine places; shorter records leave the rest at zero, and callers pick
    // fields by position.
    std::array<uint32_t, 9> fields{};
    std::size_t at = static_cast<std::size_t>(offset);
    for (std::size_t field = 0; field < layout.size() && field < fields.size(); ++field) {
        const int width = layout[field] - '0';
        uint32_t value = 0;
        for (int byte = 0; byte < width; ++byte) {
            // Byte number n lands n * 8 bits up, so 78 56 34 12 becomes 0x12345678. The cast to 32
            // bits unsigned keeps the shift by 24 clear of the sign bit.
            value |= static_cast<uint32_t>(image[at + static_cast<std::size_t>(byte)])
                     << (8 * byte);
        }
        fields[field] = value;
        at += static_cast<std::size_t>(width);
    }
    return fields;
}

// Makes the narrowing explicit, which the brace initializers of the records demand. The fields
// passed here are 16 bits wide in the records.
uint16_t u16(uint32_t field) {
    return static_cast<uint16_t>(field);
}

// The module as read: every record of every section, and where the sections lie.
struct Module {
    // A view only. The dump and the HEX builder take the data blocks from it again after the
    // reading, so the caller's bytes must last as long as the Module.
    std::span<const uint8_t> image;
    Header header{};
    std::vector<SegmentEntry> segments;  // the entry of segment FIRST_SEGMENT_INDEX + i
    // The segment table follows the header directly. The other positions stay 0 until
    // place_sections works them out.
    uint64_t table_at = HEADER_SIZE;
    uint64_t relocations_at = 0;
    uint64_t symbols_at = 0;
    uint64_t strings_at = 0;
    uint64_t range_header_at = 0;
    uint64_t ranges_at = 0;
    uint64_t modules_at = 0;
    std::vector<RelocationRecord> relocations;
    std::vector<SymbolRecord> symbols;
    // Runs parallel to symbols: names[i] belongs to symbols[i]. read_records therefore adds one
    // element for each record, an empty one where the name offset is 0.
    std::vector<std::optional<std::string>> names;  // the name of each symbol record
    RangeHeader range_header{};
    std::vector<RangeRecord> ranges;
    std::vector<ModuleRecord> modules;

    // With no segments this is one below the first index, so loops from FIRST_SEGMENT_INDEX up to
    // it do not run and has_segment refuses every index.
    int last_segment() const { return FIRST_SEGMENT_INDEX + static_cast<int>(segments.size()) - 1; }
    bool has_segment(uint32_t index) const {
        return index >= static_cast<uint32_t>(FIRST_SEGMENT_INDEX) &&
               index <= static_cast<uint32_t>(last_segment());
    }
    // Does not check the index; callers stay between FIRST_SEGMENT_INDEX and last_segment().
    const SegmentEntry& entry(int index) const {
        return segments[static_cast<std::size_t>(index - FIRST_SEGMENT_INDEX)];
    }
};

// Fails unless `length` bytes at `offset` lie inside the file.
void need(const Module& module, uint64_t offset, uint64_t length, const std::string& what) {
    // The sum is made in 64 bits from positions and lengths that come from 16-bit and 32-bit
    // fields, so it does not wrap. A length of 0 exactly at the end of the file is accepted.
    const uint64_t size = module.image.size();
    if (offset + length > size) {
        fail("truncated: the file ends at 0x%llx, inside %s (%llu bytes at 0x%llx)", ull{size},
             what.c_str(), ull{length}, ull{offset});
    }
}

void read_header(Module& module) {
    const uint64_t size = module.image.size();
    // read_fields does not look at the image size, so the header bytes must be known to exist
    // before it runs.
    if (size < HEADER_SIZE) {
        fail("truncated: %llu bytes, shorter than the %u-byte header", ull{size}, HEADER_SIZE);
    }
    const auto f = read_fields(module.image, 0, HEADER_LAYOUT);
    module.header = {u16(f[0]), u16(f[1]), u16(f[2]), u16(f[3]), u16(f[4]),
                     u16(f[5]), f[6],      f[7],      u16(f[8])};
    const Header& header = module.header;
    if (header.magic != HEADER_MAGIC) {
        fail("not an object file: magic number 0x%04x, expected 0x%04x", header.magic,
             HEADER_MAGIC);
    }
    if (header.version != HEADER_VERSION) {
        fail("unsupported format version 0x%04x, expected 0x%04x", header.version, HEADER_VERSION);
    }
    // Refused before the table is read. The message gives the limit, which says more than a
    // truncation error further on would.
    if (header.segment_count > MAX_SEGMENTS) {
        fail("segment count %u is more than the %d that a module can have", header.segment_count,
             MAX_SEGMENTS);
    }
}

// The segment table and the data blocks, which follow each other in segment order.
void read_segments(Module& module) {
    const uint64_t count = module.header.segment_count;
    need(module, module.table_at, SEGMENT_ENTRY_SIZE * count, "the segment table");
    // The offset at which the next used segment's block must begin. With a table ending at 0x80
    // and blocks of 0x10 and 0x20 bytes, the entries must say 0x80 and 0x90, and the header must
    // give 0x30 data bytes.
    uint64_t expected = module.table_at + SEGMENT_ENTRY_SIZE * count;
    const uint64_t blocks_at = expected;
    for (uint64_t i = 0; i < count; ++i) {
        const auto f = read_fields(module.image, module.table_at + SEGMENT_ENTRY_SIZE * i,
                                   SEGMENT_ENTRY_LAYOUT);
        const SegmentEntry entry{f[0], f[1], f[2], f[3], f[4]};
        const int index = FIRST_SEGMENT_INDEX + static_cast<int>(i);
        // Unused entries are kept as well, because entry() finds a segment by its position in this
        // vector.
        module.segments.push_back(entry);
        // File offset 0 marks a segment without a block. Since such an entry may not claim data
        // bytes, later code can take a nonzero data size as proof that the file offset is valid.
        if (entry.file_offset == 0) {
            if (entry.data_size != 0) {
                fail("segment %d: unused (file offset 0) but %u data bytes", index,
                     entry.data_size);
            }
            continue;
        }
        // Demanding the exact offset rules out gaps and overlaps between blocks, which is what
        // lets the sum below stand for the whole data section.
        if (entry.file_offset != expected) {
            fail("segment %d: data block at 0x%x, expected 0x%llx right after the %s", index,
                 entry.file_offset, ull{expected},
                 expected == blocks_at ? "segment table" : "previous block");
        }
        need(module, expected, entry.data_size, text("the data block of segment %d", index));
        expected += entry.data_size;
    }
    if (expected - blocks_at != module.header.data_size) {
        fail("the data blocks hold %llu bytes, the header says %u", ull{expected - blocks_at},
             module.header.data_size);
    }
}

// Places the other five sections by the counts and checks that they fill the file.
void place_sections(Module& module) {
    const Header& header = module.header;
    // The header's data size can be trusted to reach the end of the last block, as read_segments
    // has compared it with the sum. Each section below is checked before the position moves on.
    uint64_t at =
        module.table_at + SEGMENT_ENTRY_SIZE * uint64_t{header.segment_count} + header.data_size;
    module.relocations_at = at;
    need(module, at, RELOCATION_SIZE * uint64_t{header.relocation_count}, "the relocation records");
    at += RELOCATION_SIZE * uint64_t{header.relocation_count};
    module.symbols_at = at;
    need(module, at, SYMBOL_SIZE * uint64_t{header.symbol_count}, "the symbol records");
    at += SYMBOL_SIZE * uint64_t{header.symbol_count};
    module.strings_at = at;
    need(module, at, header.string_size, "the string section");
    at += header.string_size;
    module.range_header_at = at;
    need(module, at, RANGE_HEADER_SIZE, "the range header");
    // The counts of range and module records are in this second header, so the last two sections
    // can be placed only after it is read.
    const auto f = read_fields(module.image, at, RANGE_HEADER_LAYOUT);
    module.range_header = {u16(f[0]), u16(f[1]), u16(f[2]), u16(f[3])};
    if (module.range_header.magic != RANGE_HEADER_MAGIC) {
        fail("range header at 0x%llx: magic number 0x%04x, expected 0x%04x", ull{at},
             module.range_header.magic, RANGE_HEADER_MAGIC);
    }
    at += RANGE_HEADER_SIZE;
    module.ranges_at = at;
    need(module, at, RANGE_SIZE * uint64_t{module.range_header.range_count}, "the range records");
    at += RANGE_SIZE * uint64_t{module.range_header.range_count};
    module.modules_at = at;
    need(module, at, MODULE_RECORD_SIZE * uint64_t{module.range_header.module_record_count},
         "the module records");
    at += MODULE_RECORD_SIZE * uint64_t{module.range_header.module_record_count};
    // The position is at most the file size after the last need, so the difference is a count of
    // surplus bytes and cannot wrap.
    if (at != module.image.size()) {
        fail("%llu byte%s after the module records, which end at 0x%llx",
             ull{module.image.size() - at}, module.image.size() - at == 1 ? "" : "s", ull{at});
    }
}

void read_records(Module& module) {
    const std::span<const uint8_t> image = module.image;
    for (uint32_t i = 0; i < module.header.relocation_count; ++i) {
        const auto f =
            read_fields(image, module.relocations_at + RELOCATION_SIZE * i, RELOCATION_LAYOUT);
        module.relocations.push_back(
            {static_cast<uint8_t>(f[0]), static_cast<uint8_t>(f[1]), u16(f[2]), f[3]});
    }
    // Exclusive end of the names. Name offsets are measured from the start of the file, which is
    // why they are compared with strings_at and added to the image's start, not to the section's.
    const uint64_t strings_end = module.strings_at + module.header.string_size;
    for (uint32_t i = 0; i < module.header.symbol_count; ++i) {
        const auto f = read_fields(image, module.symbols_at + SYMBOL_SIZE * i, SYMBOL_LAYOUT);
        const SymbolRecord record{f[0], u16(f[1]), u16(f[2]), f[3], u16(f[4])};
        module.symbols.push_back(record);
        if (record.name_offset == 0) {
            module.names.emplace_back();
            continue;
        }
        if (record.name_offset < module.strings_at || record.name_offset >= strings_end) {
            fail("symbol record %u: name offset 0x%x outside the string section (0x%llx..0x%llx)",
                 i, record.name_offset, ull{module.strings_at}, ull{strings_end});
        }
        const uint8_t* first = image.data() + record.name_offset;
        // Bounded by the string section, so a last name without its zero byte is reported and not
        // continued into the range header. A zero byte right at the offset gives an empty name,
        // which is not the same as none.
        const auto* end = static_cast<const uint8_t*>(
            std::memchr(first, 0, static_cast<std::size_t>(strings_end - record.name_offset)));
        if (end == nullptr) {
            fail(
                "symbol record %u: the name at 0x%x has no zero byte before the end of the "
                "string section",
                i, record.name_offset);
        }
        module.names.emplace_back(std::string(first, end));
    }
    for (uint32_t i = 0; i < module.range_header.range_count; ++i) {
        const auto f = read_fields(image, module.ranges_at + RANGE_SIZE * i, RANGE_LAYOUT);
        const RangeRecord range{u16(f[0]), u16(f[1]), f[2], f[3], u16(f[4])};
        if (range.tag != RANGE_RECORD_TAG) {
            fail("range record %u: tag 0x%04x, expected 0x%04x", i, range.tag, RANGE_RECORD_TAG);
        }
        if (!module.has_segment(range.segment)) {
            fail("range record %u: segment %u is not in the segment table", i, range.segment);
        }
        // A range may be empty, with start equal to end; it then covers no bytes of the block.
        if (range.start > range.end) {
            fail("range record %u: start 0x%x above its end 0x%x", i, range.start, range.end);
        }
        module.ranges.push_back(range);
    }
    for (uint32_t i = 0; i < module.range_header.module_record_count; ++i) {
        const auto f =
            read_fields(image, module.modules_at + MODULE_RECORD_SIZE * i, MODULE_LAYOUT);
        const ModuleRecord record{u16(f[0]), u16(f[1]), f[2], u16(f[3])};
        if (record.tag != SEGMENT_RECORD_TAG && record.tag != BANK_RECORD_TAG) {
            fail("module record %u: unknown tag 0x%04x", i, record.tag);
        }
        // A bank record is not held to the segment table; dump_module_records shows its segment
        // field if it is not zero.
        if (record.tag == SEGMENT_RECORD_TAG && !module.has_segment(record.segment)) {
            fail("module record %u: segment %u is not in the segment table", i, record.segment);
        }
        module.modules.push_back(record);
    }
}

// The four steps must run in this order: the header supplies the counts, read_segments confirms
// the data size, place_sections sets and checks the positions, and read_records decodes from them
// without further bounds checks on the records.
Module read_module(std::span<const uint8_t> image) {
    Module module;
    module.image = image;
    read_header(module);
    read_segments(module);
    place_sections(module);
    read_records(module);
    return module;
}

// ---- what the records say about a segment

// The segment's own symbol record (type 0x01), which carries its name.
const std::string* segment_symbol_name(const Module& module, int index) {
    for (std::size_t i = 0; i < module.symbols.size(); ++i) {
        const SymbolRecord& record = module.symbols[i];
        // The type is the high byte of the kind word: 0x0102 has type 0x01 and class bits 0x02. A
        // matching record without a name is skipped, so a later one can still supply it.
        if ((record.kind_word >> 8) == RT_SEGMENT && record.segment == index && module.names[i]) {
            return &*module.names[i];
        }
    }
    return nullptr;
}

// The first matching record counts. The result is null if the segment has none, which the reader
// allows, so callers have to test it.
const ModuleRecord* segment_record(const Module& module, int index) {
    for (const ModuleRecord& record : module.modules) {
        if (record.tag == SEGMENT_RECORD_TAG && record.segment == index) return &record;
    }
    return nullptr;
}

// An unused segment's name has bit 7 set in its first character.
bool name_marked(const std::string& name) {
    return !name.empty() && (static_cast<uint8_t>(name[0]) & 0x80) != 0;
}

// Names are raw bytes of the file. Those outside printable ASCII become \x and two hex digits, and
// so do quotes and backslashes, which keeps quoted names unambiguous: A"B is shown as A\x22B. The
// cast to unsigned makes bytes from 0x80 up compare and print as positive numbers.
std::string printable(std::string_view name) {
    std::string result;
    for (char c : name) {
        const auto byte = static_cast<uint8_t>(c);
        if (byte < 0x20 || byte > 0x7e || c == '"' || c == '\\') {
            result += text("\\x%02x", byte);
        } else {
            result += c;
        }
    }
    return result;
}

// Clears bit 7 of the first character in its own copy: 0xC1 becomes 0x41, the letter A. A name
// without the mark is unchanged.
std::string unmarked(std::string name) {
    if (!name.empty()) name[0] = static_cast<char>(static_cast<uint8_t>(name[0]) & 0x7f);
    return name;
}

// A row for two uses: lookup compares the code with the whole value, while bit_names takes it as a
// mask.
struct Named {
    uint32_t code;
    const char* name;
};

constexpr std::array<Named, 5> SEGMENT_TYPES{{
    {MT_CODE, "CODE"},
    {MT_BIT, "BIT"},
    {MT_DATA, "DATA"},
    {MT_XDATA, "XDATA"},
    {MT_IDATA, "IDATA"},
}};

// Segment attributes in the order of their bits; the overlay bits are shown apart.
constexpr std::array<Named, 10> SEGMENT_ATTRIBUTES{{
    {SA_PAGE, "PAGE"},
    {SA_INPAGE, "INPAGE"},
    {SA_BITADDRESSABLE, "BITADDRESSABLE"},
    {SA_UNIT, "UNIT"},
    {SA_INBLOCK, "INBLOCK"},
    {SA_ABSOLUTE, "absolute"},
    {SA_DECLARED, "declared"},
    {SA_SHORT, "SHORT"},
    {SA_ROMDATA, "ROMDATA"},
    {SA_COMMON, "COMMON"},
}};

// Types not listed here appear as "debug" in the symbol table, so a new record type needs a row to
// get its own name.
constexpr std::array<Named, 13> RECORD_TYPES{{
    {RT_SYMBOL, "symbol"},
    {RT_SEGMENT, "segment"},
    {RT_LINE, "line"},
    {RT_FILE, "file"},
    {RT_MODULE, "module"},
    {RT_SECTION_LINE, "section line"},
    {RT_SECTION_END, "section end"},
    {RT_SOURCE_FILE, "source file"},
    {RT_SECTION_START, "section start"},
    {RT_FILE_HEADER, "file header"},
    {RT_FILE_END, "file end"},
    {RT_EXTENT_START, "extent start"},
    {RT_EXTENT_END, "extent end"},
}};

// Names for the auxiliary field of extent start records. The end records have their own table
// below, and symbol_note picks between them by the record type.
constexpr std::array<Named, 3> EXTENT_START_CLASSES{{
    {EXTENT_START_CODE, "code"},
    {EXTENT_START_OTHER, "other"},
    {EXTENT_START_ROMDATA, "romdata"},
}};

constexpr std::array<Named, 6> EXTENT_END_CLASSES{{
    {EXTENT_END_DATA, "data"},
    {EXTENT_END_CODE, "code"},
    {EXTENT_END_XDATA, "xdata"},
    {EXTENT_END_IDATA, "idata"},
    {EXTENT_END_BITADDRESSABLE, "bit-addressable data"},
    {EXTENT_END_BIT, "bit"},
}};

// Bits of the low byte of a symbol record's kind word.
constexpr std::array<Named, 4> SYMBOL_CLASSES{{
    {SK_PUBLIC, "public"},
    {SK_EXTERN, "extern"},
    {SK_ABSOLUTE, "absolute"},
    {SK_RELOCATABLE, "relocatable"},
}};

// Indexed directly by the size bits and the part bits of a kind byte, so the order of the strings
// is their meaning. Part 0 has an empty name, as it is not printed.
constexpr std::array<const char*, 4> RELOCATION_SIZES{"byte", "word", "symbol value", "size 3"};
constexpr std::array<const char*, 4> RELOCATION_PARTS{"", "LOW", "HIGH", "BANK"};

template <std::size_t N>
const char* lookup(const std::array<Named, N>& table, uint32_t code, const char* otherwise) {
    for (const Named& row : table) {
        if (row.code == code) return row.name;
    }
    return otherwise;
}

// The names of the bits set in `bits`, with any bits not in the table in hex.
template <std::size_t N>
std::string bit_names(const std::array<Named, N>& table, uint32_t bits) {
    std::string result;
    // Collects all bits the table knows, set or not, so that what is left over can be shown. With
    // rows for 0x01 and 0x02, the value 0x12 gives the name of 0x02 followed by 0x10.
    uint32_t known = 0;
    for (const Named& row : table) {
        known |= row.code;
        if ((bits & row.code) == 0) continue;
        if (!result.empty()) result += ' ';
        result += row.name;
    }
    if ((bits & ~known) != 0) {
        if (!result.empty()) result += ' ';
        result += text("0x%x", bits & ~known);
    }
    return result;
}

std::string type_text(uint32_t type) {
    return text("0x%02x %s", type, lookup(SEGMENT_TYPES, type, "unknown"));
}

std::string attributes_text(uint32_t attributes) {
    std::string result = text("0x%04x", attributes);
    // The overlay bits are taken out first; they have no rows in the table, and bit_names would
    // print them as unknown hex.
    const std::string names =
        bit_names(SEGMENT_ATTRIBUTES, attributes & ~uint32_t{SA_OVERLAY_MASK});
    if (!names.empty()) result += ' ' + names;
    if ((attributes & SA_OVERLAY_MASK) != 0) {
        std::string numbers;
        for (int n = 0; n < 4; ++n) {
            // Bits 0x100 to 0x800 stand for the numbers 0 to 3, so overlay bits of 0x0500 are
            // shown as OVERLAY(0,2).
            if ((attributes & (0x100u << n)) == 0) continue;
            numbers += numbers.empty() ? text("%d", n) : text(",%d", n);
        }
        result += " OVERLAY(" + numbers + ")";
    }
    return result;
}

// "segment 3 MYCODE", or just the number when no record names it.
std::string segment_label(const Module& module, int index) {
    std::string label = text("segment %d", index);
    if (const std::string* name = segment_symbol_name(module, index)) {
        label += ' ' + printable(unmarked(*name));
    }
    return label;
}

// ---- the dump

void dump_header(const Module& module, std::string& out) {
    const Header& h = module.header;
    // 0x0003 is always set; 0x0004 says that undefined symbols remained after the first
    // parse, that is, that the module declares externals.
    std::string flags;
    // Holds the bits not yet explained. Each named group is removed from it, and a remainder is
    // printed in hex: 0x0017 reads as standard, declares externals, other 0x0010.
    uint32_t rest = h.flags;
    // All bits of the group must be set to count as standard. With only one of them set, that bit
    // stays in the rest and is listed as other.
    if ((rest & HEADER_FLAGS) == HEADER_FLAGS) {
        flags += " standard";
        rest &= ~uint32_t{HEADER_FLAGS};
    }
    if ((rest & HEADER_FLAG_UNDEFINED) != 0) {
        flags += flags.empty() ? " declares externals" : ", declares externals";
        rest &= ~uint32_t{HEADER_FLAG_UNDEFINED};
    }
    if (rest != 0) flags += text("%s other 0x%04x", flags.empty() ? "" : ",", rest);
    out += "header\n";
    out += text("  magic            0x%04x\n", h.magic);
    out += text("  version          0x%04x\n", h.version);
    out += text("  flags            0x%04x%s\n", h.flags, flags.c_str());
    out += text("  segments         %u\n", h.segment_count);
    out += text("  relocations      %u\n", h.relocation_count);
    out += text("  symbols          %u\n", h.symbol_count);
    out += text("  data bytes       %u\n", h.data_size);
    out += text("  string bytes     %u\n", h.string_size);
    out += text("  reserved         0x%04x\n", h.reserved);
}

// Joins three sources for each segment: its table entry, its symbol record for the name, and its
// module record for type and attributes. The reader does not insist on the last two, so the
// listing says where one is absent.
void dump_segment_table(const Module& module, std::string& out) {
    out += text("\nsegment table at 0x%08llx\n", ull{module.table_at});
    if (module.segments.empty()) out += "  none\n";
    for (int index = FIRST_SEGMENT_INDEX; index <= module.last_segment(); ++index) {
        const SegmentEntry& entry = module.entry(index);
        out += text("  segment %d\n", index);
        out += text("    reserved       0x%08x\n", entry.reserved);
        out += text("    extent         0x%08x\n", entry.extent);
        out += text("    file offset    0x%08x%s\n", entry.file_offset,
                    entry.file_offset == 0 ? " unused" : "");
        out += text("    data bytes     %u\n", entry.data_size);
        out += text("    in use         %u\n", entry.in_use);
        if (const std::string* name = segment_symbol_name(module, index)) {
            out += "    name           " + printable(unmarked(*name));
            if (name_marked(*name)) out += " (unused: bit 7 of its first character is set)";
            out += '\n';
        } else {
            out += "    name           (no segment symbol record)\n";
        }
        if (const ModuleRecord* record = segment_record(module, index)) {
            out += "    type           " + type_text(record->type) + '\n';
            out += "    attributes     " + attributes_text(record->value) + '\n';
        } else {
            out += "    type           (no segment module record)\n";
        }
    }
}

// Rows of 16 bytes, each labelled with the address of its first byte, or with its
// offset in the block ("+0010") for bytes that no piece places.
void hex_rows(std::span<const uint8_t> bytes, uint64_t first, bool as_offset, std::string& out) {
    // Twenty bytes from 0x0100 give a row 0100 with 16 bytes and a row 0110 with the last 4. An
    // empty span prints nothing.
    for (std::size_t row = 0; row < bytes.size(); row += HEX_ROW) {
        out += text(as_offset ? "      +%04llx " : "      %04llx ", ull{first + row});
        const std::size_t end = std::min(bytes.size(), row + HEX_ROW);
        for (std::size_t i = row; i < end; ++i)
            out += text(" %02x", bytes[i]);
        out += '\n';
    }
}

// Each block holds its segment's pieces back to back, in the order of their records.
void dump_data_blocks(const Module& module, std::string& out) {
    out += "\ndata blocks\n";
    if (module.segments.empty()) out += "  none\n";
    for (int index = FIRST_SEGMENT_INDEX; index <= module.last_segment(); ++index) {
        const SegmentEntry& entry = module.entry(index);
        const std::string label = segment_label(module, index);
        // Unused segments have no place in the file and end here. A used segment without bytes
        // goes on, so that its pieces are still listed.
        if (entry.file_offset == 0) {
            out += "  " + label + ": unused\n";
            continue;
        }
        if (entry.data_size == 0) {
            out += "  " + label + ": no bytes\n";
        } else {
            out += text("  %s: %u bytes at 0x%08x\n", label.c_str(), entry.data_size,
                        entry.file_offset);
        }
        // In bounds without a further check, since read_segments has tested this offset and size
        // against the image.
        const std::span<const uint8_t> block =
            module.image.subspan(entry.file_offset, entry.data_size);
        // Bytes of the block handed to pieces so far. Range records carry addresses but no block
        // offsets, so a piece's bytes are found by adding up the lengths of the earlier pieces of
        // the same segment.
        std::size_t used = 0;
        for (const RangeRecord& range : module.ranges) {
            if (range.segment != index) continue;
            const uint32_t length = range.end - range.start;
            // The reader does not compare pieces with block sizes, so the length is cut to what is
            // left. In a block of 8 bytes, pieces of 6 and 5 bytes get 6 and 2, and the second is
            // noted as having 2 in the block. The cut also keeps used from passing the block size.
            const std::size_t here = std::min<std::size_t>(length, block.size() - used);
            out += text("    piece 0x%04x..0x%04x: %u bytes", range.start, range.end, length);
            if (here == 0 && length != 0) {
                out += ", none in the block";
            } else if (here != length) {
                out += text(", %zu in the block", here);
            }
            out += '\n';
            hex_rows(block.subspan(used, here), range.start, false, out);
            used += here;
        }
        // Bytes that no piece claims have no known address, so their rows show the offset within
        // the block.
        if (used < block.size()) {
            out += text("    outside the pieces: %zu bytes\n", block.size() - used);
            hex_rows(block.subspan(used), used, true, out);
        }
    }
}

// Splits a kind byte into its size, part and class bits and puts their names together. The bit
// class is handled first and returns early, because there the low bits are part of a bit number
// and not a size.
std::string relocation_meaning(uint8_t kind) {
    const uint8_t size = kind & RK_SIZE_MASK;
    const uint8_t part = (kind & RK_PART_MASK) >> 2;
    const uint8_t group = kind & RK_CLASS_MASK;
    std::string result;
    if (group == RK_BIT) {
        const int number_bits = kind & RK_BIT_NUMBER_MASK;
        // The two lowest bits of the number stay in place and the higher one moves down by two,
        // over the part bits that lie between. Number bits of 0x12 give 2 | 4, which is bit 6.
        const int bit = (number_bits & 0x03) | (number_bits >> 2);
        result = text("bit address, bit %d", bit);
        if (part != 0) result += std::string(", ") + RELOCATION_PARTS[part];
        if ((kind & RK_MARK) != 0) result += ", mark 0x80";
        return result;
    }
    // A plain in-block relocation is named without the word "byte"; other sizes are named first
    // and in-block is added.
    if (group == RK_INBLOCK && size == 0) {
        result = "in-block";
    } else {
        result = RELOCATION_SIZES[size];
        if (group == RK_INBLOCK) result += ", in-block";
    }
    if (group == RK_SEGMENT) result += ", segment";
    if (part != 0) result += std::string(", ") + RELOCATION_PARTS[part];
    if ((kind & RK_RELATIVE) != 0) result += ", relative";
    if ((kind & RK_MARK) != 0) {
        // The writer adds the mark to a plain or segment byte whose value has a high
        // byte; anywhere else it comes from a CALL-class instruction.
        const bool byte = size == 0 && (group == 0 || group == RK_SEGMENT);
        result += byte ? ", high byte set" : ", call";
    }
    return result;
}

// The reader leaves relocation indexes unchecked, so the number is tested here before it selects a
// name. A record without a name is shown by its number alone.
std::string symbol_reference(const Module& module, uint32_t number) {
    if (number >= module.symbols.size()) return text("%u (no such record)", number);
    const auto& name = module.names[number];
    if (!name) return text("%u", number);
    return text("%u \"%s\"", number, printable(*name).c_str());
}

void dump_relocations(const Module& module, std::string& out) {
    out += text("\nrelocation records at 0x%08llx\n", ull{module.relocations_at});
    if (module.relocations.empty()) {
        out += "  none\n";
        return;
    }
    out += text(RELOCATION_COLUMNS, "no", "kind", "meaning", "seg", "address", "index");
    for (std::size_t i = 0; i < module.relocations.size(); ++i) {
        const RelocationRecord& r = module.relocations[i];
        // Padding is tested before anything else, since its zero kind would otherwise read as a
        // byte relocation on symbol record 0.
        if (r.kind == 0 && r.segment == 0 && r.index == 0 && r.address == 0) {
            out += text("  %5zu  padding (8 zero bytes)\n", i);
            continue;
        }
        uint32_t address = r.address;
        std::string note;
        // In this kind the address field carries two values: the address in the low 24 bits and
        // the operand's low byte in the top 8. A field of 0x34001234 is shown as address
        // 0x00001234 with low byte 0x34.
        if (r.kind == RK_HIGH_BYTE) {
            address &= 0x00FFFFFFu;
            note = text("  HIGH operand low byte 0x%02x", r.address >> 24);
        }
        // Segment 0 means that the relocation applies to a record and not to code, so the address
        // is a record number and is printed in decimal.
        const std::string where =
            r.segment == 0 ? text("record %u", address) : text("0x%08x", address);
        // The marker for an absolute target must be tested before the lookup, which would take it
        // for a symbol number.
        const std::string index = r.index == RELOCATION_ABSOLUTE_INDEX
                                      ? std::string("absolute")
                                      : symbol_reference(module, r.index);
        out += text("  %5zu  0x%02x  %-26s  %3u  %-12s  %s%s\n", i, unsigned{r.kind},
                    relocation_meaning(r.kind).c_str(), r.segment, where.c_str(), index.c_str(),
                    note.c_str());
    }
}

// The auxiliary field is explained for the two extent types only, each with its own table. The
// name is tested for presence before its mark, as a segment record may have none.
std::string symbol_note(const SymbolRecord& record, const std::optional<std::string>& name) {
    const uint32_t type = record.kind_word >> 8;
    if (type == RT_EXTENT_START) {
        return text("start class %u %s", record.auxiliary,
                    lookup(EXTENT_START_CLASSES, record.auxiliary, "unknown"));
    }
    if (type == RT_EXTENT_END) {
        return text("end class %u %s", record.auxiliary,
                    lookup(EXTENT_END_CLASSES, record.auxiliary, "unknown"));
    }
    if (type == RT_SEGMENT && name && name_marked(*name)) {
        return "unused: bit 7 of the first character is set";
    }
    return {};
}

void dump_symbols(const Module& module, std::string& out) {
    out += text("\nsymbol records at 0x%08llx\n", ull{module.symbols_at});
    if (module.symbols.empty()) {
        out += "  none\n";
        return;
    }
    out += text(SYMBOL_COLUMNS, "no", "type", "class", "aux", "value", "seg", "name");
    for (std::size_t i = 0; i < module.symbols.size(); ++i) {
        const SymbolRecord& record = module.symbols[i];
        const uint32_t type = record.kind_word >> 8;
        const std::string type_name = text("0x%02x %s", type, lookup(RECORD_TYPES, type, "debug"));
        std::string classes = bit_names(SYMBOL_CLASSES, record.kind_word & 0xFFu);
        if (classes.empty()) classes.push_back('-');
        const auto& name = module.names[i];
        std::string shown = "-";
        if (name) {
            // Bit 7 is a mark in segment names alone. There it is cleared and mentioned in the
            // note; in the name of another record the same byte stays and is shown escaped, for
            // example as \xc1.
            const bool segment_name = type == RT_SEGMENT && name_marked(*name);
            shown.assign(1, '"')
                .append(printable(segment_name ? unmarked(*name) : *name))
                .push_back('"');
        }
        const std::string note = symbol_note(record, name);
        out += text("  %5zu  %-18s  %-18s  %5u  0x%08x  %3u  %s%s%s\n", i, type_name.c_str(),
                    classes.c_str(), record.auxiliary, record.value, record.segment, shown.c_str(),
                    note.empty() ? "" : "  ", note.c_str());
    }
}

// Gives place and size only, as the names themselves are listed with the symbol records that point
// to them.
void dump_strings(const Module& module, std::string& out) {
    out += text("\nstring section at 0x%08llx: %u bytes\n", ull{module.strings_at},
                module.header.string_size);
}

void dump_ranges(const Module& module, std::string& out) {
    const RangeHeader& h = module.range_header;
    out += text("\nrange header at 0x%08llx\n", ull{module.range_header_at});
    out += text("  magic            0x%04x\n", h.magic);
    out += text("  reserved         0x%04x\n", h.reserved);
    out += text("  range records    %u\n", h.range_count);
    out += text("  module records   %u\n", h.module_record_count);
    out += text("\nrange records at 0x%08llx\n", ull{module.ranges_at});
    if (module.ranges.empty()) {
        out += "  none\n";
        return;
    }
    out += text(RANGE_COLUMNS, "no", "seg", "start", "end");
    for (std::size_t i = 0; i < module.ranges.size(); ++i) {
        const RangeRecord& r = module.ranges[i];
        out += text("  %5zu  %3u  0x%08x  0x%08x", i, r.segment, r.start, r.end);
        // The reader accepts any value here, so a nonzero one is made visible; zero is left out to
        // keep the rows short.
        if (r.reserved != 0) out += text("  reserved 0x%04x", r.reserved);
        out += '\n';
    }
}

void dump_module_records(const Module& module, std::string& out) {
    out += text("\nmodule records at 0x%08llx\n", ull{module.modules_at});
    if (module.modules.empty()) out += "  none\n";
    for (std::size_t i = 0; i < module.modules.size(); ++i) {
        const ModuleRecord& r = module.modules[i];
        // read_records lets just two tags through, so whatever is not a segment record below this
        // test is a bank record.
        if (r.tag == SEGMENT_RECORD_TAG) {
            out += text("  %5zu  segment %u: type %s, attributes %s\n", i, r.segment,
                        type_text(r.type).c_str(), attributes_text(r.value).c_str());
            continue;
        }
        std::string banks;
        for (int bank = 0; bank < 32; ++bank) {
            // One number for each set bit: a mask of 0x05 is listed as banks 0 2. The 1 is
            // unsigned so that bit 31 can be tested too.
            if ((r.value & (uint32_t{1} << bank)) != 0) banks += text(" %d", bank);
        }
        out += text("  %5zu  register banks: mask 0x%08x, banks%s", i, r.value,
                    banks.empty() ? " none" : banks.c_str());
        if (r.type != 0 || r.segment != 0) {
            out += text(", reserved 0x%04x 0x%04x", r.type, r.segment);
        }
        out += '\n';
    }
}

// ---- Intel HEX

std::string hex_record(uint32_t address, uint8_t type, std::span<const uint8_t> bytes) {
    // The checksum makes all bytes of the record add up to 0 modulo 256. For the bytes 02 03 at
    // 0x0100 the sum is 2 + 1 + 0 + 0 + 2 + 3 = 8, so the line is :020100000203F8. The address
    // must fit in 16 bits and the count in 8.
    uint32_t sum = static_cast<uint32_t>(bytes.size()) + (address >> 8) + (address & 0xFF) + type;
    std::string line = text(":%02X%04X%02X", static_cast<unsigned>(bytes.size()), address, type);
    for (uint8_t byte : bytes) {
        sum += byte;
        line += text("%02X", byte);
    }
    // The outer mask matters when the low byte of the sum is 0: the difference is then 0x100, and
    // the checksum has to be 00.
    line += text("%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
    return line;
}

std::string ihex_text(const Module& module) {
    // Code that is not absolute, and code that relocation records still complete,
    // can only be placed by the linker.
    for (int index = FIRST_SEGMENT_INDEX; index <= module.last_segment(); ++index) {
        // Segments without data bytes add nothing to the output, so their type and attributes do
        // not stand in the way of a conversion.
        if (module.entry(index).data_size == 0) continue;
        const ModuleRecord* record = segment_record(module, index);
        // Without this record neither the type nor the absolute attribute is known. The test also
        // has to come before the pointer is used below.
        if (record == nullptr) {
            fail("%s has no segment module record", segment_label(module, index).c_str());
        }
        if ((record->value & SA_ABSOLUTE) == 0) {
            fail("%s holds relocatable code: the module must be linked first",
                 segment_label(module, index).c_str());
        }
        if (record->type != MT_CODE) {
            fail("%s holds %u data bytes but is not a CODE segment",
                 segment_label(module, index).c_str(), module.entry(index).data_size);
        }
    }
    for (std::size_t i = 0; i < module.relocations.size(); ++i) {
        // Relocations with segment 0 apply to records and leave the code as it is, and padding has
        // segment 0 as well; both are allowed.
        if (module.relocations[i].segment != 0) {
            fail("relocation record %zu completes code of %s: the module must be linked first", i,
                 segment_label(module, module.relocations[i].segment).c_str());
        }
    }
    std::string out;
    for (int index = FIRST_SEGMENT_INDEX; index <= module.last_segment(); ++index) {
        const SegmentEntry& entry = module.entry(index);
        if (entry.data_size == 0) continue;
        const std::span<const uint8_t> block =
            module.image.subspan(entry.file_offset, entry.data_size);
        std::size_t used = 0;
        for (const RangeRecord& range : module.ranges) {
            if (range.segment != index) continue;
            // Keeps each record address within the four hex digits of the format. The end is
            // exclusive, so 0x10000 itself is allowed.
            if (range.end > ADDRESS_SPACE_END) {
                fail("%s: piece 0x%x..0x%x lies above 64 KB", segment_label(module, index).c_str(),
                     range.start, range.end);
            }
            const uint32_t length = range.end - range.start;
            // Here a piece without its bytes is an error, while the dump only notes it: cutting
            // the piece short would produce an incomplete image. The subtraction cannot wrap,
            // because used grows only after this test.
            if (length > block.size() - used) {
                fail("%s: its pieces cover more than the %zu bytes of its data block",
                     segment_label(module, index).c_str(), block.size());
            }
            // A piece 0x0000..0x0014 gives a record of 16 bytes at 0000 and one of 4 at 0010. An
            // empty piece gives none.
            for (uint32_t at = 0; at < length; at += HEX_ROW) {
                const uint32_t count = std::min<uint32_t>(HEX_ROW, length - at);
                out += hex_record(range.start + at, 0, block.subspan(used + at, count));
            }
            used += length;
        }
        // Left-over bytes have no address, so they cannot be written and the conversion fails.
        if (used != block.size()) {
            fail("%s: its pieces cover %zu of the %zu bytes of its data block",
                 segment_label(module, index).c_str(), used, block.size());
        }
    }
    // The closing end-of-file record, type 1 with no data: :00000001FF.
    out += hex_record(0, 1, {});
    return out;
}

// ---- the program

template <typename Make>
DumpResult guarded(std::span<const uint8_t> image, Make make) {
    // Covers both the reading and the making of the text, since ihex_text calls fail too. The flag
    // is set after the text is complete, so a fault leaves no partial text. Exceptions other than
    // BadObject are passed on.
    DumpResult result;
    try {
        result.text = make(read_module(image));
        result.ok = true;
    } catch (const BadObject& bad) {
        result.error = bad.message;
    }
    return result;
}

// Reads the whole file, refusing one larger than any object module can be.
bool read_file(const std::string& name, std::vector<uint8_t>& bytes, std::string& problem) {
    // Appends to bytes without clearing it; run_dump passes an empty vector.
    std::FILE* file = std::fopen(name.c_str(), "rb");
    if (file == nullptr) {
        problem = text("cannot open (%s)", std::strerror(errno));
        return false;
    }
    std::array<uint8_t, 65536> chunk;
    bool ok = true;
    for (;;) {
        const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), file);
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + static_cast<long>(got));
        // The limit is tested after each chunk, so at most 65536 bytes more than it are held in
        // memory.
        if (bytes.size() > MAX_OBJECT_SIZE) {
            problem = text("larger than any object file (more than %zu bytes)", MAX_OBJECT_SIZE);
            ok = false;
            break;
        }
        // A short read is the end or an error, told apart by ferror. If the file length is a
        // multiple of the chunk size, one more read returns 0 and ends the loop.
        if (got < chunk.size()) {
            if (std::ferror(file)) {
                problem = text("cannot read (%s)", std::strerror(errno));
                ok = false;
            }
            break;
        }
    }
    std::fclose(file);
    return ok;
}

// Status 2 stands for a wrong command line; run_dump returns 1 when reading, converting or writing
// fails.
int usage_error(std::ostream& err, const std::string& message) {
    err << PROGRAM << ": " << message << '\n' << USAGE << '\n';
    return 2;
}

}  // namespace

DumpResult dump_object(std::span<const uint8_t> image) {
    // The parts are appended in the order in which the sections lie in the file.
    return guarded(image, [](const Module& module) {
        std::string out;
        dump_header(module, out);
        dump_segment_table(module, out);
        dump_data_blocks(module, out);
        dump_relocations(module, out);
        dump_symbols(module, out);
        dump_strings(module, out);
        dump_ranges(module, out);
        dump_module_records(module, out);
        return out;
    });
}

DumpResult object_to_ihex(std::span<const uint8_t> image) {
    return guarded(image, [](const Module& module) { return ihex_text(module); });
}

// Returns 0, 1 or 2 as the exit status and writes messages to err. Arguments are examined from
// left to right, and the first wrong one ends the run before a file is opened.
int run_dump(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    bool ihex = false;
    bool options_done = false;
    std::optional<std::string> output;
    std::optional<std::string> input;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // A lone "-" is shorter than an option and counts as a file name. After "--" everything
        // does, so a file named -x can be given.
        const bool option = !options_done && argument.size() > 1 && argument[0] == '-';
        if (!option) {
            if (input) return usage_error(err, "more than one object file given");
            input = argument;
        } else if (argument == "--") {
            options_done = true;
        } else if (argument == "-h" || argument == "--help") {
            // Help ends the run at once; arguments after it are not examined.
            out << USAGE << '\n';
            return 0;
        } else if (argument == "--ihex") {
            ihex = true;
        } else if (argument == "-o") {
            if (i + 1 == arguments.size()) return usage_error(err, "-o needs a file name");
            if (output) return usage_error(err, "-o given twice");
            // Takes the next argument as it stands, even with a leading dash: -o --ihex writes to
            // a file named --ihex. The increment keeps the loop from reading it again as an
            // option.
            output = arguments[++i];
        } else {
            return usage_error(err, "unknown option " + argument);
        }
    }
    if (!input) return usage_error(err, "no object file given");

    std::vector<uint8_t> image;
    std::string problem;
    if (!read_file(*input, image, problem)) {
        err << PROGRAM << ": " << *input << ": " << problem << '\n';
        return 1;
    }
    const DumpResult result = ihex ? object_to_ihex(image) : dump_object(image);
    if (!result.ok) {
        err << PROGRAM << ": " << *input << ": " << result.error << '\n';
        return 1;
    }
    if (!output) {
        out << result.text;
        // Without the flush, text could still sit in the buffer and a failed write would go
        // unnoticed by the test that follows.
        out.flush();
        if (!out) {
            err << PROGRAM << ": write error on standard output\n";
            return 1;
        }
        return 0;
    }
    // Opened after the conversion has succeeded, so a bad object file does not truncate an
    // existing output. Binary mode keeps the line ends the same on each platform.
    std::ofstream file(*output, std::ios::binary | std::ios::trunc);
    if (!file) {
        err << PROGRAM << ": " << *output << ": cannot create (" << std::strerror(errno) << ")\n";
        return 1;
    }
    file << result.text;
    // Closing writes out the buffer, so the stream is tested afterwards to catch errors such as a
    // full disk.
    file.close();
    if (!file) {
        err << PROGRAM << ": " << *output << ": write error\n";
        return 1;
    }
    return 0;
}

}  // namespace kelvar
