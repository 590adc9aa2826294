ONE     MACRO   A
        NOP
        ENDM
ONE     MACRO
        NOP
        ENDM
        END
