// The sequence of the three parses: the first parse scans the source and records
// its tokens, passes 1 and 2 replay them. A pass only starts when no error has
// been counted; every run after start-up ends through finish_run.
#pragma once

#include "core/pass.h"

namespace kelvar {

// Gives diagnostics the listing's steps and finish_run as the end of the run.
void connect_diagnostics();

void initialise_and_first_parse();
void run_pass(int pass);

// Closes and deletes the work file and ends the process: status 1 when any error
// was counted, 0 otherwise.
[[noreturn]] void finish_run();

// SIGINT and SIGTERM end the run as finish_run would, unless they were ignored.
void install_interrupt_handlers();

}  // namespace kelvar
