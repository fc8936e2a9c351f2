/*
 * Converts LCD frames of grey levels to RGB PNG files and back. Saving expands each level into
 * three equal bytes, encodes the picture in memory and hands the finished bytes to an atomic file
 * write. Loading accepts only what saving can produce, so levels 0 to 15 come back exactly and an
 * empty frame comes back empty.
 */
#include "run/screenshot.h"

#include "output_file.h"

#include <stb_image.h>
#include <stb_image_write.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace vboard {

namespace {

constexpr int kChannels = 3;

std::string pixel_name(int x, int y) { return "(" + std::to_string(x) + ", " + std::to_string(y) + ")"; }

}  // namespace

void write_png(const std::filesystem::path &path, int width, int height, std::span<const uint8_t> rgb) {
    std::vector<std::byte> png;
    // The encoder takes a plain function pointer, so the lambda captures nothing and reaches the
    // vector through the context argument.
    const auto append = [](void *context, void *data, int size) {
        auto *out = static_cast<std::vector<std::byte> *>(context);
        const auto *bytes = static_cast<const std::byte *>(data);
        out->insert(out->end(), bytes, bytes + size);
    };
    // The size test comes first, so the encoder never reads past the end of rgb.
    if (rgb.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * kChannels ||
        stbi_write_png_to_func(append, &png, width, height, kChannels, rgb.data(), width * kChannels) == 0 || png.empty()) {
        throw assets::OutputError(path.string() + ": cannot encode the picture as PNG");
    }
    assets::write_file_atomically(path, png);
}

void save_png(const std::filesystem::path &path, const std::optional<LcdFrame> &frame) {
    std::vector<uint8_t> rgb(static_cast<size_t>(LcdFrame::kWidth) * LcdFrame::kHeight * kChannels);
    for (size_t i = 0; i < rgb.size() / kChannels; ++i) {
        for (int c = 0; c < kChannels; ++c) {
            rgb[i * kChannels + c] = frame ? grey_of_level(frame->levels[i]) : kPanelOffRgb[c];
        }
    }
    write_png(path, LcdFrame::kWidth, LcdFrame::kHeight, rgb);
}

std::optional<LcdFrame> load_png(const std::filesystem::path &path) {
    int w = 0, h = 0, n = 0;
    // The decoder converts to three channels whatever the file holds, so the pixel step below is
    // fixed; the unique_ptr frees the pixels on the throwing paths too.
    std::unique_ptr<stbi_uc, decltype(&stbi_image_free)> data(stbi_load(path.c_str(), &w, &h, &n, kChannels),
                                                               &stbi_image_free);
    if (!data) {
        throw std::runtime_error(path.string() + ": not a readable PNG (" + stbi_failure_reason() + ")");
    }
    if (w != LcdFrame::kWidth || h != LcdFrame::kHeight) {
        throw std::runtime_error(path.string() + ": " + std::to_string(w) + " x " + std::to_string(h) +
                                 " pixels, a screenshot is 320 x 240");
    }
    LcdFrame frame;
    size_t off_pixels = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const stbi_uc *p = data.get() + (static_cast<size_t>(y) * w + x) * kChannels;
            if (p[0] == kPanelOffRgb[0] && p[1] == kPanelOffRgb[1] && p[2] == kPanelOffRgb[2]) {
                ++off_pixels;
            } else if (p[0] == p[1] && p[1] == p[2] && (255 - p[0]) % 17 == 0) {
                // Inverse of grey_of_level: 221 gives 34 / 17 = level 2, while 220 leaves 35, no
                // multiple of 17, and is refused.
                frame.at(x, y) = static_cast<uint8_t>((255 - p[0]) / 17);
            } else {
                throw std::runtime_error(path.string() + ": pixel " + pixel_name(x, y) +
                                         " is neither one of the 16 grey levels nor the panel-off colour");
            }
        }
    }
    if (off_pixels == 0) return frame;
    // The panel is off as a whole or not at all, so a single pixel of the other kind falls through
    // to the error.
    if (off_pixels == static_cast<size_t>(w) * h) return std::nullopt;
    throw std::runtime_error(path.string() + ": mixes the panel-off colour with a picture");
}

}  // namespace vboard
