DELAY   MACRO   N
DELAY_&N:       DJNZ    R7,DELAY_&N     ; (&N) delay N
        DB      '&N', 'N', 0&N&H
        ENDM
        DELAY   5
        END
