#line 1 "prog.a51"
;$SET(DEBUG, LEVEL = 3)
;$RESET(TRACE)
;$IF (DEBUG AND LEVEL > 2)
        DB      1
;$ELSEIF TRACE
;        DB      2
;$ELSE
;        DB      3
;$ENDIF
;  $IF TRACE
;        DB      4
;  $ENDIF
;$IF EXTRA == 2
        DB      5
;$ENDIF
        END
