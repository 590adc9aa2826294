#include <string>
#include <vector>

#include "preprocessor/processor.h"

int main(int argc, char** argv) {
    return kelvar::mp::mp_main(std::vector<std::string>(argv + 1, argv + argc));
}
