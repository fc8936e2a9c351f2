// Pictures of up to 256 colours, each pixel an index into a palette, written
// as PNG, and sequences of them as an animation: an animated PNG (APNG: the
// first frame is the file's still image, so a viewer without animation shows
// that) or a GIF. Each frame after the first is stored as the rectangle that
// changed since the one before; it shows until the next frame's time. The
// encoders are our own: PNG's chunks and filters over zlib, GIF's LZW.
#pragma once

#include "clock.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace vboard {

using Rgb = std::array<uint8_t, 3>;

struct IndexedPicture {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;  // row by row

    IndexedPicture(int w, int h, uint8_t fill = 0)
        : width(w), height(h), pixels(static_cast<size_t>(w) * static_cast<size_t>(h), fill) {}
    uint8_t &at(int x, int y) { return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)]; }
    uint8_t at(int x, int y) const {
        return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
    }
    void fill(int x, int y, int w, int h, uint8_t colour);
    bool operator==(const IndexedPicture &) const = default;
};

// An indexed PNG (8 bits a pixel, the palette as PLTE).
std::vector<std::byte> encode_png(const IndexedPicture &picture, const std::vector<Rgb> &palette);

class Animation {
public:
    enum class Format { Apng, Gif };
    // By the file's extension: .png or .apng, .gif; throws std::invalid_argument otherwise.
    static Format format_of(const std::filesystem::path &path);

    // Frames of `width` x `height` in at most 256 colours.
    Animation(Format format, int width, int height, std::vector<Rgb> palette);

    // The picture shown from virtual time `at` on (later than the frame
    // before). It is compressed at once; only the compressed frames are kept.
    void add(const IndexedPicture &picture, Picos at);
    size_t frames() const { return frames_.size(); }
    // The whole file; the last frame shows for `last_for`. The animation loops.
    std::vector<std::byte> encode(Picos last_for) const;

private:
    struct Frame {
        Picos at;
        int x, y, w, h;               // the rectangle that changed
        std::vector<std::byte> data;  // its pixels, zlib-compressed PNG rows or GIF LZW codes
    };
    std::vector<std::byte> encode_apng(Picos last_for) const;
    std::vector<std::byte> encode_gif(Picos last_for) const;

    Format format_;
    int width_, height_;
    std::vector<Rgb> palette_;
    std::vector<Frame> frames_;
    IndexedPicture last_;
};

}  // namespace vboard
