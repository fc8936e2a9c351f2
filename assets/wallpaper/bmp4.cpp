/*
 * Serialises a 16-grey picture into BMP bytes in memory, and judges BMP files made elsewhere from
 * their header fields alone. Encoding appends fields strictly in file order, so each write's
 * position is its offset and none may be skipped or reordered. For a foreign file, the format
 * check comes first and the fault check second, since the latter reads header fields without
 * testing the length itself.
 */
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

// No bounds check: the caller must know that the bytes at `at` and `at + 1` exist.
uint32_t le16(std::span<const uint8_t> f, size_t at) { return f[at] | static_cast<uint32_t>(f[at + 1]) << 8; }
uint32_t le32(std::span<const uint8_t> f, size_t at) { return le16(f, at) | le16(f, at + 2) << 16; }

}  // namespace

bool is_bmp4_wallpaper(std::span<const uint8_t> file) {
    // The length test must stay first: it guarantees 54 bytes, and the reads after it reach offset
    // 33. A top-down file stores height -240, which reads as a huge unsigned value and so does not
    // match.
    return file.size() >= kBmpFileHeaderBytes + kBmpInfoHeaderBytes && file[0] == 'B' && file[1] == 'M' &&
           le32(file, 14) >= kBmpInfoHeaderBytes && le32(file, 18) == kScreenWidth && le32(file, 22) == kScreenHeight &&
           le16(file, 28) == 4 && le32(file, 30) == kBiRgb;
}

std::string bmp4_wallpaper_fault(std::span<const uint8_t> file, uint64_t room) {
    // Held in 64 bits so that adding the pixel size to an offset near 4 GiB below cannot wrap
    // round and pass.
    const uint64_t file_size = le32(file, 2), pixels = le32(file, 10), headers = kBmpFileHeaderBytes + le32(file, 14);
    constexpr uint64_t kPixelBytes = kBmpRowBytes * kScreenHeight;
    const std::string header_size = "the header's file size, " + std::to_string(file_size) + " bytes,";
    if (file_size > room) {
        return header_size + " is more than the " + std::to_string(room) + " bytes of the wallpaper region";
    }
    if (pixels < headers) {
        return "the pixel data at offset " + std::to_string(pixels) + " overlaps the headers (" + std::to_string(headers) +
               " bytes)";
    }
    if (pixels + kPixelBytes > file_size) {
        return "the pixel data (" + std::to_string(kPixelBytes) + " bytes at offset " + std::to_string(pixels) +
               ") runs past the header's file size (" + std::to_string(file_size) + " bytes)";
    }
    // Together with the earlier tests, this leaves the pixel data's end within the file size
    // given, and that within both the region and the real file.
    if (file_size > file.size()) return header_size + " is more than the file's " + std::to_string(file.size());
    return "";
}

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
        // 0x11 is 17, so index 1 gives 17 and index 15 gives exactly 255.
        const uint8_t v = static_cast<uint8_t>(i * 0x11);
        w.u8(v);
        w.u8(v);
        w.u8(v);
        w.u8(0);
    }

    for (int y = kScreenHeight - 1; y >= 0; --y) {
        for (int x = 0; x < kScreenWidth; x += 2) {
            // `x + 1` stays in the row because the width is even. Picture::set keeps values to 4
            // bits, so neighbours cannot mix: 15 then 2 gives 0xF2.
            w.u8(static_cast<uint8_t>(picture.at(x, y) << 4 | picture.at(x + 1, y)));
        }
    }
    return bytes;
}

void save_bmp4(const Picture &picture, const std::filesystem::path &path) {
    write_file_atomically(path, encode_bmp4(picture));
}

}  // namespace assets
