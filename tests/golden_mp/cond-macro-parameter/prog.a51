D1      DATA    3DH
CHECK   MACRO   DX
        IF      (DX <> -1)
        MOV     A,DX
        ENDIF
        ENDM
        CHECK   D1
        CHECK   -1
        END
