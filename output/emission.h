// The location counter of the current segment and the only way object bytes come
// into being; DS and DBIT, ORG, the location-counter checks, the occupancy map of
// absolute addresses, and the memory of short and long generic jumps.
#pragma once

#include <cstdint>

namespace kelvar {

struct ExprValue;

uint32_t location_counter();
void set_location_counter(uint32_t address);

void emit_byte(uint8_t byte);
void emit_word(uint16_t word);  // high byte first
void emit_string();             // every character of the string buffer
void reserve_space(uint32_t count, bool is_bit);
void flush_gap();
void check_location_counter();
void set_origin(const ExprValue& value);

// The decision memory of generic JMP and CALL: long in the first parse, chosen in
// pass 1, repeated in pass 2.
bool jump_size(bool short_possible, uint32_t saving);
// For a generic JMP given the short form: whether it is the relative form. Pass 1
// records the choice; pass 2 may turn a recorded in-block form relative (one
// relocation record fewer), but not the other way.
bool jump_form_relative(bool relative);
void rewind_jump_table();

}  // namespace kelvar
