#include "bmp4.h"

#include "output_file.h"

namespace assets {
namespace {

constexpr uint32_t kBiRgb = 0;  // no compression
constexpr int32_t kPixelsPerMetre = 2835;  // 72 dpi

class LittleEndianWriter {
public:
    explicit LittleEndianWriter(std::vector<std::byte> &out) : out_(out) {}
    void u8(uint8_t v) { out_.push_back(static_cast<std::byte>(v)); }
    void u16(uint16_t v) {
        u8(static_cast<uint8_t>(v));
        u8(static_cast<uint8_t>(v >> 8));
    }
    void u32(uint32_t v) {
        u16(static_cast<uint16_t>(v));
        u16(static_cast<uint16_t>(v >> 16));
    }
    void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }

private:
    std::vector<std::byte> &out_;
};

}  // namespace

std::vector<std::byte> encode_bmp4(const Picture &picture) {
    std::vector<std::byte> bytes;
    bytes.reserve(kBmpFileBytes);
    LittleEndianWriter w(bytes);

    // BITMAPFILEHEADER
    w.u8('B');
    w.u8('M');
    w.u32(kBmpFileBytes);
    w.u16(0);
    w.u16(0);
    w.u32(kBmpPixelOffset);

    // BITMAPINFOHEADER: positive height, so rows are stored bottom row first.
    w.u32(kBmpInfoHeaderBytes);
    w.i32(kScreenWidth);
    w.i32(kScreenHeight);
    w.u16(1);  // planes
    w.u16(4);  // bits per pixel
    w.u32(kBiRgb);
    w.u32(kBmpRowBytes * kScreenHeight);
    w.i32(kPixelsPerMetre);
    w.i32(kPixelsPerMetre);
    w.u32(kGreyLevels);  // colours used
    w.u32(0);  // all colours important

    // Palette (blue, green, red, reserved): even grey steps, black to white.
    for (uint8_t i = 0; i < kGreyLevels; ++i) {
        const uint8_t v = static_cast<uint8_t>(i * 0x11);
        w.u8(v);
        w.u8(v);
        w.u8(v);
        w.u8(0);
    }

    for (int y = kScreenHeight - 1; y >= 0; --y) {
        for (int x = 0; x < kScreenWidth; x += 2) {
            w.u8(static_cast<uint8_t>(picture.at(x, y) << 4 | picture.at(x + 1, y)));
        }
    }
    return bytes;
}

void save_bmp4(const Picture &picture, const std::filesystem::path &path) {
    write_file_atomically(path, encode_bmp4(picture));
}

}  // namespace assets
