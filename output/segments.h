// Segments: one relocatable segment per SEGMENT declaration and one absolute
// segment per address space, in a table of 257 entries. Entry 0 means no segment,
// entry 1 stands for absolute values; entries 2 to 256 are created on first need.
#pragma once

#include <cstdint>

#include "object/object_format.h"

namespace kelvar {

struct Symbol;

// Attribute bits of a segment.
using enum object::SegmentAttribute;

inline constexpr int SEGMENT_TABLE_SIZE = object::FIRST_SEGMENT_INDEX + object::MAX_SEGMENT_COUNT;

// One entry of the segment table.
struct Segment {
    uint16_t attributes;
    uint32_t base;  // start of the current piece
    uint32_t size;  // bytes produced in this pass over all pieces
    uint32_t gap;   // reserved bytes not yet written to the object file
    uint32_t in_use;
    uint32_t file_offset;  // position of the segment's data in the object file
    uint32_t shrink;       // bytes saved in pass 1 by short generic jumps
    Symbol* symbol;        // the symbol naming the segment
    uint32_t offset;       // location within the current piece, saved when left
    uint32_t org_floor;    // the AT address of the current absolute piece
    uint8_t type;
    uint8_t state;  // bit 0: extent records produced in this pass
};

// Entries 0 and 1 (start of the run).
void prepare_fixed_segments();
Segment& segment_at(int index);
// End of every pass: no segment is current any more (the current one keeps its size).
void close_current_segment();
int segment_count();
bool segment_is_absolute(int index);

int current_segment_index();
Segment* current_segment();

void declare_segment(Symbol* symbol, uint8_t type, uint16_t attributes);
void canonical_segment_name(Symbol* symbol);
void select_relocatable_segment(Symbol* symbol);

enum SelectMode { SELECT_PLAIN = 0, SELECT_AT = 1, SELECT_ORG = 2 };
int select_absolute_segment(uint8_t type, uint16_t attributes, uint32_t address, int mode,
                            bool select);
void select_segment(int index, uint32_t address, int mode);

// Start of passes 1 and 2: the positions of every entry back to 0.
void reset_segment_positions();

}  // namespace kelvar
