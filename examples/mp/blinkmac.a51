; blinkmac.a51: blinks P1.0, with an include file, a macro and conditional assembly.
$INCLUDE(delay.inc)
#include "delay.inc"                    // the guard makes the second include empty
SLOW    EQU     1
LED     BIT     P1.0
        CSEG    AT 0
START:  CPL     LED
IF SLOW
        DELAY   250
        DELAY   250, R6
ELSE
        DELAY   10
ENDIF
        SJMP    START
        END
