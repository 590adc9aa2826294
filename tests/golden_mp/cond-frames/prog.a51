M       MACRO
        ENDIF
        ENDM
$INCLUDE(open.inc)
        ENDIF
        IF      1
        M
        ENDIF
        END
