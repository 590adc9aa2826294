#line 1 "prog.a51"
;$INCLUDE(ports.inc)
;**** WARNING 152 (prog.a51, line #1): INCLUDE NAME MATCHED WITHOUT REGARD TO CASE: ports.inc -> PORTS.inc
;**** WARNING 153 (prog.a51, line #1): SEVERAL FILES MATCH ports.inc; THE FIRST IS USED
#line 1 "PORTS.inc"
PORTVAL EQU     2
#line 2 "prog.a51"
        END
