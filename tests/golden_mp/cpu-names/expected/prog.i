#line 1 "prog.a51"
;IF T2CON = 0C8H AND TR2 = 0CAH
        MOV     T2CON,#0
;ENDIF
        END
