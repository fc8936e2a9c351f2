// The wallpaper import (png2bmp) on any file: a screen-sized picture that
// encodes to a BMP of the wallpaper's size, or std::runtime_error naming the file.
#include "fuzz_input.h"
#include "image_import.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static fuzz::InputFile file("input.png");
    const std::filesystem::path &path = file.write(data, size);
    // One byte chooses the dithering, so that both paths are taken.
    const auto dithering = size > 0 && (data[size - 1] & 1) ? assets::Dithering::None : assets::Dithering::FloydSteinberg;
    try {
        const assets::Picture picture = assets::import_image(path, dithering);
        if (assets::encode_bmp4(picture).size() != assets::kBmpFileBytes) {
            std::fprintf(stderr, "a wallpaper of the wrong size\n");
            std::abort();
        }
    } catch (const std::runtime_error &e) {
        if (!std::string(e.what()).starts_with(path.string() + ": ")) {
            std::fprintf(stderr, "a message without the file's name: %s\n", e.what());
            std::abort();
        }
    }
    return 0;
}
