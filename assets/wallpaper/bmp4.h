// Screen-sized grey pictures and their file form: a Windows BMP of 320 x 240
// pixels at 4 bits a pixel, uncompressed, with a 16-entry grey palette running
// from black (index 0) to white (index 15). The firmware's wallpaper loader
// copies the pixel bytes straight into the frame buffer and inverts them, so
// index n shows at LCD grey level 15 - n: this palette shows with its own greys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace assets {

constexpr int kScreenWidth = 320;
constexpr int kScreenHeight = 240;
constexpr uint8_t kGreyLevels = 16;
constexpr uint8_t kBlack = 0;
constexpr uint8_t kWhite = kGreyLevels - 1;

// BMP layout: 14-byte file header, 40-byte information header, palette,
// then the rows bottom row first, two pixels a byte, leftmost in the high nibble.
constexpr size_t kBmpFileHeaderBytes = 14;
constexpr size_t kBmpInfoHeaderBytes = 40;
constexpr size_t kBmpPaletteBytes = 4 * kGreyLevels;
constexpr size_t kBmpPixelOffset = kBmpFileHeaderBytes + kBmpInfoHeaderBytes + kBmpPaletteBytes;
constexpr size_t kBmpRowBytes = kScreenWidth / 2;
constexpr size_t kBmpFileBytes = kBmpPixelOffset + kBmpRowBytes * kScreenHeight;
static_assert(kBmpPixelOffset == 118);
static_assert(kBmpRowBytes % 4 == 0, "BMP rows need no fill bytes");

// Palette indices 0 (black) .. 15 (white), top row first; starts all white.
class Picture {
public:
    Picture() : pixels_(static_cast<size_t>(kScreenWidth) * kScreenHeight, kWhite) {}

    uint8_t at(int x, int y) const { return pixels_[index(x, y)]; }
    // Points outside the screen are ignored.
    void set(int x, int y, uint8_t grey) {
        if (x >= 0 && x < kScreenWidth && y >= 0 && y < kScreenHeight) {
            pixels_[index(x, y)] = grey & 0x0F;
        }
    }
    bool operator==(const Picture &) const = default;

private:
    static size_t index(int x, int y) { return static_cast<size_t>(y) * kScreenWidth + static_cast<size_t>(x); }
    std::vector<uint8_t> pixels_;
};

std::vector<std::byte> encode_bmp4(const Picture &picture);

// Whether `file` claims the wallpaper's own format: "BM", an information
// header of 40 bytes or more, 320 x 240 pixels bottom row first, 4 bits a
// pixel, uncompressed. Such a file goes to the board as it is.
bool is_bmp4_wallpaper(std::span<const uint8_t> file);
// For such a file, why the firmware would refuse it, or would read beyond
// `room` bytes from its start (the loader's wallpaper region): its header's
// file size beyond the region or the file, its pixel data overlapping the
// headers or beyond the file size it gives. "" for a good one.
std::string bmp4_wallpaper_fault(std::span<const uint8_t> file, uint64_t room);

// Writes the BMP file whole or not at all; throws naming `path` on failure.
void save_bmp4(const Picture &picture, const std::filesystem::path &path);

}  // namespace assets
