$INCLUDE(inc1.inc)
        END
