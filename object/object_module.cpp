/*
 * Decodes the bytes of an object file into an ObjectModule and answers lookups on the result.
 * read_object_module runs four steps on one shared Reading: the header gives the counts, the
 * segment table leads to the data blocks, the counts place the remaining sections, and the records
 * are then decoded from those places. The order matters, since the later steps rely on bounds that
 * earlier ones checked, and read_fields checks none itself. A fault found on the way is thrown as
 * BadObject and comes back as error text without a module. read_object_file is separate and brings
 * a file's bytes into memory.
 */
#include "object/object_module.h"

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

namespace kelvar::object {
namespace {

// A fault of the object file, found while reading it; the text says what is wrong.
struct BadObject {
    std::string message;
};

std::string vtext(const char* format, va_list arguments) {
    // The measuring call uses up the list it is given, so it runs on a copy and leaves the
    // original for the second call. The length leaves out the closing zero byte: for "abc" it is
    // 3, the buffer gets 4 bytes, and pop_back drops the zero again. An empty or failed format
    // gives an empty string.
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

// The message is complete and va_end has run before the throw. The BadObject is caught in
// read_object_module, so a call from outside its try block would let the exception escape.
[[noreturn, gnu::format(printf, 1, 2)]] void fail(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::string message = vtext(format, arguments);
    va_end(arguments);
    throw BadObject{std::move(message)};
}

using ull = unsigned long long;

// One field of 1, 2 or 4 bytes, least significant byte first.
inline uint32_t little_endian(const uint8_t* at, char width) {
    // With width '2' the bytes 34 12 give 0x1234. A width other than '1' or '2' is read as four
    // bytes; there the casts come before the shifts, because a byte of 0x80 or more moved up by 24
    // bits does not fit a signed int.
    switch (width) {
        case '1':
            return at[0];
        case '2':
            return static_cast<uint32_t>(at[0] | at[1] << 8);
        default:
            return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
                   static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
    }
}

// The fields of one record, read by its layout string (widths of 1, 2 or 4 bytes). The
// caller has made sure that the record lies inside the image. A link reads every record of
// every module, so the layout is walked once without measuring it first.
inline std::array<uint32_t, 9> read_fields(std::span<const uint8_t> image, uint64_t offset,
                                           const char* layout) {
    // Nine places are enough for the header, which has the most fields of the records read here. A
    // shorter layout leaves the remaining places at zero. A layout "224" would take its fields
    // from offsets 0, 2 and 4 of the record.
    std::array<uint32_t, 9> fields{};
    const uint8_t* at = image.data() + static_cast<std::size_t>(offset);
    for (std::size_t field = 0; layout[field] != '\0' && field < fields.size(); ++field) {
        fields[field] = little_endian(at, layout[field]);
        at += layout[field] - '0';
    }
    return fields;
}

// The brace initializers of the records refuse a silent narrowing from 32 bits, so 16-bit fields
// pass through here. A field read with width 1 or 2 loses nothing.
uint16_t u16(uint32_t field) {
    return static_cast<uint16_t>(field);
}

// The image and the module being read from it.
struct Reading {
    // A view of the caller's bytes, which must stay in place until read_records is done. Data
    // blocks and names are copied out of it into the module.
    std::span<const uint8_t> image;
    ObjectModule module;
};

// Fails unless `length` bytes at `offset` lie inside the file.
void need(const Reading& reading, uint64_t offset, uint64_t length, const std::string& what) {
    // Offsets and lengths are built from 16-bit and 32-bit fields but added in 64 bits, so the sum
    // does not wrap. The end is exclusive: in a file of 0x100 bytes, 0x10 bytes at 0xF0 fit and at
    // 0xF1 they do not.
    const uint64_t size = reading.image.size();
    if (offset + length > size) {
        fail("truncated: the file ends at 0x%llx, inside %s (%llu bytes at 0x%llx)", ull{size},
             what.c_str(), ull{length}, ull{offset});
    }
}

void read_header(Reading& reading) {
    const uint64_t size = reading.image.size();
    // This has to come first, because read_fields takes the header bytes without looking at the
    // size of the image.
    if (size < HEADER_SIZE) {
        fail("truncated: %llu bytes, shorter than the %u-byte header", ull{size}, HEADER_SIZE);
    }
    const auto f = read_fields(reading.image, 0, HEADER_LAYOUT);
    Header& header = reading.module.header;
    header = {u16(f[0]), u16(f[1]), u16(f[2]), u16(f[3]), u16(f[4]),
              u16(f[5]), f[6],      f[7],      u16(f[8])};
    // The magic number is tested before the version, so that a file of some other kind is reported
    // as such and not as an unsupported version.
    if (header.magic != HEADER_MAGIC) {
        fail("not an object file: magic number 0x%04x, expected 0x%04x", header.magic,
             HEADER_MAGIC);
    }
    if (header.version != HEADER_VERSION) {
        fail("unsupported format version 0x%04x, expected 0x%04x", header.version, HEADER_VERSION);
    }
    if (header.segment_count > MAX_SEGMENT_COUNT) {
        fail("segment count %u is more than the %d that a module can have", header.segment_count,
             MAX_SEGMENT_COUNT);
    }
}

// The segment table and the data blocks, which follow each other in segment order.
void read_segments(Reading& reading) {
    ObjectModule& module = reading.module;
    const uint64_t count = module.header.segment_count;
    const uint64_t table_at = module.layout.segment_table;
    need(reading, table_at, SEGMENT_ENTRY_SIZE * count, "the segment table");
    // Where the next data block has to start. If the table ends at 0x80 and two used segments hold
    // 0x10 and 0x20 bytes, their offsets must be 0x80 and 0x90; expected ends at 0xB0, and the
    // header's data size must be 0x30.
    uint64_t expected = table_at + SEGMENT_ENTRY_SIZE * count;
    const uint64_t blocks_at = expected;
    for (uint64_t i = 0; i < count; ++i) {
        const auto f =
            read_fields(reading.image, table_at + SEGMENT_ENTRY_SIZE * i, SEGMENT_ENTRY_LAYOUT);
        const SegmentEntry entry{f[0], f[1], f[2], f[3], f[4]};
        const int index = FIRST_SEGMENT_INDEX + static_cast<int>(i);
        // Unused segments get an element too, so that position i always belongs to index
        // FIRST_SEGMENT_INDEX + i. The reference holds for this round only, as the next
        // emplace_back may move the elements.
        ObjectSegment& segment = module.segments.emplace_back();
        segment.reserved = entry.reserved;
        segment.extent = entry.extent;
        segment.in_use = entry.in_use;
        segment.file_offset = entry.file_offset;
        segment.used = entry.file_offset != 0;
        if (!segment.used) {
            if (entry.data_size != 0) {
                fail("segment %d: unused (file offset 0) but %u data bytes", index,
                     entry.data_size);
            }
            continue;
        }
        // A used segment without data bytes must still carry the running offset; it just does not
        // advance it.
        if (entry.file_offset != expected) {
            fail("segment %d: data block at 0x%x, expected 0x%llx right after the %s", index,
                 entry.file_offset, ull{expected},
                 expected == blocks_at ? "segment table" : "previous block");
        }
        if (entry.data_size > MAX_DATA_BLOCK_SIZE) {
            fail("segment %d: a data block of %u bytes, more than the %u a segment can hold", index,
                 entry.data_size, MAX_DATA_BLOCK_SIZE);
        }
        need(reading, expected, entry.data_size, text("the data block of segment %d", index));
        const auto first = reading.image.begin() + static_cast<std::ptrdiff_t>(expected);
        segment.data.assign(first, first + entry.data_size);
        expected += entry.data_size;
    }
    if (expected - blocks_at != module.header.data_size) {
        fail("the data blocks hold %llu bytes, the header says %u", ull{expected - blocks_at},
             module.header.data_size);
    }
}

// Places the other five sections by the counts and checks that they fill the file.
void place_sections(Reading& reading) {
    ObjectModule& module = reading.module;
    const Header& header = module.header;
    ObjectLayout& layout = module.layout;
    // read_segments has shown that the header's data size equals the sum of the blocks, so this is
    // the end of the last block. From here on each section is checked with need before the
    // position moves past it.
    uint64_t at = layout.segment_table + SEGMENT_ENTRY_SIZE * uint64_t{header.segment_count} +
                  header.data_size;
    layout.relocations = at;
    need(reading, at, RELOCATION_SIZE * uint64_t{header.relocation_count},
         "the relocation records");
    at += RELOCATION_SIZE * uint64_t{header.relocation_count};
    layout.symbols = at;
    need(reading, at, SYMBOL_SIZE * uint64_t{header.symbol_count}, "the symbol records");
    at += SYMBOL_SIZE * uint64_t{header.symbol_count};
    layout.strings = at;
    need(reading, at, header.string_size, "the string section");
    at += header.string_size;
    layout.range_header = at;
    need(reading, at, RANGE_HEADER_SIZE, "the range header");
    const auto f = read_fields(reading.image, at, RANGE_HEADER_LAYOUT);
    module.range_header = {u16(f[0]), u16(f[1]), u16(f[2]), u16(f[3])};
    if (module.range_header.magic != RANGE_HEADER_MAGIC) {
        fail("range header at 0x%llx: magic number 0x%04x, expected 0x%04x", ull{at},
             module.range_header.magic, RANGE_HEADER_MAGIC);
    }
    at += RANGE_HEADER_SIZE;
    layout.ranges = at;
    need(reading, at, RANGE_SIZE * uint64_t{module.range_header.range_count}, "the range records");
    at += RANGE_SIZE * uint64_t{module.range_header.range_count};
    layout.module_records = at;
    need(reading, at, MODULE_RECORD_SIZE * uint64_t{module.range_header.module_record_count},
         "the module records");
    at += MODULE_RECORD_SIZE * uint64_t{module.range_header.module_record_count};
    const uint64_t size = reading.image.size();
    // The last need has made sure that the position is not beyond the end, so the subtraction
    // cannot wrap and what differs here is surplus bytes.
    if (at != size) {
        fail("%llu byte%s after the module records, which end at 0x%llx", ull{size - at},
             size - at == 1 ? "" : "s", ull{at});
    }
}

void read_records(Reading& reading) {
    ObjectModule& module = reading.module;
    const std::span<const uint8_t> image = reading.image;
    const ObjectLayout& layout = module.layout;
    // place_sections has already checked both counts against the file, so the room reserved is
    // backed by records that are there.
    module.relocations.reserve(module.header.relocation_count);
    module.symbols.reserve(module.header.symbol_count);
    for (uint32_t i = 0; i < module.header.relocation_count; ++i) {
        const auto f =
            read_fields(image, layout.relocations + RELOCATION_SIZE * i, RELOCATION_LAYOUT);
        module.relocations.push_back(
            {static_cast<uint8_t>(f[0]), static_cast<uint8_t>(f[1]), u16(f[2]), f[3]});
    }
    // Name offsets count from the start of the file, not of the section. With strings at 0x200 and
    // 0x10 string bytes, 0x200 to 0x20F are accepted and 0x210 is refused.
    const uint64_t strings_end = layout.strings + module.header.string_size;
    for (uint32_t i = 0; i < module.header.symbol_count; ++i) {
        const auto f = read_fields(image, layout.symbols + SYMBOL_SIZE * i, SYMBOL_LAYOUT);
        ObjectSymbol& symbol = module.symbols.emplace_back();
        symbol.name_offset = f[0];
        symbol.kind_word = u16(f[1]);
        symbol.auxiliary = u16(f[2]);
        symbol.value = f[3];
        symbol.segment = u16(f[4]);
        // Offset 0 means no name and leaves the optional empty. That differs from an offset
        // pointing at a zero byte, which gives a name that is present but empty.
        if (symbol.name_offset == 0) continue;
        if (symbol.name_offset < layout.strings || symbol.name_offset >= strings_end) {
            fail("symbol record %u: name offset 0x%x outside the string section (0x%llx..0x%llx)",
                 i, symbol.name_offset, ull{layout.strings}, ull{strings_end});
        }
        const uint8_t* first = image.data() + symbol.name_offset;
        // The search stops at the end of the string section, so a name cannot run on into the
        // range header behind it.
        const auto* end = static_cast<const uint8_t*>(
            std::memchr(first, 0, static_cast<std::size_t>(strings_end - symbol.name_offset)));
        if (end == nullptr) {
            fail(
                "symbol record %u: the name at 0x%x has no zero byte before the end of the "
                "string section",
                i, symbol.name_offset);
        }
        symbol.name.emplace(first, end);
    }
    for (uint32_t i = 0; i < module.range_header.range_count; ++i) {
        const auto f = read_fields(image, layout.ranges + RANGE_SIZE * i, RANGE_LAYOUT);
        const RangeRecord range{u16(f[0]), u16(f[1]), f[2], f[3], u16(f[4])};
        if (range.tag != RANGE_RECORD_TAG) {
            fail("range record %u: tag 0x%04x, expected 0x%04x", i, range.tag, RANGE_RECORD_TAG);
        }
        if (!module.has_segment(range.segment)) {
            fail("range record %u: segment %u is not in the segment table", i, range.segment);
        }
        // Equal start and end are accepted as an empty range.
        if (range.start > range.end) {
            fail("range record %u: start 0x%x above its end 0x%x", i, range.start, range.end);
        }
        module.ranges.push_back(range);
    }
    for (uint32_t i = 0; i < module.range_header.module_record_count; ++i) {
        const auto f =
            read_fields(image, layout.module_records + MODULE_RECORD_SIZE * i, MODULE_LAYOUT);
        const ModuleRecord record{u16(f[0]), u16(f[1]), f[2], u16(f[3])};
        if (record.tag != SEGMENT_RECORD_TAG && record.tag != BANK_RECORD_TAG) {
            fail("module record %u: unknown tag 0x%04x", i, record.tag);
        }
        // Only segment records must name a segment of the table; the segment field of a bank
        // record is taken as it is.
        if (record.tag == SEGMENT_RECORD_TAG && !module.has_segment(record.segment)) {
            fail("module record %u: segment %u is not in the segment table", i, record.segment);
        }
        module.module_records.push_back(record);
    }
}

}  // namespace

bool name_marked(const std::string& name) {
    return !name.empty() && (static_cast<uint8_t>(name[0]) & UNUSED_NAME_MARK) != 0;
}

// Works on its own copy, so the caller's string keeps the mark. A name without the mark, or an
// empty one, comes back unchanged.
std::string unmarked_name(std::string name) {
    if (!name.empty()) {
        name[0] = static_cast<char>(static_cast<uint8_t>(name[0]) & ~UNUSED_NAME_MARK);
    }
    return name;
}

// For an empty table last_segment is one below the first index, so no index passes.
bool ObjectModule::has_segment(uint32_t index) const {
    return index >= static_cast<uint32_t>(FIRST_SEGMENT_INDEX) &&
           index <= static_cast<uint32_t>(last_segment());
}

// There is no bounds check here. With a first index of 2, index 5 is element 3.
const ObjectSegment& ObjectModule::segment(int index) const {
    return segments[static_cast<std::size_t>(index - FIRST_SEGMENT_INDEX)];
}

ObjectSegment& ObjectModule::segment(int index) {
    return segments[static_cast<std::size_t>(index - FIRST_SEGMENT_INDEX)];
}

// The first named record of the segment wins; a nameless one is passed over. The pointer leads
// into symbols and becomes invalid when that vector changes. It is null when nothing matches.
const std::string* ObjectModule::segment_name(int index) const {
    for (const ObjectSymbol& symbol : symbols) {
        if (symbol.type() == RT_SEGMENT && symbol.segment == index && symbol.name) {
            return &*symbol.name;
        }
    }
    return nullptr;
}

const ModuleRecord* ObjectModule::segment_record(int index) const {
    for (const ModuleRecord& record : module_records) {
        if (record.tag == SEGMENT_RECORD_TAG && record.segment == index) return &record;
    }
    return nullptr;
}

// The first bank record decides and later ones are not looked at. A result of 0 can mean no record
// or a record whose mask is 0.
uint32_t ObjectModule::bank_mask() const {
    for (const ModuleRecord& record : module_records) {
        if (record.tag == BANK_RECORD_TAG) return record.value;
    }
    return 0;
}

const std::string* ObjectModule::module_name() const {
    for (const ObjectSymbol& symbol : symbols) {
        if (symbol.type() == RT_MODULE && symbol.name) return &*symbol.name;
    }
    return nullptr;
}

// All four fields must be zero. A record of kind 0 with, say, a nonzero index is an ordinary
// relocation.
bool is_padding(const RelocationRecord& record) {
    return record.kind == 0 && record.segment == 0 && record.index == 0 && record.address == 0;
}

// The module is moved into the result after the fourth step, so a half-read one never gets out.
// Exceptions other than BadObject, such as a failed allocation, pass through to the caller.
ObjectReadResult read_object_module(std::span<const uint8_t> image) {
    ObjectReadResult result;
    try {
        Reading reading{image, {}};
        read_header(reading);
        read_segments(reading);
        place_sections(reading);
        read_records(reading);
        result.module = std::move(reading.module);
    } catch (const BadObject& bad) {
        result.error = bad.message;
    }
    return result;
}

bool read_object_file(const std::string& name, std::vector<uint8_t>& bytes, std::string& problem) {
    bytes.clear();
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
        // Tested after each chunk, so at most 65536 bytes beyond the limit are held. A file of
        // exactly the limit is accepted.
        if (bytes.size() > MAX_OBJECT_FILE_SIZE) {
            problem =
                text("larger than any object file (more than %zu bytes)", MAX_OBJECT_FILE_SIZE);
            ok = false;
            break;
        }
        // A short count means the end of the file or an error, and ferror tells which. A file of
        // exactly 65536 bytes needs a second read, which returns 0. On an error bytes keeps what
        // was read so far.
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

}  // namespace kelvar::object
