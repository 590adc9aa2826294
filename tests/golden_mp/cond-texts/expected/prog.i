#line 1 "prog.a51"
;PICK    MACRO   A1, A2
;        IFB     <A1>
;        DB      0
;        ELSEIF  1
;        IFIDN   <A1>,<A2>
;        DB      1
;        ENDIF
;        IFDIFI  <A1>,<A2>
;        DB      2
;        ENDIF
;        ENDIF
;        ENDM
        ;PICK
#line 2 "prog.a51"
;        IFB     <>
        DB      0
;        ELSEIF  1
;        IFIDN   <>,<>
;        DB      1
;        ENDIF
;        IFDIFI  <>,<>
;        DB      2
;        ENDIF
;        ENDIF
#line 14 "prog.a51"
        ;PICK    x, x
#line 2 "prog.a51"
;        IFB     <x>
;        DB      0
;        ELSEIF  1
;        IFIDN   <x>,<x>
        DB      1
;        ENDIF
;        IFDIFI  <x>,<x>
;        DB      2
;        ENDIF
;        ENDIF
#line 15 "prog.a51"
        ;PICK    x, X
#line 2 "prog.a51"
;        IFB     <x>
;        DB      0
;        ELSEIF  1
;        IFIDN   <x>,<X>
;        DB      1
;        ENDIF
;        IFDIFI  <x>,<X>
;        DB      2
;        ENDIF
;        ENDIF
#line 16 "prog.a51"
;#if defined(BOARD) AND (LEVEL == 3) AND NOT defined GONE
        DB      3
;#endif
        END
