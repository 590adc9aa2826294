// The object module format, shared by the assembler's writer, kelvar-dump and the
// linker: every record kind, field layout, flag, memory type, segment attribute,
// selector and relocation kind by name. All numbers are little-endian; code bytes
// inside the data blocks keep the 8051's order. object_module.h reads a whole
// module into memory, object_builder.h writes one from memory.
//
// Six sections follow each other:
//   0 header, segment table, then the data block of every segment in index order
//   1 relocation records
//   2 symbol records
//   3 string section: the names of the symbol records, each ending in a zero byte
//   4 range header and range records
//   5 module records (one per segment, then the register-bank record)
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace kelvar::object {

inline constexpr int SECTION_COUNT = 6;
enum Section {
    SECTION_DATA = 0,
    SECTION_RELOCATIONS,
    SECTION_SYMBOLS,
    SECTION_STRINGS,
    SECTION_RANGES,
    SECTION_MODULES
};

// Layout strings of write_record: one digit per field, its width in bytes.
inline constexpr const char* HEADER_LAYOUT = "222222442";
inline constexpr const char* SEGMENT_ENTRY_LAYOUT = "44444";
inline constexpr const char* RANGE_HEADER_LAYOUT = "2222";
inline constexpr const char* RELOCATION_LAYOUT = "1124";
inline constexpr const char* SYMBOL_LAYOUT = "42242";
inline constexpr const char* RANGE_LAYOUT = "22442";
inline constexpr const char* MODULE_LAYOUT = "2242";

inline constexpr uint32_t HEADER_SIZE = 22;
inline constexpr uint32_t SEGMENT_ENTRY_SIZE = 20;
inline constexpr uint32_t RELOCATION_SIZE = 8;
inline constexpr uint32_t SYMBOL_SIZE = 14;
inline constexpr uint32_t RANGE_HEADER_SIZE = 8;
inline constexpr uint32_t RANGE_SIZE = 14;
inline constexpr uint32_t MODULE_RECORD_SIZE = 10;

// A field layout is one digit per field; the sizes follow from the layouts.
constexpr uint32_t layout_size(const char* layout) {
    uint32_t size = 0;
    for (; *layout != '\0'; ++layout)
        size += static_cast<uint32_t>(*layout - '0');
    return size;
}
static_assert(layout_size(HEADER_LAYOUT) == HEADER_SIZE);
static_assert(layout_size(SEGMENT_ENTRY_LAYOUT) == SEGMENT_ENTRY_SIZE);
static_assert(layout_size(RELOCATION_LAYOUT) == RELOCATION_SIZE);
static_assert(layout_size(SYMBOL_LAYOUT) == SYMBOL_SIZE);
static_assert(layout_size(RANGE_HEADER_LAYOUT) == RANGE_HEADER_SIZE);
static_assert(layout_size(RANGE_LAYOUT) == RANGE_SIZE);
static_assert(layout_size(MODULE_LAYOUT) == MODULE_RECORD_SIZE);

// The largest record: the header.
inline constexpr uint32_t MAX_RECORD_SIZE = HEADER_SIZE;
static_assert(SEGMENT_ENTRY_SIZE <= MAX_RECORD_SIZE && RELOCATION_SIZE <= MAX_RECORD_SIZE &&
              SYMBOL_SIZE <= MAX_RECORD_SIZE && RANGE_HEADER_SIZE <= MAX_RECORD_SIZE &&
              RANGE_SIZE <= MAX_RECORD_SIZE && MODULE_RECORD_SIZE <= MAX_RECORD_SIZE);

// Writes one record into `bytes`: every field least significant byte first, its width
// (1, 2 or 4) given by the layout. Returns the number of bytes written.
constexpr std::size_t encode_record(const uint32_t* fields, const char* layout, uint8_t* bytes) {
    std::size_t count = 0;
    for (int i = 0; layout[i] != '\0'; ++i) {
        const int width = layout[i] - '0';
        for (int b = 0; b < width; ++b)
            bytes[count++] = static_cast<uint8_t>(fields[i] >> (8 * b));
    }
    return count;
}

inline constexpr uint16_t HEADER_MAGIC = 0x0402;
inline constexpr uint16_t HEADER_VERSION = 0x0102;
inline constexpr uint16_t HEADER_FLAGS = 0x0003;
inline constexpr uint16_t HEADER_FLAG_UNDEFINED = 0x0004;  // the module declares externals
// Every count of the header and the range header is 16 bits wide.
inline constexpr uint32_t MAX_RECORDS = 0xFFFF;
inline constexpr uint16_t RANGE_HEADER_MAGIC = 0x0202;
inline constexpr uint16_t RANGE_RECORD_TAG = 0x7100;
inline constexpr uint16_t SEGMENT_RECORD_TAG = 0x7000;
inline constexpr uint16_t BANK_RECORD_TAG = 0x7600;

// Types of symbol records (the high byte of the kind word).
enum : uint8_t {
    RT_SYMBOL = 0x00,
    RT_SEGMENT = 0x01,
    RT_LINE = 0x02,
    RT_FILE = 0x03,
    RT_MODULE = 0x04,
    RT_SECTION_LINE = 0x08,
    RT_SECTION_END = 0x11,
    RT_SOURCE_FILE = 0x1D,
    RT_SECTION_START = 0x25,
    RT_FILE_HEADER = 0x50,
    RT_FILE_END = 0x56,
    RT_EXTENT_START = 0x5C,
    RT_EXTENT_END = 0x5D,
    RT_TYPE_7F = 0x7F,
};

// The fixed fields of the assembler line information records.
inline constexpr uint16_t FILE_HEADER_VALUE = 0x10;
inline constexpr uint16_t FILE_HEADER_AUXILIARY = 0x10;
inline constexpr uint16_t SOURCE_FILE_AUXILIARY = 1;
inline constexpr uint16_t FILE_END_AUXILIARY = 1;
inline constexpr uint16_t SECTION_START_AUXILIARY = 1;
inline constexpr uint16_t SECTION_LINE_AUXILIARY = 2;

// The name of every record type the format defines; any other type is a debug record
// that ?SYMB wrote (RT_TYPE_7F among them, which the controls select apart).
struct RecordTypeName {
    uint8_t type;
    const char* name;
};
inline constexpr RecordTypeName RECORD_TYPE_NAMES[] = {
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
};

// The name of a record type, or nullptr for a debug record.
constexpr const char* record_type_name(uint8_t type) {
    for (const RecordTypeName& row : RECORD_TYPE_NAMES) {
        if (row.type == type) return row.name;
    }
    return nullptr;
}

// Every record kind above has its row, once.
constexpr bool record_types_named_once() {
    constexpr uint8_t kinds[] = {RT_SYMBOL,        RT_SEGMENT,      RT_LINE,        RT_FILE,
                                 RT_MODULE,        RT_SECTION_LINE, RT_SECTION_END, RT_SOURCE_FILE,
                                 RT_SECTION_START, RT_FILE_HEADER,  RT_FILE_END,    RT_EXTENT_START,
                                 RT_EXTENT_END};
    if (std::size(kinds) != std::size(RECORD_TYPE_NAMES)) return false;
    for (const uint8_t kind : kinds) {
        int rows = 0;
        for (const RecordTypeName& row : RECORD_TYPE_NAMES)
            rows += row.type == kind;
        if (rows != 1) return false;
    }
    return record_type_name(RT_TYPE_7F) == nullptr;
}
static_assert(record_types_named_once(), "RECORD_TYPE_NAMES must name every record kind once");

// Low byte of the kind word: the segment class of the record (absolute when its
// segment field is 1, relocatable for any other segment), and the scope bits.
enum : uint8_t {
    SK_ABSOLUTE = 0x01,
    SK_RELOCATABLE = 0x02,
    SK_PUBLIC = 0x40,
    SK_EXTERN = 0x80,
    SK_SCOPE_MASK = SK_PUBLIC | SK_EXTERN,
};

// The kind word of a symbol record: the record type in the high byte.
constexpr uint16_t kind_word(uint8_t type, uint8_t classes) {
    return static_cast<uint16_t>(type << 8 | classes);
}
constexpr uint8_t record_type(uint16_t kind_word) {
    return static_cast<uint8_t>(kind_word >> 8);
}

// A segment name whose first character has bit 7 set marks an unused segment.
inline constexpr uint8_t UNUSED_NAME_MARK = 0x80;

// Memory types: the type word of a segment module record, and the memory type of
// symbols and expression values in the assembler.
enum MemoryType : uint8_t {
    MT_NONE = 0,
    MT_CODE = 0x78,
    MT_BIT = 0x79,
    MT_DATA = 0x7A,
    MT_XDATA = 0x7B,
    MT_IDATA = 0x7C,
};

// The attribute word of a segment module record.
enum SegmentAttribute : uint16_t {
    SA_PAGE = 0x0001,
    SA_INPAGE = 0x0002,
    SA_BITADDRESSABLE = 0x0004,
    SA_UNIT = 0x0008,
    SA_INBLOCK = 0x0010,
    SA_ABSOLUTE = 0x0020,
    SA_DECLARED = 0x0040,
    SA_OVERLAY_MASK = 0x0F00,  // OVERLAY(n) sets SA_OVERLAY_FIRST << n, n 0 to 3
    SA_SHORT = 0x1000,
    SA_ROMDATA = 0x2000,
    SA_COMMON = 0x4000,
};
inline constexpr uint16_t SA_OVERLAY_FIRST = 0x0100;
inline constexpr int MAX_OVERLAY_NUMBER = 3;
// The attributes that say how a relocatable segment is placed.
inline constexpr uint16_t SA_RELOCATION_MASK =
    SA_PAGE | SA_INPAGE | SA_BITADDRESSABLE | SA_UNIT | SA_INBLOCK;

// Segment indexes: 0 is no segment, 1 stands for absolute values, and the segment
// table's entries stand for the indexes from FIRST_SEGMENT_INDEX up.
inline constexpr int NO_SEGMENT = 0;
inline constexpr int ABSOLUTE_SEGMENT = 1;
inline constexpr int MAX_SEGMENT_COUNT = 255;
// The largest data block a segment can hold: 64 KB of code.
inline constexpr uint32_t MAX_DATA_BLOCK_SIZE = 0x10000;

// The records as the file holds them, in field order.
struct Header {
    uint16_t magic, version, flags, segment_count, relocation_count, symbol_count;
    uint32_t data_size, string_size;
    uint16_t reserved;
};
struct SegmentEntry {
    uint32_t reserved, extent, file_offset, data_size, in_use;
};
struct RelocationRecord {
    uint8_t kind, segment;
    uint16_t index;
    uint32_t address;
};
struct SymbolRecord {
    uint32_t name_offset;
    uint16_t kind_word, auxiliary;
    uint32_t value;
    uint16_t segment;
};
struct RangeHeader {
    uint16_t magic, reserved, range_count, module_record_count;
};
struct RangeRecord {
    uint16_t tag, reserved;
    uint32_t start, end;
    uint16_t segment;
};
struct ModuleRecord {
    uint16_t tag, type;
    uint32_t value;
    uint16_t segment;
};

inline constexpr int FIRST_SEGMENT_INDEX = 2;

// The kind byte of a relocation record: the fixup's request kind ORed with the selector
// of its value, and the mark in bit 7.
enum : uint8_t {
    RK_SIZE_MASK = 0x03,        // 0 byte, 1 word, 2 the value of a symbol record
    RK_PART_MASK = 0x0C,        // 4 LOW, 8 HIGH, 12 BANK
    RK_RELATIVE = 0x10,         // PC-relative displacement
    RK_CLASS_MASK = 0x60,       // one of the three below, or 0
    RK_INBLOCK = 0x20,          // 11-bit address within a 2 KB block
    RK_SEGMENT = 0x40,          // the value names a segment
    RK_BIT = 0x60,              // a bit address, its bit number in the bits below
    RK_BIT_NUMBER_MASK = 0x13,  // bits 0 and 1 are bits 0 and 1 of the number, bit 4 is bit 2
    RK_MARK = 0x80,             // a CALL-class operand, or a byte whose value has a high byte
};
enum : uint8_t {
    RK_WIDTH_BYTE = 0,
    RK_WIDTH_WORD = 1,
    RK_WIDTH_SYMBOL = 2,  // completes the value of the symbol record the address names
};
enum : uint8_t {
    RK_PART_WHOLE = 0,
    RK_PART_LOW = 1,
    RK_PART_HIGH = 2,
    RK_PART_BANK = 3,
};
inline constexpr int RK_PART_SHIFT = 2;

// A kind byte taken apart.
struct RelocationKind {
    uint8_t width = RK_WIDTH_BYTE;  // for a bit address always a byte
    uint8_t part = RK_PART_WHOLE;   // RK_PART_...
    uint8_t form = 0;               // 0, RK_INBLOCK, RK_SEGMENT or RK_BIT
    bool relative = false;
    uint8_t bit_number = 0;  // for RK_BIT: bits 0 and 1 of the kind, then bit 4
    bool mark = false;       // RK_MARK
};

constexpr RelocationKind decode_relocation_kind(uint8_t kind) {
    RelocationKind decoded;
    decoded.part = static_cast<uint8_t>((kind & RK_PART_MASK) >> RK_PART_SHIFT);
    decoded.form = kind & RK_CLASS_MASK;
    decoded.mark = (kind & RK_MARK) != 0;
    if (decoded.form == RK_BIT) {
        decoded.bit_number = static_cast<uint8_t>((kind & 0x03) | ((kind & RK_RELATIVE) >> 2));
        return decoded;
    }
    decoded.width = kind & RK_SIZE_MASK;
    decoded.relative = (kind & RK_RELATIVE) != 0;
    return decoded;
}
static_assert(decode_relocation_kind(0x73).bit_number == 7);
static_assert(decode_relocation_kind(0x62).bit_number == 2);
inline constexpr uint16_t RELOCATION_ABSOLUTE_INDEX = 0xFFFF;  // the value is absolute
// For every kind whose part is HIGH, the low byte of HIGH's operand sits in bits 24-31
// of the address field (the linker needs it for the carry into the high byte); the
// address itself uses the bits below.
inline constexpr int HIGH_OPERAND_SHIFT = 24;
inline constexpr uint32_t RELOCATION_ADDRESS_MASK = 0x00FFFFFF;

// The assembler's names for the parts of a kind byte. A relocation's kind is a request
// kind ORed with the selector of its value.
enum FixupKind : uint8_t {
    FIX_BYTE = 0x00,
    FIX_WORD = 0x01,
    FIX_SYMBOL = 0x02,
    FIX_RELATIVE = 0x10,
    FIX_INBLOCK = 0x20,
};
// Selectors: which part of a value a relocation takes, and what the value is.
enum Selector : uint16_t {
    SEL_WHOLE = 0,
    SEL_LOW = 4,
    SEL_HIGH = 8,
    SEL_BANK = 12,
    SEL_CALL = 0x80,     // set in the operand of a CALL-class instruction
    SEL_SEGMENT = 0x40,  // the expression names a segment
    SEL_BIT = 0x60,      // byte.bit on a relocatable byte, plus the bit number
};
static_assert(unsigned{FIX_RELATIVE} == RK_RELATIVE && unsigned{FIX_INBLOCK} == RK_INBLOCK);
static_assert((unsigned{FIX_WORD} | FIX_SYMBOL) == RK_SIZE_MASK);
static_assert(unsigned{SEL_SEGMENT} == RK_SEGMENT && unsigned{SEL_BIT} == RK_BIT);
static_assert(unsigned{SEL_CALL} == RK_MARK);
static_assert(unsigned{SEL_LOW} == RK_PART_LOW << RK_PART_SHIFT);
static_assert(unsigned{SEL_HIGH} == RK_PART_HIGH << RK_PART_SHIFT);
static_assert(unsigned{SEL_BANK} == RK_PART_MASK);

// Classes in the auxiliary field of the extent records.
enum : uint8_t {
    EXTENT_START_CODE = 1,
    EXTENT_START_OTHER = 2,
    EXTENT_START_ROMDATA = 3,
};
enum : uint8_t {
    EXTENT_END_DATA = 0,
    EXTENT_END_CODE = 1,
    EXTENT_END_XDATA = 2,
    EXTENT_END_IDATA = 3,
    EXTENT_END_BITADDRESSABLE = 4,
    EXTENT_END_BIT = 5,
};

}  // namespace kelvar::object
