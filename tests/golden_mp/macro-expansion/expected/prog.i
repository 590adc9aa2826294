#line 1 "prog.a51"
;$INCLUDE(defs.inc)
#line 1 "defs.inc"
;WAIT    MACRO   N, R=R7
;        LOCAL   LOOP
;        MOV     R,#N
;LOOP:   DJNZ    R,LOOP
;        ENDM
#line 2 "prog.a51"
SLOW    EQU     1
START:  SETB    P1.0
        ;WAIT    10
#line 2 "defs.inc"
;        LOCAL   ??0001
        MOV     R7,#10
??0001:   DJNZ    R7,??0001
#line 5 "prog.a51"
;IF SLOW
        ;WAIT    300, R6         ; too big for a byte
#line 2 "defs.inc"
;        LOCAL   ??0002
        MOV     R6,#300
??0002:   DJNZ    R6,??0002
#line 7 "prog.a51"
;ENDIF
        END
