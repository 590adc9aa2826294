// The sequence of the three parses: the first parse scans the source and records
// its tokens, passes 1 and 2 replay them. A pass only starts when no error has
// been counted; every run after start-up ends through finish_run.
#pragma once

#include <cstdint>

namespace kelvar {

// 0 during initialisation and the first parse, then 1 and 2. Read everywhere, for
// almost every token and byte, so it is read without a call; only this module
// writes it.
namespace detail {
extern int16_t assembly_pass;
}
inline int assembly_pass() {
    return detail::assembly_pass;
}

void initialise_and_first_parse();
void run_pass(int pass);

// Closes and deletes the work file and ends the process: status 1 when any error
// was counted, 0 otherwise.
[[noreturn]] void finish_run();

// SIGINT and SIGTERM end the run as finish_run would, unless they were ignored.
void install_interrupt_handlers();

}  // namespace kelvar
