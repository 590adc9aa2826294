#line 1 "prog.a51"
START:  NOP
;IF START <> 0
;**** WARNING 150 (prog.a51, line #2): CHECK LEFT OUT: START <> 0
#line 3 "prog.a51"
;$ERROR(START MUST BE AT 0)
;ENDIF
        END
