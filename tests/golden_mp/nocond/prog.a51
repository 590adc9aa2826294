$NOCOND
IF 0
        DB      1
ENDIF
        END
