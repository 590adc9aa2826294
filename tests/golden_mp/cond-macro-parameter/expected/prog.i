#line 1 "prog.a51"
D1      DATA    3DH
;CHECK   MACRO   DX
;        IF      (DX <> -1)
;        MOV     A,DX
;        ENDIF
;        ENDM
        ;CHECK   D1
#line 3 "prog.a51"
;        IF      (D1 <> -1)
        MOV     A,D1
;        ENDIF
#line 8 "prog.a51"
        ;CHECK   -1
#line 3 "prog.a51"
;        IF      (-1 <> -1)
;        MOV     A,-1
;        ENDIF
#line 9 "prog.a51"
        END
