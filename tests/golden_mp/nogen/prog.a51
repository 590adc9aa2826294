$NOGEN
TWICE   MACRO   X
        DB      X
        DB      X
        ENDM
        TWICE   1
        END
