        REPT    2
        NOP
        ENDM
        IRP     R, <R0, R1>
        MOV     A,R
        ENDM
        IRPC    C, AB
        DB      '&C'
        ENDM
COUNT   SET     0
        REPT    5
COUNT   SET     COUNT+1
IF COUNT EQ 2
        EXITM
ENDIF
        ENDM
        DB      COUNT
        END
