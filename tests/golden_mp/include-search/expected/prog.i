#line 1 "src/prog.a51"
;#include "a.inc"
#line 1 "src/a.inc"
SRC_A   EQU     1
#line 2 "src/prog.a51"
;#include <a.inc>
#line 1 "one/a.inc"
ONE_A   EQU     1
#line 3 "src/prog.a51"
;$INCLUDE(b.inc)
#line 1 "two/b.inc"
TWO_B   EQU     2
#line 4 "src/prog.a51"
        END
