/*
 * Keeps the table of segments and lets the source leave a segment and come back to it. An entry is
 * taken when a segment is declared or an address space is first needed, and it lasts through the
 * later passes; only the positions start again from 0. Selection goes through select_segment,
 * which books the bytes of the segment being left before it sets the location counter for the one
 * entered. A pass must therefore close its current segment before the positions are reset, or the
 * next selection would add a stale distance to the size.
 */
#include "output/segments.h"

#include <array>

#include "core/diagnostics.h"
#include "core/pass.h"
#include "output/definitions.h"
#include "output/emission.h"
#include "output/fixups.h"
#include "output/line_info.h"
#include "output/object_writer.h"
#include "symbols/symbol_table.h"

namespace kelvar {
namespace {

// Entries 0 and 1 are fixed, so 257 entries leave 255 to hand out.
constexpr int MAX_SEGMENT_COUNT = SEGMENT_TABLE_SIZE - 2;

// The absolute segments' naming symbols, one per type, and PDATA.
struct AbsoluteName {
    uint8_t type;
    const char* name;
};
constexpr AbsoluteName ABSOLUTE_NAMES[] = {
    {MT_CODE, "CODE"},   {MT_BIT, "BIT"},     {MT_DATA, "DATA"},
    {MT_XDATA, "XDATA"}, {MT_IDATA, "IDATA"}, {MT_XDATA, "PDATA"},
};
// Also the end of the search by type in select_absolute_segment: XDATA stands in two rows, and
// stopping before this one makes plain XDATA find row 3.
constexpr int PDATA_NAME = 5;

struct SegmentState {
    std::array<Segment, SEGMENT_TABLE_SIZE> table{};
    // Counts from entry 2 on, so the newest entry is segment_count + 1.
    int segment_count = 0;
    int current = 0;
    std::array<Symbol*, 6> absolute_symbols{};
    // Entry per row of ABSOLUTE_NAMES, 0 until that segment is first needed.
    std::array<int, 6> absolute_entries{};
};
SegmentState segments;

// The next entry, or 0 when the table is full (after error 33).
int new_entry() {
    // With 254 segments the result is entry 256, the last one; with 255 it would be 257, which is
    // refused.
    const int entry = segments.segment_count + 2;
    if (entry >= SEGMENT_TABLE_SIZE) {
        report_error(E_TOO_MANY_SEGMENTS);
        return 0;
    }
    ++segments.segment_count;
    if (segments.segment_count >= MAX_SEGMENT_COUNT) report_error(E_TOO_MANY_SEGMENTS);
    return entry;
}

// The entry a segment name stands for. The last entry of the table (256) does not
// fit the symbol's segment field, which then holds 0: that name is found by its
// entry, the newest first, as a duplicate declaration refers to the newer entry.
int declared_entry(const Symbol* symbol) {
    if (symbol->segment != 0) return symbol->segment;
    for (int i = segments.segment_count + 1; i >= 2; --i) {
        if (segments.table[static_cast<size_t>(i)].symbol == symbol) return i;
    }
    return 0;
}

// Each turn clears the lowest set bit: 0x0C becomes 0x08, then 0, which counts 2.
int count_bits(uint16_t word) {
    int n = 0;
    for (; word; word &= word - 1)
        ++n;
    return n;
}

// Only reports: declare_segment stores the attributes whatever is found here, and one declaration
// can give several errors.
void check_attributes(uint8_t type, uint16_t a) {
    // These placements exclude each other, so at most one of the bits may be set.
    if (count_bits(a &
                   (SA_PAGE | SA_INPAGE | SA_UNIT | SA_INBLOCK | SA_BITADDRESSABLE | SA_SHORT)) > 1)
        report_error(E_INVALID_ATTRIBUTES);
    if (a & (SA_PAGE | SA_INPAGE)) {
        if (type != MT_CODE && type != MT_XDATA) report_error(E_ILLEGAL_RELOCATION_TYPE);
        if (type == MT_XDATA && (a & SA_OVERLAY_MASK)) report_error(E_OVERLAY_WITH_PAGE);
    }
    if ((a & SA_INBLOCK) && type != MT_CODE) report_error(E_ILLEGAL_RELOCATION_TYPE);
    if ((a & SA_BITADDRESSABLE) && type != MT_DATA) report_error(E_ILLEGAL_RELOCATION_TYPE);
    if ((a & SA_OVERLAY_MASK) && type == MT_CODE) report_error(E_OVERLAY_CODE);
    if ((a & SA_ROMDATA) && type != MT_CODE) report_error(E_ILLEGAL_RELOCATION_TYPE);
    if ((a & SA_COMMON) && type != MT_CODE) report_error(E_ILLEGAL_RELOCATION_TYPE);
    if ((a & SA_SHORT) && type != MT_XDATA) report_error(E_ILLEGAL_RELOCATION_TYPE);
}

}  // namespace

void prepare_fixed_segments() {
    segments.table[0].attributes = 0;
    segments.table[0].type = 0;
    // This makes segment_is_absolute(1) true, so plain numbers, which carry segment 1, count as
    // absolute.
    segments.table[1].attributes = SA_ABSOLUTE;
    segments.table[1].type = 0;
}

// The index must lie between 0 and 256. The reference stays valid for the whole run, as the table
// never moves.
Segment& segment_at(int index) {
    return segments.table[static_cast<size_t>(index)];
}

int segment_count() {
    return segments.segment_count;
}

// An index outside the table gives false instead of reading past it.
bool segment_is_absolute(int index) {
    return index >= 0 && index < SEGMENT_TABLE_SIZE &&
           (segments.table[static_cast<size_t>(index)].attributes & SA_ABSOLUTE);
}

int current_segment_index() {
    return segments.current;
}

Segment* current_segment() {
    return segments.current ? &segments.table[static_cast<size_t>(segments.current)] : nullptr;
}

void canonical_segment_name(Symbol* symbol) {
    // The chain must be computed before the loop, which overwrites the name in place; afterwards
    // the old chain could no longer be derived from the symbol.
    const uint8_t old_chain = hash_name(symbol->name);
    for (char* p = symbol->name; *p; ++p) {
        if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    }
    rechain_user_symbol(symbol, old_chain);
}

// Entries are made in pass 0 only and found again by the later passes. A duplicate is reported but
// still gets an entry of its own, and the symbol then refers to that newer one.
void declare_segment(Symbol* symbol, uint8_t type, uint16_t attributes) {
    if (assembly_pass() != 0) return;
    canonical_segment_name(symbol);
    if (symbol->flags & SF_SEGNAME) {
        report_error(E_DUPLICATE_SEGMENT);
    } else if (symbol->segment != 0) {
        report_error(E_ILLEGAL_SEGMENT_NAME);
    }
    const int entry = new_entry();
    if (entry == 0) return;
    count_out_undefined(symbol);
    Segment& s = segments.table[static_cast<size_t>(entry)];
    s.in_use = 1;
    s.symbol = symbol;
    s.type = type;
    check_attributes(type, attributes);
    s.attributes = attributes | SA_DECLARED;
    symbol->flags = SF_SEGNAME;
    symbol->segment = static_cast<int16_t>(entry <= 255 ? entry : 0);
    symbol->mem_type = type;
    symbol->kind = KIND_SEGMENT;
}

// An undeclared name is reported and leaves the previous segment current.
void select_relocatable_segment(Symbol* symbol) {
    close_line_section();
    if (symbol->flags & SF_SEGNAME) {
        select_segment(declared_entry(symbol), 0, SELECT_PLAIN);
    } else {
        report_error(E_SEGMENT_NOT_DECLARED);
    }
    if (symbol->mem_type == MT_CODE) start_line_section(symbol, false, 0);
}

// Returns the entry of the address space, creating it on first use, or 0 when the table is full.
// With select false the current segment and the location counter stay as they are, so definitions
// can ask for an entry in the middle of other code.
int select_absolute_segment(uint8_t type, uint16_t attributes, uint32_t address, int mode,
                            bool select) {
    if (select) close_line_section();
    int name = -1;
    // XDATA with any attribute is the separate PDATA segment; for the other types attributes are
    // an error and are dropped.
    if (attributes != 0 && type == MT_XDATA) {
        name = PDATA_NAME;
    } else {
        if (attributes != 0) {
            report_error(E_INVALID_ATTRIBUTES);
            attributes = 0;
        }
        for (int i = 0; i < PDATA_NAME; ++i) {
            if (ABSOLUTE_NAMES[i].type == type) name = i;
        }
    }
    if (name < 0) fatal_io("invalid segment type value");
    // The entry is kept here as well as in the naming symbol, whose segment field
    // cannot hold the last entry of the table (256).
    int& entry = segments.absolute_entries[static_cast<size_t>(name)];
    if (entry == 0) {
        // A full table refuses the segment before its naming symbol exists, so
        // that no symbol is left behind without a segment.
        const int created = new_entry();
        if (created == 0) return 0;
        Symbol* symbol = create_user_symbol(ABSOLUTE_NAMES[name].name);
        segments.absolute_symbols[static_cast<size_t>(name)] = symbol;
        Segment& s = segments.table[static_cast<size_t>(created)];
        s.in_use = 1;
        s.symbol = symbol;
        s.type = type;
        s.attributes |= attributes | SA_ABSOLUTE;
        symbol->flags = SF_SEGNAME;
        symbol->segment = static_cast<int16_t>(created <= 255 ? created : 0);
        entry = created;
    }
    Symbol* symbol = segments.absolute_symbols[static_cast<size_t>(name)];
    if (select) {
        select_segment(entry, address, mode);
        if (type == MT_CODE) start_line_section(symbol, true, address);
    }
    return entry;
}

void close_current_segment() {
    select_segment(0, 0, SELECT_PLAIN);
}

// Leaves the current segment and enters another; index 0 only leaves.
void select_segment(int index, uint32_t address, int mode) {
    if (Segment* s = current_segment()) {
        // Only the bytes added since the segment was entered count: entered at offset 10H and left
        // at 18H, it grows by 8.
        const uint32_t offset = location_counter() - s->base;
        s->size += offset - s->offset;
        s->offset = offset;
    }
    if (index == 0) {
        segments.current = 0;
        return;
    }
    if (index < 2 || index >= SEGMENT_TABLE_SIZE) internal_fault();
    segments.current = index;
    Segment& s = segments.table[static_cast<size_t>(index)];
    set_location_counter(s.base + s.offset);
    // The size covers all pieces, and the gap is taken off because those bytes are not in the
    // object file yet.
    if (assembly_pass() == 2) set_data_position(s.file_offset + s.size - s.gap);
    // A new address starts a new piece. With base 0 and offset 30H, ORG 100H records the range 0
    // to 30H and goes on with base 100H and offset 0; the size keeps its 30H.
    if (mode != SELECT_PLAIN && address != location_counter()) {
        if (s.offset > 0) add_range(index, s.base, s.base + s.offset);
        s.base = address;
        set_location_counter(address);
        check_location_counter();
        s.offset = 0;
        s.shrink = 0;
    }
    if (mode == SELECT_AT) s.org_floor = address;
}

// Names, types and attributes stay. Clearing bit 0 of the state lets the coming pass produce the
// extent records again.
void reset_segment_positions() {
    for (int i = 2; i <= segments.segment_count + 1 && i < SEGMENT_TABLE_SIZE; ++i) {
        Segment& s = segments.table[static_cast<size_t>(i)];
        s.size = s.gap = s.shrink = s.offset = s.base = s.org_floor = 0;
        s.state &= static_cast<uint8_t>(~1u);
    }
}

}  // namespace kelvar
