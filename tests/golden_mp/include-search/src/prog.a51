#include "a.inc"
#include <a.inc>
$INCLUDE(b.inc)
        END
