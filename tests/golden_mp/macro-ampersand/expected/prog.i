#line 1 "prog.a51"
;DELAY   MACRO   N
;DELAY_&N:       DJNZ    R7,DELAY_&N     ; (&N) delay N
;        DB      '&N', 'N', 0&N&H
;        ENDM
        ;DELAY   5
#line 2 "prog.a51"
DELAY_5:       DJNZ    R7,DELAY_5     ; (5) delay N
        DB      '5', 'N', 05H
#line 6 "prog.a51"
        END
