$INCLUDE(REG52.INC)
        MOV     T2CON,#0
        SETB    EA
        END
