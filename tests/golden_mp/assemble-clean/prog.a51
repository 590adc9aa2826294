$INCLUDE(defs.inc)
        END
