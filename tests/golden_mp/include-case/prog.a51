$include (PORTS.INC)
        MOV     P1,#PORTVAL
        END
