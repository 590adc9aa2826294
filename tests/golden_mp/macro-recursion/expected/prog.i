#line 1 "prog.a51"
;COUNTDOWN MACRO N
;        DB      N
;        IF      N GT 0
;        COUNTDOWN %N-1
;        ENDIF
;        ENDM
;MAKER   MACRO   WHO
;WHO     MACRO
;        DB      '&WHO'
;        ENDM
;        ENDM
        ;COUNTDOWN 2
#line 2 "prog.a51"
        DB      2
;        IF      2 GT 0
        ;COUNTDOWN %2-1
#line 2 "prog.a51"
        DB      1
;        IF      1 GT 0
        ;COUNTDOWN %1-1
#line 2 "prog.a51"
        DB      0
;        IF      0 GT 0
;        COUNTDOWN %0-1
;        ENDIF
#line 5 "prog.a51"
;        ENDIF
#line 5 "prog.a51"
;        ENDIF
#line 13 "prog.a51"
        ;MAKER   HELLO
#line 8 "prog.a51"
;HELLO     MACRO
;        DB      'HELLO'
;        ENDM
#line 14 "prog.a51"
        ;HELLO
#line 9 "prog.a51"
        DB      'HELLO'
#line 15 "prog.a51"
        END
