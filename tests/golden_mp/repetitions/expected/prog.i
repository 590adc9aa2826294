#line 1 "prog.a51"
;        REPT    2
;        NOP
;        ENDM
#line 2 "prog.a51"
        NOP
#line 2 "prog.a51"
        NOP
#line 4 "prog.a51"
;        IRP     R, <R0, R1>
;        MOV     A,R
;        ENDM
#line 5 "prog.a51"
        MOV     A,R0
#line 5 "prog.a51"
        MOV     A,R1
#line 7 "prog.a51"
;        IRPC    C, AB
;        DB      '&C'
;        ENDM
#line 8 "prog.a51"
        DB      'A'
#line 8 "prog.a51"
        DB      'B'
#line 10 "prog.a51"
COUNT   SET     0
;        REPT    5
;COUNT   SET     COUNT+1
;IF COUNT EQ 2
;        EXITM
;ENDIF
;        ENDM
#line 12 "prog.a51"
COUNT   SET     COUNT+1
;IF COUNT EQ 2
;        EXITM
;ENDIF
#line 12 "prog.a51"
COUNT   SET     COUNT+1
;IF COUNT EQ 2
;        EXITM
#line 17 "prog.a51"
        DB      COUNT
        END
