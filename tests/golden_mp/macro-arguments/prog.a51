SHOW    MACRO   A1, A2, A3=<7,8>
        DB      A1
IFNB <A2>
        DB      A2
ENDIF
        DB      A3
        ENDM
N       EQU     4
        SHOW    <1, 2>, 1!,2, %N+1
        SHOW    3
        END
