#line 1 "prog.a51"
;ONE     MACRO   A
;**** WARNING 156 (prog.a51, line #1): PARAMETER A HIDES A REGISTER OR KEYWORD
#line 2 "prog.a51"
;        NOP
;        ENDM
;ONE     MACRO
;        NOP
;        ENDM
;**** WARNING 151 (prog.a51, line #4): MACRO ONE REDEFINED
#line 7 "prog.a51"
        END
