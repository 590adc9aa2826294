// kelvar-replay-check: kelvar whose passes 1 and 2 run the parser itself and end the run
// unless its every token, shift and reduction is the one the first parse recorded for
// the replay. The tests run the golden cases and generated programs through it.
#include "driver/command_line.h"
#include "parser/parser.h"

int main(int argc, char** argv) {
    kelvar::set_replay_check(true);
    kelvar::kelvar_main(argc, argv);
}
