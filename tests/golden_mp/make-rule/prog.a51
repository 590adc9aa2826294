$INCLUDE(my defs.inc)
        END
