// kit_build: a kit image from a drumkit folder and the user's own audio files
// (see kit_build_cli.h).
#include "kit_build_cli.h"

#include <iostream>
#include <string_view>
#include <vector>

int main(int argc, char **argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    return kit::kit_build(args, std::cout, std::cerr);
}
