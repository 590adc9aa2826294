; the main module
$INCLUDE(defs.inc)
        MOV     A,#LIMIT
        MOV     A,#300
        END
