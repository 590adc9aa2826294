/*
 * Equates for two port addresses, guarded because board.h and timing.h both include it.
 */
#ifndef PORTS_H
#define PORTS_H
LEDS    EQU     90H             ; port 1
KEYS    EQU     0B0H            ; port 3
#endif
