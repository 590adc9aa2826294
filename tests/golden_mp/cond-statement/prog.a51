FAST    EQU     0
MODE    SET     2
        IF      FAST
        DB      1
        ELSEIF  MODE = 2
        DB      2
        ELSE
        DB      3
        ENDIF
IFDEF MODE
        DB      4
ENDIF
IFNDEF NOTHING
        DB      5
ENDIF
IF (LOW 1234H + 1 EQ 35H) AND NOT (1 EQ 2)
        DB      6
ENDIF
IF 'AB' == 4142H
        DB      8
ENDIF
        END
