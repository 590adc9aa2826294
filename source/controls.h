// Controls: the settings written in "$" lines of the source and, as the line 0 of
// the source, on the command line. The control scanner turns each control into one
// CONTROL token whose value is its table entry; the parser applies it in every
// pass, unless its effect is limited to the first parse.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/control_names.h"
#include "core/tokens.h"
#include "source/scanner.h"

namespace kelvar {

// One entry of the control table: a control's name and code, which do not change,
// and the argument of its last use.
struct ControlEntry {
    const char* const name;
    const ControlCode code;
    uint16_t number_arg;
    const StringBuffer* string_arg;  // length-prefixed text of the last use, or none
};

// Settings changed by controls (fold_case belongs to the line reader and
// mod51_names to the symbol table).
struct ControlSettings {
    bool debug_on = true;
    bool no_optimize = false;
    bool small_rom = false;
    bool no_external_memory = false;
    uint32_t no_reg_addr = 0;
    uint32_t banks_used = 1;
    std::array<bool, 100> bypass{};
};
const ControlSettings& control_settings();
// USING n: the bank counts as used.
void note_bank_used(uint32_t bank);
// The start of every pass: OPTIMIZE again until a control says otherwise.
void reset_optimize();

// Called by the scanner at "$" in column 1 and for every further token of the line:
// CONTROL with its table entry in `control`, or the end of the line.
Token scan_control(ControlEntry*& control);
bool in_control_line();

// Applies one control token as the parser reduces it. Returns whether the control
// is one of the listing's, which the caller then hands to the listing.
bool apply_control(ControlEntry* entry);

// The work file's identity of a control entry.
uint32_t control_id(const ControlEntry* entry);
ControlEntry* control_from_id(uint32_t id);  // none when out of range

// Primary controls: allowed until the first label or statement line of a pass.
bool primary_controls_allowed();
void set_primary_controls_allowed(bool allowed);
// Clears the marks of applied primary controls (end of every pass).
void clear_primary_marks();

// A copy of a length-prefixed text without its leading and trailing blanks.
std::string trimmed_copy(const StringBuffer& text);

// The table, for tests.
int control_table_size();
const ControlEntry& control_table_entry(int index);

}  // namespace kelvar
