$INCLUDE(missing.inc)
#include "loop.inc"
        END
