// The wallpaper import (png2bmp) on any file: a screen-sized picture that
// encodes to a BMP of the wallpaper's size, or std::runtime_error naming the file.
#include "fuzz_input.h"
#include "image_import.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static fuzz::InputFile file("input.png");
    const std::filesystem::path &path = file.write(data, size);
    // One byte chooses the dithering, so that both paths are taken.
    const auto dithering = size > 0 && (data[size - 1] & 1) ? assets::Dithering::None : assets::Dithering::FloydSteinberg;
    fuzz::reads_or_names_it<std::runtime_error>(path, [&] {
        if (assets::encode_bmp4(assets::import_image(path, dithering)).size() != assets::kBmpFileBytes)
            fuzz::broken("a wallpaper of the wrong size");
    });
    file.nothing_outside();
    return 0;
}
