#include <cstdio>
#include <string>
#include <vector>

#include "preprocessor/processor.h"

int main(int argc, char** argv) {
    // A runaway recursion can report many errors, each with its notes: write them in blocks.
    static char error_buffer[1 << 16];
    std::setvbuf(stderr, error_buffer, _IOFBF, sizeof error_buffer);
    return kelvar::mp::mp_main(std::vector<std::string>(argv + 1, argv + argc));
}
