$INCLUDE(defs.inc)
#include "/dev/null"
        END
