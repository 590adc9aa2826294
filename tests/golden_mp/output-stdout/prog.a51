$INCLUDE(d.inc)
        END
