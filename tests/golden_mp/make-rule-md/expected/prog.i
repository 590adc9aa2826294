#line 1 "prog.a51"
;$INCLUDE(my defs.inc)
#line 1 "my defs.inc"
X EQU 1
#line 2 "prog.a51"
        END
