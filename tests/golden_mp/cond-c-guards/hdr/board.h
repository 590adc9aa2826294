/*
 * Defines LED_PORT when COMMON_H is already defined, otherwise raises an error.
 */
#ifndef BOARD_H
#define BOARD_H
#if defined(COMMON_H) AND 0
#error never
#elif defined COMMON_H
LED_PORT EQU 90H
#else
#error board.h needs common.h
#endif
#endif
