PICK    MACRO   A1, A2
        IFB     <A1>
        DB      0
        ELSEIF  1
        IFIDN   <A1>,<A2>
        DB      1
        ENDIF
        IFDIFI  <A1>,<A2>
        DB      2
        ENDIF
        ENDIF
        ENDM
        PICK
        PICK    x, x
        PICK    x, X
#if defined(BOARD) AND (LEVEL == 3) AND NOT defined GONE
        DB      3
#endif
        END
