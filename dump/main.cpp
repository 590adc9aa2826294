// kelvar-dump: shows an object module as text, or writes its absolute code as Intel HEX.
#include <iostream>
#include <string>
#include <vector>

#include "dump/dump_command.h"

int main(int argc, char** argv) {
    return kelvar::run_dump(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
