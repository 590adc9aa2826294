#include "hdr/common.h"
#include "hdr/common.h"
#include "hdr/board.h"
        MOV     TH1,#BAUD_RELOAD
        MOV     LED_PORT,#0
#undef BAUD_RELOAD
#ifdef BAUD_RELOAD
#error still defined
#endif
        END
