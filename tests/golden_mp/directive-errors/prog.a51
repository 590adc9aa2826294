#foo
#define F(x) x
$ERROR(stop here)
IFDEF 1X
ENDIF
        IRP     X
        ENDM
        REPT    70000
        ENDM
        END
