// Assembler line information: with DEBUG and -ga or ASMLINEINFO on, stretches of
// code become line sections with a generated label, and every instruction line a
// record that ties its line number to its address.
#pragma once

#include <cstdint>
#include <string>

namespace kelvar {

struct Symbol;

void begin_line_info(const std::string& file_name);
void start_line_section(Symbol* symbol, bool by_address, uint32_t address);
void close_line_section();
void line_record(uint32_t line);
void end_line_info();
// A ?SYMB record of type 0x50 counts as the file header.
void mark_line_info_started();

// The assembler's own line count.
uint32_t debug_line();
void set_debug_line(uint32_t line);
void advance_debug_line();

}  // namespace kelvar
