// Pictures of up to 256 colours, each pixel an index into a palette, written
// as PNG, and sequences of them as an animation: an animated PNG (APNG: the
// first frame is the file's still image, so a viewer without animation shows
// that) or a GIF. Each frame after the first is stored as the rectangle that
// changed since the one before; it shows until the next frame's time. The
// encoders are our own: PNG's chunks and filters over zlib, GIF's LZW.
#pragma once

#include "machine/clock.h"
#include "output_file.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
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

// An animation written to its file as the frames come (output_file.h: whole
// or absent): the header at once, each frame when the next one's time (or
// finish()) gives its length. Only the last picture and the frame waiting for
// its length are held, so a run of any length takes no more memory.
class Animation {
public:
    enum class Format { Apng, Gif };
    // By the file's extension: .png or .apng, .gif; throws std::invalid_argument otherwise.
    static Format format_of(const std::filesystem::path &path);

    // Frames of `width` x `height` in at most 256 colours, in the format of
    // `path`'s extension. Throws std::invalid_argument, or assets::OutputError
    // when the file cannot be written.
    Animation(const std::filesystem::path &path, int width, int height, std::vector<Rgb> palette);

    // The picture shown from virtual time `at` on (later than the frame
    // before). It is compressed at once; the one before it is written.
    void add(const IndexedPicture &picture, Picos at);
    size_t frames() const { return frames_ + (pending_ ? 1 : 0); }
    // Writes the last frame, shown for `last_for`, and gives the file its
    // name. The animation loops.
    void finish(Picos last_for);

private:
    struct Frame {
        Picos at;
        int x, y, w, h;               // the rectangle that changed
        std::vector<std::byte> data;  // its pixels, zlib-compressed PNG rows or GIF LZW codes
    };
    static std::vector<std::byte> animation_control(uint32_t frames);
    std::vector<std::byte> gif_header() const;
    void put_frame(Picos end);  // the frame waiting, shown until `end`

    Format format_;
    int width_, height_;
    std::vector<Rgb> palette_;
    IndexedPicture last_;
    assets::OutputFile file_;
    uint64_t frame_count_at_ = 0;  // APNG: where acTL is, rewritten with the count at the end
    std::optional<Frame> pending_;
    Picos first_at_ = 0;
    size_t frames_ = 0;  // written
    uint32_t sequence_ = 0;
};

}  // namespace vboard
