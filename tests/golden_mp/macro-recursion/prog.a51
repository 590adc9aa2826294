COUNTDOWN MACRO N
        DB      N
        IF      N GT 0
        COUNTDOWN %N-1
        ENDIF
        ENDM
MAKER   MACRO   WHO
WHO     MACRO
        DB      '&WHO'
        ENDM
        ENDM
        COUNTDOWN 2
        MAKER   HELLO
        HELLO
        END
