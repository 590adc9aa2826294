#line 1 "prog.a51"
;$INCLUDE(a.inc) SET(BETWEEN) INCLUDE(b.inc)
#line 1 "a.inc"
FIRST   EQU     1
#line 1 "b.inc"
SECOND  EQU     2
#line 2 "prog.a51"
;$IF BETWEEN
        DB      FIRST, SECOND
;$ENDIF
        END
