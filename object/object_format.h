// The object module format, shared by the writer and by kelvar-dump. All numbers
// are little-endian; code bytes inside the data blocks keep the 8051's order.
//
// Six sections follow each other:
//   0 header, segment table, then the data block of every segment in index order
//   1 relocation records
//   2 symbol records
//   3 string section: the names of the symbol records, each ending in a zero byte
//   4 range header and range records
//   5 module records (one per segment, then the register-bank record)
#pragma once

#include <cstdint>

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

inline constexpr uint16_t HEADER_MAGIC = 0x0402;
inline constexpr uint16_t HEADER_VERSION = 0x0102;
inline constexpr uint16_t HEADER_FLAGS = 0x0003;
inline constexpr uint16_t HEADER_FLAG_UNDEFINED = 0x0004;  // the module declares externals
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

// Low byte of the kind word: the segment class of the record.
enum : uint8_t {
    SK_ABSOLUTE = 0x01,
    SK_RELOCATABLE = 0x02,
    SK_PUBLIC = 0x40,
    SK_EXTERN = 0x80,
};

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

// Segment-table entries stand for the segment indexes from this one up.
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
    RK_HIGH_BYTE = 0x08,        // exactly this kind: the HIGH operand's low byte is in bits
                                // 24-31 of the address field
};
inline constexpr uint16_t RELOCATION_ABSOLUTE_INDEX = 0xFFFF;  // the value is absolute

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
