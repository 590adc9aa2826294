#line 1 "prog.a51"
;$NOCOND
;IF 0

;ENDIF
        END
