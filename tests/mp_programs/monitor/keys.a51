; keys.a51: reads the keys (a module of monitor.a51)
READKEY:
        MOV     A,KEYS
        CPL     A
        ANL     A,#0FH
        IRP     STEP, <1, 2, 4>
        WAIT    STEP
        ENDM
        RET
