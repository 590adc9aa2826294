#line 1 "prog.a51"
; the main module
;$INCLUDE(defs.inc)
#line 1 "defs.inc"
LIMIT   EQU     10
;#include "sub/inner.inc"
#line 1 "sub/inner.inc"
        NOP
        MOV     A,#256
#line 3 "defs.inc"
TOP     EQU     LIMIT+1
#line 3 "prog.a51"
        MOV     A,#LIMIT
        MOV     A,#300
        END
