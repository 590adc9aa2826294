/*
 * Holds the pass number, narrowed to 16 bits when set.
 */
#include "core/pass.h"

namespace kelvar {

namespace detail {
int16_t assembly_pass = 0;
}

void set_assembly_pass(int pass) {
    detail::assembly_pass = static_cast<int16_t>(pass);
}

}  // namespace kelvar
