/*
 * Hands the arguments to kelvar_main, which ends the process itself.
 */
#include "driver/command_line.h"

int main(int argc, char** argv) {
    kelvar::kelvar_main(argc, argv);
}
