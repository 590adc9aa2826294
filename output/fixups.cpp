/*
 * Turns finished operands and symbol definitions into relocation records, and keeps the address
 * ranges of segments for their extent records. Externals pass through a queue: reading a symbol
 * appends to it, operators may drop the newest entry, and fixups take from the front, so fixups
 * have to come in the order of the references. Pass 1 counts the relocation records and pass 2
 * writes them, which works only while both passes reach the same decisions. Ranges are gathered in
 * pass 1 and stay available afterwards.
 */
#include "output/fixups.h"

#include <array>
#include <vector>

#include "core/diagnostics.h"
#include "core/pass.h"
#include "core/settings.h"
#include "listing/listing.h"
#include "output/emission.h"
#include "output/expressions.h"
#include "output/object_writer.h"
#include "output/segments.h"
#include "symbols/symbol_table.h"

namespace kelvar {
namespace {

using namespace object;

// Slots are not reused until the queue runs empty, so references already taken still count: with 8
// queued and 3 taken, 2 more fill it although 7 are waiting.
constexpr int QUEUE_SLOTS = 10;

// A relocation record held from pass 1 to pass 2: a BIT definition on a
// relocatable or external byte, whose record must be written before all others.
struct KeptRecord {
    uint8_t kind;
    // For an external this is its number. For a segment it is incomplete, because the symbol total
    // is unknown in pass 1, and write_relocation adds that total in pass 2.
    uint16_t index;
    uint32_t address;
    bool external;
};

struct FixupState {
    std::array<Symbol*, QUEUE_SLOTS> slots{};
    // The waiting references are the slots from consumed up to, but not including, queued. The
    // outstanding count can exceed them, since it includes references that found no slot.
    int16_t queued = 0;
    int16_t consumed = 0;
    int16_t outstanding = 0;
    uint32_t relocation_count = 0;  // counted in pass 1
    std::vector<KeptRecord> kept;
    std::array<std::vector<Piece>, SEGMENT_TABLE_SIZE> pieces;
    uint32_t range_count = 0;
};
FixupState fixups;

// The number of a segment's own symbol record: the segment records are the last
// records of the symbol section.
uint16_t segment_record_number(int segment) {
    // With 20 symbols and 3 segments the first segment has record 20 - 3 = 17. In pass 1 the total
    // counts as 0, giving 65533; adding 20 later wraps round to 17.
    const uint32_t symbols = assembly_pass() == 2 ? pass1_symbol_count() : 0;
    return static_cast<uint16_t>(symbols - static_cast<uint32_t>(segment_count()) -
                                 FIRST_SEGMENT_INDEX + static_cast<uint32_t>(segment));
}

// The external a fixup completes; none only after error 79 left it unqueued.
uint16_t external_number() {
    Symbol* symbol = take_external();
    if (symbol) return symbol->value;
    // Without an earlier error an empty queue means that references and fixups have lost step, so
    // assembly stops; after an error the number 0 fills the place.
    if (error_count() == 0) internal_fault();
    return 0;
}

// Callers must have left the first parse, since whatever is not pass 1 writes. The first call in
// pass 2 puts out the held records before its own, and a held record is not written again when its
// definition comes round in pass 2.
void write_relocation(uint8_t kind, uint8_t segment, uint16_t index, uint32_t address,
                      bool external) {
    const bool kept = segment == NO_SEGMENT && (kind & RK_CLASS_MASK) == RK_BIT;
    if (assembly_pass() == 1) {
        if (kept) fixups.kept.push_back({kind, index, address, external});
        ++fixups.relocation_count;
        return;
    }
    if (!fixups.kept.empty()) {
        const uint16_t symbols = static_cast<uint16_t>(pass1_symbol_count());
        for (const KeptRecord& k : fixups.kept) {
            const uint16_t completed =
                k.external ? k.index : static_cast<uint16_t>(k.index + symbols);
            write_relocation_record(k.kind, NO_SEGMENT, completed, k.address);
        }
        // Emptying the list makes sure that the held records go out once.
        fixups.kept.clear();
    }
    if (!kept) write_relocation_record(kind, segment, index, address);
}

// The linker needs the low byte of HIGH's operand for the carry into the high byte:
// every record whose part is HIGH has it above the address.
uint32_t with_high_operand(uint8_t kind, uint32_t address) {
    // If the operand is 0x12F0 and the linker adds 0x0020, the sum 0x1310 has the high byte 0x13;
    // from 0x12 alone the carry out of 0xF0 would be lost.
    if (decode_relocation_kind(kind).part != RK_PART_HIGH) return address;
    return address | static_cast<uint32_t>(remembered_high_operand() & 0xFF) << HIGH_OPERAND_SHIFT;
}

}  // namespace

void queue_external(Symbol* symbol) {
    if (fixups.queued == QUEUE_SLOTS) {
        report_error(E_RELOCATION_OVERFLOW);
    } else {
        fixups.slots[static_cast<size_t>(fixups.queued++)] = symbol;
    }
    // Counted even without a slot, so that each later take or drop still has a reference to match.
    ++fixups.outstanding;
}

Symbol* take_external() {
    if (fixups.consumed >= fixups.queued) return nullptr;
    Symbol* symbol = fixups.slots[static_cast<size_t>(fixups.consumed)];
    fixups.slots[static_cast<size_t>(fixups.consumed)] = nullptr;
    ++fixups.consumed;
    --fixups.outstanding;
    if (fixups.consumed == fixups.queued) fixups.queued = fixups.consumed = 0;
    return symbol;
}

bool external_outstanding() {
    return fixups.outstanding > 0;
}

// Exchanges the two newest references, so that the fixup made first takes the symbol read last.
void swap_last_externals() {
    if (assembly_pass() != 2 || fixups.queued < 2) return;
    std::swap(fixups.slots[static_cast<size_t>(fixups.queued - 1)],
              fixups.slots[static_cast<size_t>(fixups.queued - 2)]);
}

void drop_last_external() {
    if (fixups.outstanding == 0) return;
    // With 10 slots filled, none taken and 11 references outstanding, the newest has no slot: 11
    // exceeds 10, so only the count falls. The next drop finds 10 against 10 and clears a slot.
    const bool slotted = fixups.outstanding <= fixups.queued - fixups.consumed;
    --fixups.outstanding;
    // After error 79 the latest references have no slot.
    if (!slotted) return;
    fixups.slots[static_cast<size_t>(--fixups.queued)] = nullptr;
    if (fixups.consumed == fixups.queued) fixups.queued = fixups.consumed = 0;
}

void reset_externals() {
    fixups.slots.fill(nullptr);
    fixups.queued = fixups.consumed = fixups.outstanding = 0;
}

// The early returns must fall the same way in passes 1 and 2, or the count from pass 1 would not
// match the records written.
void record_fixup(const ExprValue& value, uint8_t kind) {
    const int pass = assembly_pass();
    if (pass == 0) return;
    const bool external = is_external(value.flags);
    if (!external && segment_is_absolute(value.segment)) return;
    // A distance within one segment stays the same wherever the linker puts that segment.
    if (!external && (kind & FIX_RELATIVE)) return;
    listing_mark_relocated();
    if (pass == 1) {
        ++fixups.relocation_count;
        // The number is not needed yet, but the reference must leave the queue, or the next fixup
        // would take the wrong symbol.
        if (external) external_number();
        return;
    }
    // A plain or segment byte whose value has a high byte is marked.
    uint8_t kind_byte = static_cast<uint8_t>(value.selector | kind);
    const uint8_t form = kind_byte & RK_CLASS_MASK;
    // A value of 0x0134 in such a byte is marked, since 0x0134 & 0xFF00 is not zero; 0x0034 is
    // not.
    if ((kind_byte & RK_SIZE_MASK) == RK_WIDTH_BYTE && (form == 0 || form == RK_SEGMENT) &&
        (value.value & 0xFF00) != 0)
        kind_byte |= RK_MARK;
    uint16_t index;
    if (external) {
        index = external_number();
    } else if (value.segment == ABSOLUTE_SEGMENT) {
        index = RELOCATION_ABSOLUTE_INDEX;
    } else if (value.segment >= FIRST_SEGMENT_INDEX) {
        index = segment_record_number(value.segment);
    } else {
        internal_fault();
    }
    // The address is the location counter at the moment of the call, so the order of recording a
    // fixup and emitting its bytes decides which place is patched.
    const uint32_t address = with_high_operand(kind_byte, location_counter());
    write_relocation(kind_byte, static_cast<uint8_t>(current_segment_index()), index, address,
                     external);
}

void record_symbol_fixup(uint16_t flags, int segment, uint8_t kind) {
    if (assembly_pass() == 0) return;
    const bool external = is_external(flags);
    if (!external && (segment == ABSOLUTE_SEGMENT || segment_is_absolute(segment))) return;
    listing_mark_relocated();
    // Only a record that can refer to an external takes the statement's: the extent
    // record of a segment named in an operand comes in the middle of the statement,
    // and must leave the queued externals to the fixups they belong to.
    const bool refers_to_external = external || segment == NO_SEGMENT;
    uint16_t taken = 0;
    if (refers_to_external && external_outstanding()) taken = external_number();
    const uint16_t index = refers_to_external ? taken : segment_record_number(segment);
    // Such a record belongs to no segment and carries the current symbol count where a code fixup
    // has its address.
    write_relocation(kind, NO_SEGMENT, index, with_high_operand(kind, symbol_count()), external);
}

void add_range(int segment, uint32_t start, uint32_t end) {
    if (assembly_pass() != 1) return;
    ++fixups.range_count;
    if (start > end) internal_fault();
    std::vector<Piece>& list = fixups.pieces[static_cast<size_t>(segment)];
    // Ends are exclusive, so ranges that merely touch do not overlap: after 0 to 16, a range 16 to
    // 32 passes, while 8 to 24 draws the warning. An overlapping range is still stored.
    for (const Piece& old : list) {
        if ((end > old.start && end <= old.end) || (old.end > start && old.end <= end))
            report_warning(W_OVERLAPPING_RANGES, 2);
    }
    list.push_back({start, end});
}

// Finds the lowest start and highest end of a segment, checks the span against its attributes,
// then writes the start record, or the end record when `full` is set. A segment without ranges
// shrinks to its base address.
void check_segment_extent(int segment, bool force, bool full, RecordSelection selection) {
    if (assembly_pass() == 0 || segment < 2 || segment >= SEGMENT_TABLE_SIZE) return;
    Segment& s = segment_at(segment);
    const std::vector<Piece>& list = fixups.pieces[static_cast<size_t>(segment)];
    uint16_t low = static_cast<uint16_t>(s.base);
    uint16_t high = low;
    if (!list.empty()) {
        low = static_cast<uint16_t>(list.front().start);
        high = static_cast<uint16_t>(list.front().end);
        for (const Piece& p : list) {
            if (static_cast<uint16_t>(p.start) < low) low = static_cast<uint16_t>(p.start);
            if (static_cast<uint16_t>(p.end) > high) high = static_cast<uint16_t>(p.end);
        }
    }
    // An empty segment at address 0 gets no record unless forced, and its state bit stays clear,
    // so check_all_segment_extents later passes over its end record too.
    if (high == 0 && !force) return;
    s.state |= 1;
    const char* name = s.symbol ? s.symbol->name : "";
    // The GNU form names the segment as it was written.
    const GnuView written{0, s.symbol ? written_name(s.symbol) : ""};
    const int span = high - low;
    // A span equal to the limit still fits: 0x0100 to 0x0200 is exactly 256 bytes.
    if ((s.attributes & SA_INPAGE) && span > 256) report_error(E_INPAGE_OVERFLOW, name, written);
    if ((s.attributes & SA_INBLOCK) && span > 2048) report_error(E_INBLOCK_OVERFLOW, name, written);
    if ((s.attributes & SA_SHORT) && span > 256) report_error(E_SHORT_OVERFLOW, name, written);
    uint16_t start_class = s.type == MT_CODE ? EXTENT_START_CODE : EXTENT_START_OTHER;
    if (s.attributes & SA_ROMDATA) start_class = EXTENT_START_ROMDATA;
    uint16_t end_class = EXTENT_END_DATA;
    switch (s.type) {
        case MT_CODE:
            end_class = EXTENT_END_CODE;
            break;
        case MT_BIT:
            end_class = EXTENT_END_BIT;
            break;
        case MT_DATA:
            end_class =
                (s.attributes & SA_BITADDRESSABLE) ? EXTENT_END_BITADDRESSABLE : EXTENT_END_DATA;
            break;
        case MT_XDATA:
            end_class = EXTENT_END_XDATA;
            break;
        case MT_IDATA:
            end_class = EXTENT_END_IDATA;
            break;
        default:
            break;
    }
    // Absolute code is described piece by piece, so that the holes between ORGs are not claimed.
    // Pieces 0 to 3 and 0x100 to 0x140 give start 0 in the first call, then end 3, start 0x100 and
    // end 0x140 in the full one.
    const bool absolute_code = s.type == MT_CODE && (s.attributes & SA_ABSOLUTE) && !list.empty();
    if (absolute_code) {
        low = static_cast<uint16_t>(list.front().start);
        high = static_cast<uint16_t>(list.front().end);
    }
    const uint16_t flags = s.symbol ? s.symbol->flags : 0;
    const int named = s.symbol ? s.symbol->segment : segment;
    if (!full) {
        write_debug_record("", low, flags, named, RT_EXTENT_START, start_class, selection);
        return;
    }
    write_debug_record("", high, flags, named, RT_EXTENT_END, end_class, selection);
    if (absolute_code) {
        for (size_t i = 1; i < list.size(); ++i) {
            write_debug_record("", static_cast<uint16_t>(list[i].start), flags, named,
                               RT_EXTENT_START, start_class, selection);
            write_debug_record("", static_cast<uint16_t>(list[i].end), flags, named, RT_EXTENT_END,
                               end_class, selection);
        }
    }
}

void ensure_segment_extent(uint16_t flags, int segment) {
    if (((flags >> 8) & 0x7F) == 0x01) return;
    if (segment < 2 || segment >= SEGMENT_TABLE_SIZE || (segment_at(segment).state & 1)) return;
    // The extent records are written whatever the controls say about debug records.
    check_segment_extent(segment, true, false, RecordSelection::ALWAYS);
}

// Adds the range from base to base + offset for segments whose current piece holds something.
// Outside pass 1 it has no effect, because add_range returns at once.
void close_open_pieces() {
    const int last = FIRST_SEGMENT_INDEX + segment_count() - 1;
    for (int s = FIRST_SEGMENT_INDEX; s <= last; ++s) {
        const Segment& seg = segment_at(s);
        if (seg.offset > 0) add_range(s, seg.base, seg.base + seg.offset);
    }
}

void check_all_segment_extents() {
    const int last = segment_count() + 1;
    for (int s = 2; s <= last; ++s) {
        if (!(segment_at(s).state & 1))
            check_segment_extent(s, false, false, RecordSelection::ALWAYS);
    }
    // A second loop keeps these end records behind the start records of the first. Forcing is
    // needed for a segment that is empty but was named in an expression: it already has a start
    // and must get its end.
    for (int s = 2; s <= last; ++s) {
        if (segment_at(s).state & 1) check_segment_extent(s, true, true, RecordSelection::ALWAYS);
    }
}

uint32_t relocation_count() {
    return fixups.relocation_count;
}

uint32_t range_count() {
    return fixups.range_count;
}

int piece_count(int segment) {
    return static_cast<int>(fixups.pieces[static_cast<size_t>(segment)].size());
}

// The index is not checked, and a later add_range for the same segment may move the vector's
// storage and leave the reference dangling.
const Piece& piece_at(int segment, int index) {
    return fixups.pieces[static_cast<size_t>(segment)][static_cast<size_t>(index)];
}

// This is the highest end address, not a length: a single piece from 0x100 to 0x140 gives 0x140,
// and no pieces give 0.
uint32_t segment_extent(int segment) {
    uint32_t extent = 0;
    for (const Piece& p : fixups.pieces[static_cast<size_t>(segment)]) {
        if (p.end > extent) extent = p.end;
    }
    return extent;
}

}  // namespace kelvar
