// The stack of open conditionals of the three families, which nest freely but
// each close only their own.
#pragma once

#include <string>
#include <vector>

#include "preprocessor/mp_diagnostics.h"

namespace kelvar::mp {

enum class Family { Statement, Control, C };

void reset_conditionals();
// Whether the lines at this point are taken (every enclosing branch is true).
bool conditions_active();
// Whether an ELSEIF here, in `frame`, needs its condition: its IF's parent is taken
// and no branch of it was taken yet.
bool else_if_needs_condition(int frame);
int conditional_depth();

// Each returns 0 or the number of the error to report; `argument` gets its text.
// `frame` is the file or expansion the line is in: a block opened there must be
// continued and closed there, so that a macro body cannot close its caller's IF.
int open_conditional(Family family, const std::string& word, const Place& place, bool value,
                     int frame, std::string& argument);
int else_conditional(Family family, const std::string& word, bool is_else_if, bool value, int frame,
                     std::string& argument);
int close_conditional(Family family, const std::string& word, int frame, std::string& argument);
// Closes what is still open in `frame`; returns a description of each block closed.
std::vector<std::string> close_frame_conditionals(int frame);

}  // namespace kelvar::mp
