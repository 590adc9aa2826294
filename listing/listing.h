// The paged listing: every source line with its address, object bytes, relocation
// mark, line number and text, each diagnostic right after its line. Only pass 2 is
// listed unless LISTALL asks for every pass.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>

namespace kelvar {

struct ControlEntry;

void listing_reset();     // start of every pass
void listing_end_pass();  // end of every pass

// The object column of the line being built.
void listing_put_char(char c);
void listing_put_hex(int digits, uint32_t value);
// The address of the line, at the start of a column that holds nothing yet.
void listing_put_address(uint32_t address);
void listing_put_text(std::string_view text);
void listing_mark_relocated();
void listing_clear_relocated();

// Ends the current listing line (and writes a pending diagnostic first).
void listing_flush_line();
// The same with listing forced on for this one call (the line of a diagnostic).
void listing_flush_line_forced();
// The current line as the listing shows it, without page headers.
void listing_print_current_line(FILE* stream);
// A diagnostic line into the listing of this pass, if the pass is listed.
void listing_write_diagnostic(std::string_view line);

void apply_listing_control(const ControlEntry& entry);
// After every control line: listing on follows the LIST state.
void listing_take_list_state();

}  // namespace kelvar
