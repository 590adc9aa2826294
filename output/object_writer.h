// Writes the object module: laid out from pass 1's counts at the start of pass 2
// and written during pass 2 only; passes 0 and 1 compute the same records without
// writing them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kelvar {

void begin_object();  // start of pass 2
void begin_module();  // start of every pass
// End of passes 1 and 2, after the extent checks: the range records (pass 2), the
// segment records, the relocation records still owed and the segment symbols.
void end_pass();
void write_bank_record();  // after end_pass
// Before the exit status is decided: write what waits, flush the object file and
// check it.
void finish_object();
// At any other end of the run: write what waits, without a check.
void flush_object();

void write_symbol_record(std::string_view name, uint16_t kind_word, int segment, uint16_t auxiliary,
                         uint32_t value);
// Whether a record is written as the controls select its kind, or always (the
// records that other records and fixups depend on).
enum class RecordSelection : uint8_t { BY_CONTROLS, ALWAYS };

void write_debug_record(std::string_view name, int32_t value, uint16_t flags, int segment,
                        uint8_t type, uint16_t auxiliary,
                        RecordSelection selection = RecordSelection::BY_CONTROLS);
void write_module_record(uint16_t tag, uint16_t a, uint32_t b, uint16_t c);
void write_relocation_record(uint8_t kind, uint8_t segment, uint16_t index, uint32_t address);

// Symbol records counted so far in this pass, and the count pass 1 left.
uint32_t symbol_count();
uint32_t pass1_symbol_count();
uint32_t relocations_written();

// The object data position of the current segment (pass 2).
void set_data_position(uint32_t file_offset);
void write_data_byte(uint8_t byte);
bool object_file_open();

// Data blocks: bytes of DS zeros and code go to the data section.
void add_header_flags(uint16_t flags);

}  // namespace kelvar
