/*
 * Emits the debug records that bracket stretches of code and tie source lines to addresses. A line
 * that arrives with no section open opens one first, and opening a section writes the file header
 * records if they are still due, ends the previous section and obtains a label. The shared flags
 * carry this progress between calls. Pass 0 takes the same path without writing records, because
 * passes 1 and 2 can only claim labels it created.
 */
#include "output/line_info.h"

#include <cstdio>
#include <string>

#include "core/pass.h"
#include "core/settings.h"
#include "core/source_position.h"
#include "object/object_format.h"
#include "output/definitions.h"
#include "output/emission.h"
#include "output/fixups.h"
#include "output/object_writer.h"
#include "output/segments.h"
#include "source/controls.h"
#include "source/line_reader.h"
#include "symbols/symbol_table.h"

namespace kelvar {
namespace {

constexpr int MAX_SECTION_NUMBER = 32767;

struct LineInfoState {
    bool line_info_started = false;
    bool section_open = false;
    uint32_t debug_line = 0;
};
LineInfoState info;

bool active() {
    return control_settings().debug_on && settings().AsmLineInfo;
}

std::string section_name(const std::string& base, int number) {
    return base + "__" + std::to_string(number);
}

// The label of a new section: made in the first parse, claimed again in the same
// order in passes 1 and 2 (its first_line field holds the pass that claimed it).
Symbol* section_label(const std::string& base, const Symbol* naming) {
    const int pass = assembly_pass();
    for (int n = 0; n < MAX_SECTION_NUMBER; ++n) {
        const std::string name = section_name(base, n);
        Symbol* existing = find_user_symbol(name);
        if (pass == 0) {
            // A taken name is skipped, so a second section for "main" becomes main__1 after
            // main__0.
            if (existing) continue;
            Symbol* label = create_user_symbol(name);
            define_generated_label(label, naming->mem_type, naming->segment);
            return label;
        }
        // Pass 0 takes the lowest free number, so the first missing name means that nothing is
        // left to claim.
        if (!existing) return nullptr;
        // In pass 1 a label still holding 0 is claimed and set to 1; the next request for that
        // base finds 1, passes over it and takes the following number. Pass 2 looks for 1 in the
        // same way.
        if (existing->first_line == pass - 1) {
            existing->first_line = static_cast<int16_t>(pass);
            return existing;
        }
    }
    return nullptr;
}

}  // namespace

void begin_line_info(const std::string& file_name) {
    write_debug_record(file_name, object::FILE_HEADER_VALUE, 0, object::ABSOLUTE_SEGMENT,
                       object::RT_FILE_HEADER, object::FILE_HEADER_AUXILIARY);
    write_debug_record(file_name, 0, 0, object::ABSOLUTE_SEGMENT, object::RT_SOURCE_FILE,
                       object::SOURCE_FILE_AUXILIARY);
    write_debug_record("", 0, 0, object::ABSOLUTE_SEGMENT, object::RT_FILE_END,
                       object::FILE_END_AUXILIARY);
    // Needed in pass 0, where write_debug_record returns before it can mark the header as started.
    info.line_info_started = true;
}

void mark_line_info_started() {
    info.line_info_started = true;
}

void start_line_section(Symbol* symbol, bool by_address, uint32_t address) {
    if (!active() || !symbol) return;
    if (!info.line_info_started) begin_line_info(settings().SourceName);
    close_line_section();
    std::string base;
    if (by_address) {
        char text[16];
        // Only the low 24 bits count: 0x12345678 gives "_345678".
        std::snprintf(text, sizeof text, "_%06lx", static_cast<unsigned long>(address & 0xFFFFFF));
        base = text;
    } else {
        base = symbol->name;
    }
    Symbol* label = section_label(base, symbol);
    // The previous section is already closed here, so without a label the next line_record tries
    // again.
    if (!label) return;
    ensure_segment_extent(0, symbol->segment);
    write_debug_record(label->name, label->value, symbol->mem_type, symbol->segment,
                       object::RT_SECTION_START, object::SECTION_START_AUXILIARY);
    write_debug_record("", current_line(), 0, object::ABSOLUTE_SEGMENT, object::RT_SECTION_LINE,
                       object::SECTION_LINE_AUXILIARY);
    // Must be set before line_record, which would otherwise open another section and recurse.
    info.section_open = true;
    line_record(current_line());
}

void close_line_section() {
    if (!active() || !info.section_open) return;
    write_debug_record("", static_cast<int32_t>(location_counter()), 0, current_segment_index(),
                       object::RT_SECTION_END, static_cast<uint16_t>(current_line() - 1));
    info.section_open = false;
}

void line_record(uint32_t line) {
    if (!active()) return;
    if (!info.section_open) {
        const Segment* s = current_segment();
        start_line_section(s ? s->symbol : nullptr, true, 0);
    }
    // Pass 0 leaves only after the section is opened, so its label exists.
    if (assembly_pass() == 0) return;
    const int segment = current_segment_index();
    ensure_segment_extent(0, segment);
    write_symbol_record("", object::kind_word(object::RT_LINE, 0), segment,
                        static_cast<uint16_t>(line), location_counter());
}

void end_line_info() {
    if (!active()) return;
    close_line_section();
    // The next section to start writes the file header records again.
    info.line_info_started = false;
}

uint32_t debug_line() {
    return info.debug_line;
}

void set_debug_line(uint32_t line) {
    info.debug_line = line;
}

void advance_debug_line() {
    ++info.debug_line;
}

}  // namespace kelvar
