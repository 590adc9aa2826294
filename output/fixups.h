// Relocation: the records that tell the linker which bytes to complete, the
// queue of a statement's external references, and the pieces of every segment
// with their extent checks.
#pragma once

#include <cstdint>

#include "object/object_format.h"

namespace kelvar {

struct Symbol;
struct ExprValue;

// Request kinds; a value's selector is ORed into them.
using enum object::FixupKind;

void queue_external(Symbol* symbol);
Symbol* take_external();
bool external_outstanding();
void swap_last_externals();
// Takes the latest reference off the queue: its external no longer reaches a fixup.
void drop_last_external();
void reset_externals();

void record_fixup(const ExprValue& value, uint8_t kind);
void record_symbol_fixup(uint16_t flags, int segment, uint8_t kind);

void add_range(int segment, uint32_t start, uint32_t end);
enum class RecordSelection : uint8_t;
// The extent records of a segment, written as `selection` says.
void check_segment_extent(int segment, bool force, bool full, RecordSelection selection);
void ensure_segment_extent(uint16_t flags, int segment);
// End of passes 1 and 2: the pieces of segments still open become ranges.
void close_open_pieces();
// The extent checks of the end of passes 1 and 2.
void check_all_segment_extents();

// Counts and pieces for the object writer.
uint32_t relocation_count();
uint32_t range_count();
struct Piece {
    uint32_t start;
    uint32_t end;
};
int piece_count(int segment);
const Piece& piece_at(int segment, int index);
uint32_t segment_extent(int segment);  // the largest piece end, 0 without pieces

}  // namespace kelvar
