#line 1 "prog.a51"
;TWICE   MACRO   X
;        MOV     A,#X
;        MOV     A,#X
;        ENDM
        ;TWICE   300
#line 5 "prog.a51"
        MOV     A,#300
#line 5 "prog.a51"
        MOV     A,#300
        END
