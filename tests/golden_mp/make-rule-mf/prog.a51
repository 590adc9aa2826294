$INCLUDE(cost$.inc)
$INCLUDE(no#1.inc)
        END
