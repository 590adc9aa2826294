#line 1 "prog.a51"
;$INCLUDE(REG52.INC)
#line 1 "vendor.inc"
;ACC     DATA    0E0H
;**** WARNING 157 (vendor.inc, line #1): DEFINITIONS REPEATING PREDEFINED NAMES LEFT OUT IN vendor.inc
#line 2 "vendor.inc"
;EA      BIT     IE.7
B       DATA    0F1H
T2CON   DATA    0C8H
PSW     SET     0D0H
#line 2 "prog.a51"
        MOV     T2CON,#0
        SETB    EA
        END
