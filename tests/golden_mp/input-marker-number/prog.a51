#line 99999999999999999999 "a.inc"
        NOP
#line 12 "b.inc"
        NOP
        END
