/*
 * Holds the one RunSettings of the process, built on the first call of settings().
 */
#include "driver/settings.h"

namespace kelvar {

RunSettings& settings() {
    static RunSettings run;
    return run;
}

}  // namespace kelvar
