#line 1 "prog.a51"
;$include (PORTS.INC)
;**** WARNING 152 (prog.a51, line #1): INCLUDE NAME MATCHED WITHOUT REGARD TO CASE: PORTS.INC -> Ports.inc
#line 1 "Ports.inc"
PORTVAL EQU     0FFH
#line 2 "prog.a51"
        MOV     P1,#PORTVAL
        END
