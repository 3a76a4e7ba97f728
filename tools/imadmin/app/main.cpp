// imadmin: administers a running imserver through its admin API.
#include <iostream>

#include "AdminCommands.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return imadmin::runImadmin(args, std::cin, std::cout, std::cerr);
}
