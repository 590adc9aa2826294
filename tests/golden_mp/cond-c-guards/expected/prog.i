#line 1 "prog.a51"
;#include "hdr/common.h"
#line 1 "hdr/common.h"
;#ifndef COMMON_H
;#define COMMON_H
;#define BAUD_RELOAD 0FDH
;#include "board.h"
#line 1 "hdr/board.h"
;#ifndef BOARD_H
;#define BOARD_H
;#if defined(COMMON_H) AND 0
;#error never
;#elif defined COMMON_H
LED_PORT EQU 90H
;#else
;#error board.h needs common.h
;#endif
;#endif
#line 5 "hdr/common.h"
;#endif
#line 2 "prog.a51"
;#include "hdr/common.h"
#line 1 "hdr/common.h"
;#ifndef COMMON_H
;#define COMMON_H
;#define BAUD_RELOAD 0FDH
;#include "board.h"
;#endif
#line 3 "prog.a51"
;#include "hdr/board.h"
#line 1 "hdr/board.h"
;#ifndef BOARD_H
;#define BOARD_H
;#if defined(COMMON_H) AND 0
;#error never
;#elif defined COMMON_H
;LED_PORT EQU 90H
;#else
;#error board.h needs common.h
;#endif
;#endif
#line 4 "prog.a51"
        MOV     TH1,#0FDH
        MOV     LED_PORT,#0
;#undef BAUD_RELOAD
;#ifdef BAUD_RELOAD
;#error still defined
;#endif
        END
