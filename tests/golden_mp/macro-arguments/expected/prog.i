#line 1 "prog.a51"
;SHOW    MACRO   A1, A2, A3=<7,8>
;        DB      A1
;IFNB <A2>
;        DB      A2
;ENDIF
;        DB      A3
;        ENDM
N       EQU     4
        ;SHOW    <1, 2>, 1!,2, %N+1
#line 2 "prog.a51"
        DB      1, 2
;IFNB <1,2>
        DB      1,2
;ENDIF
        DB      5
#line 10 "prog.a51"
        ;SHOW    3
#line 2 "prog.a51"
        DB      3
;IFNB <>
;        DB      
;ENDIF
        DB      7,8
#line 11 "prog.a51"
        END
