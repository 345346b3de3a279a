// vantrel-headless: the machine without a window, driven through the emulator bridge.
#include <iostream>
#include <string>
#include <vector>

#include "platform/headless/headless_runner.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return vantrel::headless::run(args, std::cout, std::cerr);
}
