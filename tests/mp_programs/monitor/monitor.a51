; monitor.a51: a key monitor, two modules joined by $INCLUDE
$INCLUDE(macros.inc)
        ORG     0
        LJMP    MAIN
        ORG     30H
$INCLUDE(keys.a51)
MAIN:   MOV     SP,#5FH
AGAIN:  ACALL   READKEY
        JZ      AGAIN
        SHOW    0AAH
        SHOW    55H
        SJMP    AGAIN
        END
