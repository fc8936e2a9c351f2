// Reads the runner's animations back for the tests, frame by frame as a
// viewer shows them (each composed over the one before): an animated PNG by
// its chunks (every CRC and the sequence numbers checked, the rows inflated
// and unfiltered), a GIF through stb_image. Throws std::runtime_error on
// anything malformed or that the runner does not write (interlacing, a
// filter other than none, disposal or blending other than "leave it" and
// "replace").
#pragma once

#include <stb_image.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// An animation decoded to whole pictures. Entry i of `frames` and of `delays_ms` belong together,
// and each frame holds width * height * 3 bytes even where the file stored only a smaller
// rectangle.
struct Movie {
    int width = 0, height = 0;
    std::vector<std::vector<uint8_t>> frames;  // RGB, row by row
    std::vector<double> delays_ms;             // how long each frame shows
    uint32_t plays = 1;                        // 0: for ever (read from an APNG only)

    // Points at the pixel's three bytes; the caller keeps frame, x and y in range. At width 320,
    // pixel (2, 1) starts at byte (320 + 2) * 3 = 966.
    const uint8_t *pixel(size_t frame, int x, int y) const {
        return frames[frame].data() + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
    }
};

namespace movie_detail {

// Stream buffer iterators take every byte as it is, whitespace included, and binary mode keeps
// line ends from being translated.
inline std::vector<uint8_t> read_bytes(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(path.string() + ": cannot open");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Widened before shifting, since a byte of 0x80 or more shifted by 24 as an int would reach the
// sign bit.
inline uint32_t be32(const uint8_t *p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline uint32_t be16(const uint8_t *p) { return (uint32_t{p[0]} << 8) | p[1]; }

}  // namespace movie_detail

// Works in two passes: the chunk loop checks the file and gathers each frame's rectangle and
// compressed bytes, then the frames are inflated and laid over one canvas in order.
inline Movie read_apng(const std::filesystem::path &path) {
    using namespace movie_detail;
    const std::vector<uint8_t> b = read_bytes(path);
    auto fail = [&](const std::string &what) { return std::runtime_error(path.string() + ": " + what); };
    if (b.size() < 8 || std::memcmp(b.data(), "\x89PNG\r\n\x1a\n", 8) != 0) throw fail("no PNG signature");
    Movie m;
    std::vector<uint8_t> palette, canvas;
    // One frame as its fcTL describes it; `data` grows with every IDAT or fdAT that follows, as a
    // zlib stream may be split over several chunks.
    struct Pending {
        uint32_t w, h, x, y;
        std::vector<uint8_t> data;
    };
    std::vector<Pending> frames;
    uint32_t frame_count = 0, next_sequence = 0;
    bool ended = false;
    // A chunk is 12 bytes around its n data bytes: length, type and CRC, 4 each.
    for (size_t at = 8; at < b.size();) {
        if (ended) throw fail("data after IEND");
        if (at + 12 > b.size()) throw fail("truncated chunk");
        const uint32_t n = be32(&b[at]);
        if (at + 12 + n > b.size()) throw fail("truncated chunk");
        const std::string type(reinterpret_cast<const char *>(&b[at + 4]), 4);
        const uint8_t *d = &b[at + 8];
        // The CRC covers type and data but not the length, hence n + 4 bytes from the type on.
        if (crc32(0, &b[at + 4], n + 4) != be32(d + n)) throw fail("bad CRC in " + type);
        // fcTL and fdAT share one count from 0, so a lost or swapped chunk of either kind shows
        // here.
        auto sequence = [&](const uint8_t *p) {
            if (be32(p) != next_sequence++) throw fail("sequence number out of order in " + type);
        };
        if (type == "IHDR") {
            m.width = static_cast<int>(be32(d));
            m.height = static_cast<int>(be32(d + 4));
            // One byte per pixel, which the row size and the copying below depend on.
            if (d[8] != 8 || d[9] != 3 || d[12] != 0) throw fail("not 8-bit indexed without interlace");
        } else if (type == "PLTE") {
            palette.assign(d, d + n);
        } else if (type == "acTL") {
            frame_count = be32(d);
            m.plays = be32(d + 4);
        } else if (type == "fcTL") {
            sequence(d);
            // With 0 for both, a frame overwrites its rectangle and stays, so composing is a plain
            // copy.
            if (d[24] != 0 || d[25] != 0) throw fail("disposal or blending the runner does not use");
            const uint32_t den = be16(d + 22);
            // The delay is a fraction of a second, and a denominator of 0 means 100: 4/100 gives
            // 40 ms, 1/0 gives 10 ms.
            m.delays_ms.push_back(1000.0 * be16(d + 20) / (den == 0 ? 100 : den));
            frames.push_back({be32(d + 4), be32(d + 8), be32(d + 12), be32(d + 16), {}});
            if (frames.back().x + frames.back().w > static_cast<uint32_t>(m.width) ||
                frames.back().y + frames.back().h > static_cast<uint32_t>(m.height)) {
                throw fail("frame outside the picture");
            }
        } else if (type == "IDAT") {
            // Exactly one fcTL must have come before, so a still image kept outside the animation
            // is refused.
            if (frames.size() != 1) throw fail("IDAT not the first frame's");
            frames.back().data.insert(frames.back().data.end(), d, d + n);
        } else if (type == "fdAT") {
            sequence(d);
            if (frames.size() < 2) throw fail("fdAT before a later frame's fcTL");
            // Skips the 4-byte sequence number, which is not part of the zlib stream.
            frames.back().data.insert(frames.back().data.end(), d + 4, d + n);
        } else if (type == "IEND") {
            ended = true;
        }
        // Chunks of other types are passed over once their CRC has been checked.
        at += 12 + n;
    }
    if (!ended) throw fail("no IEND");
    if (frames.size() != frame_count) throw fail("acTL counts another number of frames");
    // Holds palette indexes and lives through all frames, so what a frame does not cover keeps its
    // earlier pixels.
    canvas.assign(static_cast<size_t>(m.width) * static_cast<size_t>(m.height), 0);
    for (const Pending &f : frames) {
        // Each row is a filter byte followed by w indexes.
        std::vector<uint8_t> raw(static_cast<size_t>(f.h) * (f.w + 1));
        uLongf size = raw.size();
        // Z_OK alone would let too few rows through, so the inflated size must match as well.
        if (uncompress(raw.data(), &size, f.data.data(), f.data.size()) != Z_OK || size != raw.size()) {
            throw fail("frame data does not inflate to its rows");
        }
        for (uint32_t row = 0; row < f.h; ++row) {
            const uint8_t *r = &raw[row * (f.w + 1)];
            if (r[0] != 0) throw fail("row filter other than none");
            std::memcpy(&canvas[(f.y + row) * static_cast<size_t>(m.width) + f.x], r + 1, f.w);
        }
        std::vector<uint8_t> rgb;
        for (uint8_t index : canvas) {
            // All three bytes of the colour must exist: with 4 colours (12 bytes) index 3 ends at
            // byte 11 and passes, index 4 would need byte 14.
            if (3u * index + 2 >= palette.size()) throw fail("pixel outside the palette");
            rgb.insert(rgb.end(), &palette[3u * index], &palette[3u * index] + 3);
        }
        m.frames.push_back(std::move(rgb));
    }
    return m;
}

// stb_image composes the frames itself and returns them one after another in a single block, here
// as RGB; `plays` keeps its default.
inline Movie read_gif(const std::filesystem::path &path) {
    const std::vector<uint8_t> b = movie_detail::read_bytes(path);
    Movie m;
    int *delays = nullptr, frames = 0, channels = 0;
    std::unique_ptr<stbi_uc, void (*)(void *)> data(
        stbi_load_gif_from_memory(b.data(), static_cast<int>(b.size()), &delays, &m.width, &m.height, &frames, &channels, 3),
        stbi_image_free);
    // stb_image allocates the delays separately; owning them before the check below frees them
    // when that throws too.
    std::unique_ptr<int, void (*)(void *)> keep_delays(delays, stbi_image_free);
    if (!data) throw std::runtime_error(path.string() + ": not a readable GIF (" + stbi_failure_reason() + ")");
    const size_t frame_size = static_cast<size_t>(m.width) * static_cast<size_t>(m.height) * 3;
    for (int i = 0; i < frames; ++i) {
        m.frames.emplace_back(data.get() + frame_size * static_cast<size_t>(i), data.get() + frame_size * static_cast<size_t>(i + 1));
        // stb_image has already turned the GIF's hundredths of a second into milliseconds.
        m.delays_ms.push_back(delays[i]);
    }
    return m;
}

inline Movie read_movie(const std::filesystem::path &path) {
    // The extension must match exactly; any other file goes to read_apng, which starts by checking
    // the PNG signature.
    return path.extension() == ".gif" ? read_gif(path) : read_apng(path);
}
