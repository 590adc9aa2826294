$INCLUDE(ports.inc)
        END
