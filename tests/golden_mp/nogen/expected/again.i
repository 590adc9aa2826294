#line 1 "prog.a51"
$NOGEN
;TWICE   MACRO   X
;        DB      X
;        DB      X
;        ENDM
        ;TWICE   1
$SAVE NOLIST
#line 3 "prog.a51"
        DB      1
        DB      1
$RESTORE
#line 7 "prog.a51"
        END
