$INCLUDE(defs.inc)
SLOW    EQU     1
START:  SETB    P1.0
        WAIT    10
IF SLOW
        WAIT    300, R6         ; too big for a byte
ENDIF
        END
