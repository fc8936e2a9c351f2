#include "image_import.h"

#include "input_error.h"
#include "input_file.h"

#include <stb_image.h>
#include <stb_image_resize.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace assets {
namespace {

// Grey values 0 (black) .. 1 (white), row by row.
struct GreyImage {
    int width = 0;
    int height = 0;
    std::vector<float> values;
};

// The size of a picture scaled to fit the screen with its proportions kept.
std::pair<int, int> fitted_size(int width, int height) {
    const double scale = std::min(static_cast<double>(kScreenWidth) / width, static_cast<double>(kScreenHeight) / height);
    return {std::min(static_cast<int>(std::lround(width * scale)), kScreenWidth),
            std::min(static_cast<int>(std::lround(height * scale)), kScreenHeight)};
}

// For an uncompressed BMP whose pixels its header places past the end of the
// file (a file cut short), what is missing; stb_image would read them as
// black. Other files: nullopt.
std::optional<std::string> bmp_cut_short(std::span<const uint8_t> b) {
    const auto u32 = [&b](size_t at) {
        return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 | static_cast<uint32_t>(b[at + 2]) << 16 |
               static_cast<uint32_t>(b[at + 3]) << 24;
    };
    const auto u16 = [&b](size_t at) { return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8; };
    if (b.size() < 34 || b[0] != 'B' || b[1] != 'M' || u32(14) < 40) return std::nullopt;
    const uint32_t compression = u32(30);
    if (compression != 0 && compression != 3) return std::nullopt;  // run-length coded: no fixed size
    const uint64_t width = u32(18), height = static_cast<uint64_t>(std::abs(static_cast<int64_t>(static_cast<int32_t>(u32(22))))),
                   bits = u16(28);
    const uint64_t pixel_bytes = (width * bits + 31) / 32 * 4 * height, from = u32(10);
    if (from + pixel_bytes <= b.size()) return std::nullopt;
    return "a BMP cut short: its pixels take " + std::to_string(pixel_bytes) + " bytes from byte " + std::to_string(from) +
           ", the file ends at byte " + std::to_string(b.size());
}

GreyImage load_grey(std::span<const uint8_t> bytes, const std::string &name) {
    constexpr int kChannels = 4;
    int width = 0;
    int height = 0;
    int channels_in_file = 0;
    const auto *data = reinterpret_cast<const stbi_uc *>(bytes.data());
    const auto size = static_cast<int>(bytes.size());
    // The size first, from the header: a small file may describe a huge picture.
    if (stbi_info_from_memory(data, size, &width, &height, &channels_in_file) == 0) {
        throw InputFileError(name, std::string("cannot read the image: ") + stbi_failure_reason());
    }
    const std::string dimensions = std::to_string(width) + " x " + std::to_string(height);
    // stb_image takes a BMP header of width or height 0 for an image; there is nothing to scale.
    if (width < 1 || height < 1) throw InputFileError(name, "the image has no pixels (" + dimensions + ")");
    if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > kMaxImportPixels) {
        throw InputFileError(name, "the image is " + dimensions + " pixels, more than the " +
                                       std::to_string(kMaxImportPixels) + " that are imported");
    }
    // A line that would shrink to nothing is no wallpaper (and scaling it is
    // all the work: stb_image_resize takes seconds over a few million rows).
    if (const auto [w, h] = fitted_size(width, height); w < 1 || h < 1) {
        throw InputFileError(name, "the image (" + dimensions + ") would be less than a pixel " +
                                       (w < 1 ? "wide" : "high") + " on the screen");
    }
    if (const std::optional<std::string> cut = bmp_cut_short(bytes)) throw InputFileError(name, *cut);
    const std::unique_ptr<stbi_uc, decltype(&stbi_image_free)> rgba(
        stbi_load_from_memory(data, size, &width, &height, &channels_in_file, kChannels), &stbi_image_free);
    if (!rgba) {
        throw InputFileError(name, std::string("cannot read the image: ") + stbi_failure_reason());
    }
    GreyImage grey{width, height, std::vector<float>(static_cast<size_t>(width) * static_cast<size_t>(height))};
    for (size_t i = 0; i < grey.values.size(); ++i) {
        const stbi_uc *px = rgba.get() + i * kChannels;
        const float luma = (0.299f * px[0] + 0.587f * px[1] + 0.114f * px[2]) / 255.0f;
        const float alpha = px[3] / 255.0f;
        grey.values[i] = alpha * luma + (1.0f - alpha);
    }
    return grey;
}

// Scaled to fit the screen, proportions kept, centred on white.
GreyImage fit_screen(const GreyImage &image, const std::string &name) {
    if (image.width == kScreenWidth && image.height == kScreenHeight) {
        return image;
    }
    const auto [width, height] = fitted_size(image.width, image.height);
    std::vector<float> scaled(static_cast<size_t>(width) * static_cast<size_t>(height));
    if (stbir_resize_float(image.values.data(), image.width, image.height, 0, scaled.data(), width, height, 0, 1) ==
        0) {
        throw InputFileError(name, "cannot scale the image to fit 320 x 240");
    }
    GreyImage screen{kScreenWidth, kScreenHeight,
                     std::vector<float>(static_cast<size_t>(kScreenWidth) * kScreenHeight, 1.0f)};
    const int left = (kScreenWidth - width) / 2;
    const int top = (kScreenHeight - height) / 2;
    for (int y = 0; y < height; ++y) {
        std::copy_n(scaled.begin() + static_cast<ptrdiff_t>(y) * width, width,
                    screen.values.begin() + static_cast<ptrdiff_t>(top + y) * kScreenWidth + left);
    }
    return screen;
}

}  // namespace

Picture import_image(const std::filesystem::path &path, Dithering dithering) {
    return import_image(read_bounded_file(path, kMaxPictureFileBytes, "a picture may be"), path.string(), dithering);
}

Picture import_image(std::span<const uint8_t> bytes, const std::string &name, Dithering dithering) {
    GreyImage image = fit_screen(load_grey(bytes, name), name);
    constexpr float kTop = kGreyLevels - 1;
    // Levels 0..15; with dithering each pixel's rounding error moves on to the
    // pixels not yet quantised: 7/16 right, 3/16 below left, 5/16 below, 1/16 below right.
    std::vector<float> &level = image.values;
    for (float &v : level) {
        v = std::clamp(v, 0.0f, 1.0f) * kTop;
    }
    auto at = [&](int x, int y) -> float & { return level[static_cast<size_t>(y) * kScreenWidth + x]; };
    auto spread = [&](int x, int y, float amount) {
        if (x >= 0 && x < kScreenWidth && y < kScreenHeight) {
            at(x, y) += amount;
        }
    };
    Picture picture;
    for (int y = 0; y < kScreenHeight; ++y) {
        for (int x = 0; x < kScreenWidth; ++x) {
            const float wanted = at(x, y);
            const float chosen = std::clamp(std::round(wanted), 0.0f, kTop);
            picture.set(x, y, static_cast<uint8_t>(chosen));
            if (dithering == Dithering::FloydSteinberg) {
                const float error = wanted - chosen;
                spread(x + 1, y, error * 7 / 16);
                spread(x - 1, y + 1, error * 3 / 16);
                spread(x, y + 1, error * 5 / 16);
                spread(x + 1, y + 1, error * 1 / 16);
            }
        }
    }
    return picture;
}

}  // namespace assets
