        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        IF      1
        NOP
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        ENDIF
        END
