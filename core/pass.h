// The number of the pass in progress: 0 during initialisation and the first parse,
// then 1 and 2 for the replays. Read everywhere, for almost every token and byte,
// so it is read without a call; only the pass sequence changes it.
#pragma once

#include <cstdint>

namespace kelvar {

namespace detail {
extern int16_t assembly_pass;
}
inline int assembly_pass() {
    return detail::assembly_pass;
}

// The pass sequence's step to the next pass.
void set_assembly_pass(int pass);

}  // namespace kelvar
