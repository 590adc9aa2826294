ONE     MACRO   X
        DB      X
        ENDM
        ONE     1, 2
DEEP    MACRO
        DEEP
        ENDM
        DEEP
        ENDM
        EXITM
IF      MACRO
        ENDM
TWO     MACRO   P, P
        ENDM
OPEN    MACRO
        NOP
