TWICE   MACRO   X
        MOV     A,#X
        MOV     A,#X
        ENDM
        TWICE   300
        END
