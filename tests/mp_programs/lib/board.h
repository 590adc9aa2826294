; board.h: the board's ports and timing; include it from anywhere, as often as needed
#ifndef BOARD_H
#define BOARD_H
#include "ports.h"
#include "timing.h"
#endif
