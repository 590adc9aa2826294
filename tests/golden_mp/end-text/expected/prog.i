#line 1 "prog.a51"
        NOP
        END
