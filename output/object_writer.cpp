#include "output/object_writer.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "core/diagnostics.h"
#include "core/files.h"
#include "core/pass.h"
#include "core/settings.h"
#include "core/source_position.h"
#include "object/object_format.h"
#include "output/expressions.h"
#include "output/fixups.h"
#include "output/line_info.h"
#include "output/segments.h"
#include "source/controls.h"
#include "symbols/symbol_table.h"

namespace kelvar {
namespace {

using namespace object;

// The bytes of one section that wait to be written: a run that starts at `start`.
// Each section is written front to back (the data section a segment at a time), so
// its bytes gather in a run until the position jumps or the run is full. The room is
// fixed, so a byte goes in with a copy and no growth.
constexpr size_t RUN_LIMIT = 1 << 16;

struct PendingRun {
    uint32_t start = 0;
    uint32_t length = 0;
    uint8_t bytes[RUN_LIMIT];
};

struct ObjectState {
    FILE* file = nullptr;
    std::array<uint32_t, SECTION_COUNT> position{};  // the next byte of every section
    std::array<PendingRun, SECTION_COUNT> pending;
    bool flushing = false;
    uint32_t symbol_count = 0;
    uint32_t pass1_symbol_count = 0;
    uint32_t string_size = 0;  // pass 1: bytes of names; pass 2: next name's offset
    uint32_t module_record_count = 0;
    uint32_t relocations_written = 0;
    uint16_t header_flags = HEADER_FLAGS;
};
ObjectState out;

// Writes a run at its place; a failed write ends the run of the program.
void flush_run(PendingRun& run) {
    if (run.length == 0) return;
    // The run is empty before the write, so an end of the run from a failed write
    // does not write it again.
    const size_t length = run.length;
    run.length = 0;
    if (std::fseek(out.file, static_cast<long>(run.start), SEEK_SET) != 0)
        fatal_io("write error on output file");
    std::fwrite(run.bytes, 1, length, out.file);
    check_write(out.file);
}

void put_bytes(int section, const uint8_t* bytes, size_t count) {
    uint32_t& position = out.position[static_cast<size_t>(section)];
    PendingRun& run = out.pending[static_cast<size_t>(section)];
    if (run.length != 0 && run.start + run.length != position) flush_run(run);
    while (count > 0) {
        if (run.length == 0) run.start = position;
        const size_t room = RUN_LIMIT - run.length;
        const size_t take = count < room ? count : room;
        if (take == 1) {
            run.bytes[run.length] = *bytes;
        } else {
            std::memcpy(run.bytes + run.length, bytes, take);
        }
        run.length += static_cast<uint32_t>(take);
        position += static_cast<uint32_t>(take);
        bytes += take;
        count -= take;
        if (run.length == RUN_LIMIT) flush_run(run);
    }
}

// The only way bytes other than code reach the file: every field least
// significant byte first, at the section's current position.
void write_record(const uint32_t* fields, const char* layout, int section) {
    if (!out.file) return;
    uint8_t bytes[MAX_RECORD_SIZE];
    put_bytes(section, bytes, encode_record(fields, layout, bytes));
}

void write_text(std::string_view text, int section) {
    put_bytes(section, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    const uint8_t zero = 0;
    put_bytes(section, &zero, 1);
}

uint16_t segment_class(int segment) {
    return segment == ABSOLUTE_SEGMENT ? SK_ABSOLUTE : segment != NO_SEGMENT ? SK_RELOCATABLE : 0;
}

// The public and external bits of a symbol are the scope bits of its record.
static_assert(unsigned{SF_PUBLIC} == SK_PUBLIC && unsigned{SF_EXTERN} == SK_EXTERN);

uint8_t scope_bits(uint16_t flags) {
    return static_cast<uint8_t>(flags & SK_SCOPE_MASK);
}

// The debug records follow bit 0x0010 of the controls word while the assembler
// line information is off; with it on (ASMLINEINFO, which clears that bit) they
// are written whether or not DEBUG is in force.
bool debug_records_enabled(uint8_t type) {
    const RunSettings& run = settings();
    if (type == RT_TYPE_7F) return run.ControlFlags & CF_TYPE_7F_RECORDS;
    return (run.ControlFlags & CF_DEBUG_RECORDS) || run.AsmLineInfo;
}

}  // namespace

bool object_file_open() {
    return out.file != nullptr;
}

uint32_t symbol_count() {
    return out.symbol_count;
}

uint32_t pass1_symbol_count() {
    return out.pass1_symbol_count;
}

uint32_t relocations_written() {
    return out.relocations_written;
}

void add_header_flags(uint16_t flags) {
    out.header_flags |= flags;
}

void set_data_position(uint32_t file_offset) {
    out.position[SECTION_DATA] = file_offset;
}

void write_data_byte(uint8_t byte) {
    if (out.file) put_bytes(SECTION_DATA, &byte, 1);
}

void write_relocation_record(uint8_t kind, uint8_t segment, uint16_t index, uint32_t address) {
    // The section holds the count of pass 1; it is never written beyond.
    if (out.relocations_written >= relocation_count()) internal_fault();
    ++out.relocations_written;
    const uint32_t fields[] = {kind, segment, index, address};
    write_record(fields, RELOCATION_LAYOUT, SECTION_RELOCATIONS);
}

void write_symbol_record(std::string_view name, uint16_t kind_word, int segment, uint16_t auxiliary,
                         uint32_t value) {
    const int pass = assembly_pass();
    if (pass == 0) return;
    kind_word |= segment_class(segment);
    ++out.symbol_count;
    if (pass == 1) {
        if (!name.empty()) out.string_size += static_cast<uint32_t>(name.size()) + 1;
        return;
    }
    uint32_t name_offset = 0;
    if (!name.empty()) {
        name_offset = out.string_size;
        out.string_size += static_cast<uint32_t>(name.size()) + 1;
        if (out.file) {
            out.position[SECTION_STRINGS] = name_offset;
            write_text(name, SECTION_STRINGS);
        }
    }
    const uint32_t fields[] = {name_offset, kind_word, auxiliary, value,
                               static_cast<uint16_t>(segment)};
    write_record(fields, SYMBOL_LAYOUT, SECTION_SYMBOLS);
}

void write_debug_record(std::string_view name, int32_t value, uint16_t flags, int segment,
                        uint8_t type, uint16_t auxiliary, RecordSelection selection) {
    const int pass = assembly_pass();
    if (pass == 0) return;
    if (selection == RecordSelection::BY_CONTROLS && !debug_records_enabled(type)) {
        // The statement's external is taken all the same, so that the queue stays in
        // step; a record of a relocatable segment (an extent record, say) has none.
        if ((is_external(flags) || segment == 0) && external_outstanding()) take_external();
        return;
    }
    ensure_segment_extent(flags, segment);
    record_symbol_fixup(flags, segment, FIX_SYMBOL);
    write_symbol_record(name, kind_word(type, scope_bits(flags)), segment, auxiliary,
                        static_cast<uint32_t>(value));
    if (type == RT_FILE_HEADER) mark_line_info_started();
}

void write_module_record(uint16_t tag, uint16_t a, uint32_t b, uint16_t c) {
    if (assembly_pass() != 2) {
        ++out.module_record_count;
        return;
    }
    const uint32_t fields[] = {tag, a, b, c};
    write_record(fields, MODULE_LAYOUT, SECTION_MODULES);
}

void begin_object() {
    const int segments = segment_count();
    uint32_t data_size = 0;
    const int last = FIRST_SEGMENT_INDEX + segments - 1;
    for (int s = FIRST_SEGMENT_INDEX; s <= last; ++s)
        data_size += segment_at(s).size - segment_at(s).gap;

    // The header and the range header count records in 16 bits, and relocation
    // records name symbol records by a 16-bit number, 0xFFFF standing for none: a
    // module with more records cannot be written (without an object file the run
    // goes on).
    const RunSettings& run = settings();
    const std::pair<const char*, uint32_t> counts[] = {{"relocation", relocation_count()},
                                                       {"symbol", out.symbol_count},
                                                       {"range", range_count()},
                                                       {"module", out.module_record_count}};
    for (const auto& [what, count] : counts) {
        if (count > MAX_RECORDS && run.ObjectName) {
            fatal_io("too many %s records for an object file (%s)", what, std::to_string(count));
        }
    }

    if (run.ObjectName) {
        out.file = create_object_file(*run.ObjectName);
    }
    const uint32_t header[] = {HEADER_MAGIC,
                               HEADER_VERSION,
                               out.header_flags,
                               static_cast<uint32_t>(segments),
                               relocation_count(),
                               out.symbol_count,
                               data_size,
                               out.string_size,
                               0};
    out.position[SECTION_DATA] = 0;
    write_record(header, HEADER_LAYOUT, SECTION_DATA);

    uint32_t offset = HEADER_SIZE + SEGMENT_ENTRY_SIZE * static_cast<uint32_t>(segments);
    for (int s = FIRST_SEGMENT_INDEX; s <= last; ++s) {
        Segment& seg = segment_at(s);
        const uint32_t extent = segment_extent(s);
        const uint32_t bytes = seg.size - seg.gap;
        const bool unused = extent == 0 && !(seg.state & 1);
        seg.file_offset = offset;
        const uint32_t entry[] = {0, extent, unused ? 0 : offset, bytes, seg.in_use};
        write_record(entry, SEGMENT_ENTRY_LAYOUT, SECTION_DATA);
        if (unused && out.file && seg.symbol && seg.symbol->name[0]) {
            seg.symbol->name[0] = static_cast<char>(seg.symbol->name[0] | UNUSED_NAME_MARK);
        }
        offset += bytes;
    }
    out.position[SECTION_RELOCATIONS] = offset;
    offset += RELOCATION_SIZE * relocation_count();
    out.position[SECTION_SYMBOLS] = offset;
    offset += SYMBOL_SIZE * out.symbol_count;
    out.pass1_symbol_count = out.symbol_count;
    out.symbol_count = 0;
    out.position[SECTION_STRINGS] = offset;
    offset += out.string_size;
    out.string_size = out.position[SECTION_STRINGS];
    out.position[SECTION_RANGES] = offset;
    const uint32_t range_header[] = {RANGE_HEADER_MAGIC, 0, range_count(), out.module_record_count};
    write_record(range_header, RANGE_HEADER_LAYOUT, SECTION_RANGES);
    offset += RANGE_HEADER_SIZE + RANGE_SIZE * range_count();
    out.position[SECTION_MODULES] = offset;
    // The header and the segment table go out at once: a file that cannot be
    // written at all is noticed before the pass begins.
    if (out.file) {
        for (PendingRun& run : out.pending)
            flush_run(run);
        if (std::fflush(out.file) != 0) fatal_io("write error on output file");
        check_write(out.file);
    }
}

void begin_module() {
    set_current_line(0);
    // The module record comes with any class of symbol records.
    if (assembly_pass() != 0 && (settings().ControlFlags & CF_SYMBOL_CLASSES)) {
        write_symbol_record(settings().ModuleName, kind_word(RT_MODULE, 0), NO_SEGMENT, 0, 0);
    }
    select_absolute_segment(MT_CODE, 0, 0, SELECT_PLAIN, true);
}

void end_pass() {
    const int pass = assembly_pass();
    if (pass == 0) return;
    const int last = FIRST_SEGMENT_INDEX + segment_count() - 1;
    if (pass == 2) {
        for (int s = FIRST_SEGMENT_INDEX; s <= last; ++s) {
            for (int i = 0; i < piece_count(s); ++i) {
                const Piece& p = piece_at(s, i);
                const uint32_t record[] = {RANGE_RECORD_TAG, 0, p.start, p.end,
                                           static_cast<uint32_t>(s)};
                write_record(record, RANGE_LAYOUT, SECTION_RANGES);
            }
        }
    }
    for (int s = FIRST_SEGMENT_INDEX; s <= last; ++s) {
        const Segment& seg = segment_at(s);
        write_module_record(SEGMENT_RECORD_TAG, seg.type, seg.attributes, static_cast<uint16_t>(s));
    }
    if (pass == 2) {
        // Records that pass 2 did not write are padding of zero bytes.
        while (out.relocations_written < relocation_count()) {
            write_relocation_record(0, NO_SEGMENT, 0, 0);
        }
    }
    for (int s = FIRST_SEGMENT_INDEX; s <= last; ++s) {
        const Segment& seg = segment_at(s);
        const Symbol* sym = seg.symbol;
        write_symbol_record(sym ? sym->name : "",
                            kind_word(RT_SEGMENT, scope_bits(sym ? sym->flags : 0)), s, 0,
                            sym ? sym->value : 0);
    }
}

void write_bank_record() {
    const uint32_t mask = control_settings().banks_used;
    const int pass = assembly_pass();
    if (mask == 0 || pass == 1) return;
    write_module_record(BANK_RECORD_TAG, 0, mask, NO_SEGMENT);
}

void finish_object() {
    if (!out.file || out.flushing) return;
    out.flushing = true;
    for (PendingRun& run : out.pending)
        flush_run(run);
    if (std::fflush(out.file) != 0 || std::ferror(out.file)) fatal_io("write error on output file");
    out.flushing = false;
}

void flush_object() {
    if (!out.file || out.flushing) return;
    out.flushing = true;
    for (PendingRun& run : out.pending) {
        if (run.length == 0) continue;
        if (std::fseek(out.file, static_cast<long>(run.start), SEEK_SET) == 0)
            std::fwrite(run.bytes, 1, run.length, out.file);
        run.length = 0;
    }
    out.flushing = false;
}

}  // namespace kelvar
