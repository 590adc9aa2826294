/*
 * Turns a module held in memory into the byte image of an object file. The build first checks the
 * counts and data blocks against the format's limits, then adds up the section sizes to get the
 * file offsets and the total. Only after that does it allocate the buffer and write the sections
 * front to back through one cursor. The offsets stored in the segment and symbol records are
 * predicted before the bytes they point to are written, so the size sums and the write loops must
 * visit the same items in the same order.
 */
#include "object/object_builder.h"

#include <cstring>

namespace kelvar::object {
// Encodes into a stack buffer first, so the layout's digits may add up to at most MAX_RECORD_SIZE,
// and `fields` needs one value per digit.
void append_record(std::vector<uint8_t>& out, const uint32_t* fields, const char* layout) {
    uint8_t bytes[MAX_RECORD_SIZE];
    const std::size_t count = encode_record(fields, layout, bytes);
    out.insert(out.end(), bytes, bytes + count);
}

namespace {

// The module is written into a buffer of its final size: an absolute module of a large
// program holds thousands of records and names.
struct Cursor {
    // The next byte to write. Nothing here checks the end of the buffer; the size computed
    // beforehand has to cover every write.
    uint8_t* at;

    void record(const uint32_t* fields, const char* layout) {
        at += encode_record(fields, layout, at);
    }
    void bytes(const uint8_t* first, std::size_t count) {
        // An empty vector may give a null pointer, which memcpy must not get even for a count of
        // 0.
        if (count > 0) std::memcpy(at, first, count);
        at += count;
    }
};

}  // namespace

ObjectBuildResult build_object_module(const ObjectModule& module) {
    ObjectBuildResult result;
    const struct {
        const char* what;
        std::size_t count;
        std::size_t limit;
    } counts[] = {
        {"segments", module.segments.size(), MAX_SEGMENT_COUNT},
        {"relocation records", module.relocations.size(), MAX_RECORDS},
        {"symbol records", module.symbols.size(), MAX_RECORDS},
        {"range records", module.ranges.size(), MAX_RECORDS},
        {"module records", module.module_records.size(), MAX_RECORDS},
    };
    // The counts go into 16-bit fields that keep only the low two bytes: 65536 relocations would
    // be written as 0.
    for (const auto& count : counts) {
        if (count.count > count.limit) {
            result.error = std::to_string(count.count) + " " + count.what + ", more than the " +
                           std::to_string(count.limit) + " an object module can hold";
            return result;
        }
    }
    uint64_t data_size = 0;
    for (std::size_t i = 0; i < module.segments.size(); ++i) {
        const ObjectSegment& segment = module.segments[i];
        // Messages use the format's segment indexes, so the first entry is reported as segment 2.
        const std::string label = "segment " + std::to_string(FIRST_SEGMENT_INDEX + i);
        if (segment.data.size() > MAX_DATA_BLOCK_SIZE) {
            result.error = label + ": a data block of " + std::to_string(segment.data.size()) +
                           " bytes, more than the 65536 a segment can hold";
            return result;
        }
        // An unused segment gets file offset 0 in its table entry, so nothing could point to its
        // data.
        if (!segment.used && !segment.data.empty()) {
            result.error = label + ": unused but with data bytes";
            return result;
        }
        data_size += segment.data.size();
    }
    uint64_t string_size = 0;
    for (const ObjectSymbol& symbol : module.symbols) {
        // The extra byte is the terminating zero. A record without a name takes no space here,
        // while an empty name still takes one byte.
        if (symbol.name) string_size += symbol.name->size() + 1;
    }

    const auto segment_count = static_cast<uint32_t>(module.segments.size());
    const auto relocation_count = static_cast<uint32_t>(module.relocations.size());
    const auto symbol_count = static_cast<uint32_t>(module.symbols.size());
    // With two segments the data blocks start at 22 + 2 * 20 = 62. The sums are 64 bits wide so
    // that they cannot wrap before the size check.
    const uint64_t blocks_at = HEADER_SIZE + uint64_t{SEGMENT_ENTRY_SIZE} * segment_count;
    const uint64_t strings_at = blocks_at + data_size +
                                uint64_t{RELOCATION_SIZE} * relocation_count +
                                uint64_t{SYMBOL_SIZE} * symbol_count;
    const uint64_t end = strings_at + string_size + RANGE_HEADER_SIZE +
                         uint64_t{RANGE_SIZE} * module.ranges.size() +
                         uint64_t{MODULE_RECORD_SIZE} * module.module_records.size();
    // Every offset and size below is at most `end`, so this one check makes their casts to 32 bits
    // lossless.
    if (end > UINT32_MAX) {
        result.error = "the module would be larger than 4 GB";
        return result;
    }

    std::vector<uint8_t> out(static_cast<std::size_t>(end));
    Cursor cursor{out.data()};
    const Header& h = module.header;
    // Magic, version, counts and sizes come from constants and the computed values; only the flags
    // and the reserved word are taken from the module's own header.
    const uint32_t header[] = {HEADER_MAGIC,
                               HEADER_VERSION,
                               h.flags,
                               segment_count,
                               relocation_count,
                               symbol_count,
                               static_cast<uint32_t>(data_size),
                               static_cast<uint32_t>(string_size),
                               h.reserved};
    cursor.record(header, HEADER_LAYOUT);
    // Runs ahead of the cursor, which is still in the segment table. Blocks of 3 and 5 bytes after
    // a two-entry table get the offsets 62 and 65.
    uint64_t offset = blocks_at;
    for (const ObjectSegment& segment : module.segments) {
        const uint32_t entry[] = {segment.reserved, segment.extent,
                                  segment.used ? static_cast<uint32_t>(offset) : 0,
                                  static_cast<uint32_t>(segment.data.size()), segment.in_use};
        cursor.record(entry, SEGMENT_ENTRY_LAYOUT);
        offset += segment.data.size();
    }
    for (const ObjectSegment& segment : module.segments)
        cursor.bytes(segment.data.data(), segment.data.size());
    for (const RelocationRecord& r : module.relocations) {
        const uint32_t fields[] = {r.kind, r.segment, r.index, r.address};
        cursor.record(fields, RELOCATION_LAYOUT);
    }
    // Name offsets count from the start of the module, and 0 means no name. After a name of two
    // characters the next one starts 3 bytes further on, which the loop that writes the names has
    // to match.
    uint64_t name_at = strings_at;
    for (const ObjectSymbol& s : module.symbols) {
        const uint32_t fields[] = {s.name ? static_cast<uint32_t>(name_at) : 0, s.kind_word,
                                   s.auxiliary, s.value, s.segment};
        cursor.record(fields, SYMBOL_LAYOUT);
        if (s.name) name_at += s.name->size() + 1;
    }
    for (const ObjectSymbol& s : module.symbols) {
        if (!s.name) continue;
        cursor.bytes(reinterpret_cast<const uint8_t*>(s.name->data()), s.name->size());
        *cursor.at++ = 0;
    }
    const uint32_t range_header[] = {RANGE_HEADER_MAGIC, module.range_header.reserved,
                                     static_cast<uint32_t>(module.ranges.size()),
                                     static_cast<uint32_t>(module.module_records.size())};
    cursor.record(range_header, RANGE_HEADER_LAYOUT);
    for (const RangeRecord& r : module.ranges) {
        const uint32_t fields[] = {r.tag, r.reserved, r.start, r.end, r.segment};
        cursor.record(fields, RANGE_LAYOUT);
    }
    for (const ModuleRecord& m : module.module_records) {
        const uint32_t fields[] = {m.tag, m.type, m.value, m.segment};
        cursor.record(fields, MODULE_LAYOUT);
    }
    // Confirms that the size constants and the written records agree. On a mismatch `bytes` stays
    // empty, as it does for every other error.
    if (cursor.at != out.data() + out.size()) {
        result.error = "the records do not fill the module's computed size";
        return result;
    }
    result.bytes = std::move(out);
    return result;
}

}  // namespace kelvar::object
