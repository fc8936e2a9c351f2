// kit_gen --out FILE: writes the default kit image (sounds.bin).
#include "kit_image.h"

#include <exception>
#include <iostream>
#include <string_view>

int main(int argc, char **argv) {
    // argc is tested first, so argv[1] and argv[2] are read only when they exist.
    if (argc != 3 || std::string_view(argv[1]) != "--out" || std::string_view(argv[2]).empty()) {
        std::cerr << "usage: kit_gen --out FILE\n";
        return 2;
    }
    try {
        // The whole image is built in memory before save starts writing.
        kit::KitImage::synthesised().save(argv[2]);
    } catch (const std::exception &e) {
        std::cerr << "kit_gen: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
