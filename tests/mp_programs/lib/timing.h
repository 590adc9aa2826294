#ifndef TIMING_H
#define TIMING_H
#include "ports.h"              // guarded: defines nothing a second time
FAST    EQU     1
TICKS   EQU     25
#endif
