$INCLUDE(a.inc)
        END
