#line 1 "prog.a51"
ACC     DATA    0E0H
        END
