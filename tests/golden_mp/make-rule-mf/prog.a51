$INCLUDE(cost$.inc)
        END
