; blink.a51: runs a light along the LEDs
$INCLUDE(macros.inc)
#include "board.inc"                      /* again: the guards keep it empty */
        ORG     0
START:  MOV     A,#1
LOOP:   MOV     LEDS,A
        PAUSE   2
        RL      A
        SJMP    LOOP
        END
