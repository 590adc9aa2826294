// kelvar-link: links object modules into one program.
#include <iostream>
#include <string>
#include <vector>

#include "linker/link_driver.h"

int main(int argc, char** argv) {
    return kelvar::link::run_link(std::vector<std::string>(argv + 1, argv + argc), std::cout,
                                  std::cerr);
}
