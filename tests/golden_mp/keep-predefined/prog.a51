ACC     DATA    0E0H
        END
