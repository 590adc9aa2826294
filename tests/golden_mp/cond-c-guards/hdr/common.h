/*
 * Defines BAUD_RELOAD, then includes board.h, which needs COMMON_H defined first.
 */
#ifndef COMMON_H
#define COMMON_H
#define BAUD_RELOAD 0FDH
#include "board.h"
#endif
