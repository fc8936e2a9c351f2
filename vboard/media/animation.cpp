/*
 * Encodes indexed pictures as PNG, and sequences of them as animated PNG or GIF, building bytes in
 * vectors that then go to the output file. Each new picture is compared with the one before, its
 * changed rectangle is compressed and kept in pending_, and the frame that waited there is
 * written, since its end is known only now. Both formats leave earlier frames on the canvas, which
 * is why a rectangle is enough. The constructor writes the header, add() takes frames in rising
 * time order, and finish() comes last with the waiting frame and the trailer.
 */
#include "media/animation.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace vboard {

namespace {

// PNG numbers go out high byte first and GIF's low byte first, so the helpers are not
// interchangeable: 300 is 01 2c from put_be16 and 2c 01 from put_le16.
void put_be32(std::vector<std::byte> &out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::byte>(v >> shift));
}
void put_be16(std::vector<std::byte> &out, uint32_t v) {
    out.push_back(static_cast<std::byte>(v >> 8));
    out.push_back(static_cast<std::byte>(v));
}
void put_le16(std::vector<std::byte> &out, uint32_t v) {
    out.push_back(static_cast<std::byte>(v));
    out.push_back(static_cast<std::byte>(v >> 8));
}
void put_text(std::vector<std::byte> &out, std::string_view text) {
    for (char c : text) out.push_back(static_cast<std::byte>(c));
}
void put_bytes(std::vector<std::byte> &out, const std::vector<std::byte> &bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// ---- PNG --------------------------------------------------------------------

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

// The length counts the data alone, while the checksum covers type and data together, so `start`
// is taken after the length has been written. An empty chunk such as IEND still takes 12 bytes.
void put_chunk(std::vector<std::byte> &out, std::string_view type, const std::vector<std::byte> &data) {
    put_be32(out, static_cast<uint32_t>(data.size()));
    const size_t start = out.size();
    put_text(out, type);
    put_bytes(out, data);
    const auto *bytes = reinterpret_cast<const Bytef *>(out.data() + start);
    put_be32(out, static_cast<uint32_t>(crc32(0, bytes, static_cast<uInt>(out.size() - start))));
}

// The rectangle's rows, each behind filter type 0 (none: indexed pixels gain
// little from prediction), deflated.
std::vector<std::byte> deflate_rows(const IndexedPicture &p, int x, int y, int w, int h) {
    std::vector<Bytef> raw;
    // One byte more than the pixels in each row, for the filter type: a 3 x 2 rectangle makes 2 *
    // 4 = 8 bytes.
    raw.reserve(static_cast<size_t>(h) * static_cast<size_t>(w + 1));
    for (int row = y; row < y + h; ++row) {
        raw.push_back(0);
        const auto first = p.pixels.begin() + static_cast<std::ptrdiff_t>(row) * p.width + x;
        raw.insert(raw.end(), first, first + w);
    }
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<std::byte> out(size);
    // `size` goes in as the room in `out`, which compressBound makes enough for the worst case,
    // and comes back as the length used; the resize below cuts off the rest.
    if (compress2(reinterpret_cast<Bytef *>(out.data()), &size, raw.data(), static_cast<uLong>(raw.size()),
                  Z_BEST_COMPRESSION) != Z_OK) {
        throw std::runtime_error("zlib could not compress a picture");
    }
    out.resize(size);
    return out;
}

// Ends before any pixel data, so encode_png() can go straight on to IDAT while an animation first
// puts its acTL chunk in between.
std::vector<std::byte> png_header(int width, int height, const std::vector<Rgb> &palette) {
    std::vector<std::byte> out;
    put_text(out, kPngSignature);
    std::vector<std::byte> ihdr;
    put_be32(ihdr, static_cast<uint32_t>(width));
    put_be32(ihdr, static_cast<uint32_t>(height));
    for (uint8_t b : {8, 3, 0, 0, 0}) ihdr.push_back(static_cast<std::byte>(b));  // 8-bit indexed, deflate, no interlace
    put_chunk(out, "IHDR", ihdr);
    std::vector<std::byte> plte;
    for (const Rgb &c : palette) {
        for (uint8_t v : c) plte.push_back(static_cast<std::byte>(v));
    }
    put_chunk(out, "PLTE", plte);
    return out;
}

// ---- GIF --------------------------------------------------------------------

// GIF's colour table holds 2^(n + 1) entries: n for the palette.
int gif_table_bits(size_t colours) {
    // The smallest n that fits: 2 colours or fewer give 0, 5 give 2 (8 entries) and 256 give 7.
    int n = 0;
    while ((size_t{2} << n) < colours) ++n;
    return n;
}

// Joins codes of varying width into bytes, the first code in the lowest bits. Fewer than 8 bits
// stay in acc_ between calls, so a 12-bit code reaches bit 19 at most and 32 bits are enough.
class BitPacker {
public:
    void put(uint32_t code, int bits) {
        // `code` must fit in `bits`, or it would spill into the next code. The 3-bit codes 4, 1
        // and 5 add up to 4 + 8 + 320 = 0x14c: byte 0x4c goes out and one bit waits.
        acc_ |= code << used_;
        used_ += bits;
        while (used_ >= 8) {
            out_.push_back(static_cast<std::byte>(acc_));
            acc_ >>= 8;
            used_ -= 8;
        }
    }
    std::vector<std::byte> finish() {
        // The last partial byte is filled up with zero bits. The bytes are moved out, so a packer
        // serves for one stream.
        if (used_ > 0) out_.push_back(static_cast<std::byte>(acc_));
        return std::move(out_);
    }

private:
    std::vector<std::byte> out_;
    uint32_t acc_ = 0;
    int used_ = 0;
};

// GIF's variable-length LZW of the rectangle's pixels, codes packed from the
// low bit up; the table starts over when its 4096 codes are used.
std::vector<std::byte> lzw_rows(const IndexedPicture &p, int x, int y, int w, int h, int min_code_size) {
    constexpr uint32_t kMaxCode = 4095;
    const uint32_t clear = 1u << min_code_size, end = clear + 1, stride = clear;
    // One row of `stride` slots for each code, holding the code of that string plus one more
    // pixel. 0 can mark an empty slot because new codes start at end + 1. Pixels must be below
    // `stride`, or they would land in another code's row.
    std::vector<uint16_t> child(static_cast<size_t>(kMaxCode + 1) * stride, 0);  // 0: no entry
    BitPacker out;
    int code_size = min_code_size + 1;
    uint32_t next = end + 1;
    out.put(clear, code_size);
    uint32_t prefix = p.at(x, y);
    for (int row = y; row < y + h; ++row) {
        for (int col = row == y ? x + 1 : x; col < x + w; ++col) {
            const uint8_t c = p.at(col, row);
            // While the string with `c` added is in the table it keeps growing. Otherwise the
            // known part is sent, the longer string gets the next code, and a new string starts at
            // `c`.
            uint16_t &slot = child[prefix * stride + c];
            if (slot != 0) {
                prefix = slot;
                continue;
            }
            out.put(prefix, code_size);
            slot = static_cast<uint16_t>(next);
            // With min_code_size 2 codes start 3 bits wide and entries at 6. Giving out entry 8
            // makes the following code 4 bits wide, not the one just sent, because the decoder
            // adds its entries one code later.
            if (next >= (1u << code_size)) ++code_size;  // the decoder widens at the same entry
            if (next == kMaxCode) {
                // The clear code still goes out at the old width, 12 bits; only what follows it is
                // back at the starting width. The string in progress is not lost, since `c` begins
                // the new one.
                out.put(clear, code_size);
                std::fill(child.begin(), child.end(), 0);
                code_size = min_code_size + 1;
                next = end + 1;
            } else {
                ++next;
            }
            prefix = c;
        }
    }
    out.put(prefix, code_size);
    out.put(end, code_size);
    return out.finish();
}

// A frame's length on a grid of `unit` counted from the first frame's start,
// rounded, and kept within 1..most.
uint32_t duration(Picos first, Picos start, Picos end, Picos unit, uint32_t most) {
    // Both ends are rounded on the same grid, so errors do not add up: frames every 16 ms on a 10
    // ms grid start at ticks 0, 2, 3 and 5 and last 2, 1 and 2, where rounding each length alone
    // would give 2 every time.
    auto tick = [&](Picos t) { return (t - first + unit / 2) / unit; };
    return static_cast<uint32_t>(std::clamp<Picos>(tick(end) - tick(start), 1, most));
}

}  // namespace

// The rectangle is cut to the picture: x = -2 with w = 5 colours columns 0 to 2, and one wholly
// outside, or with no width or height, changes nothing.
void IndexedPicture::fill(int x, int y, int w, int h, uint8_t colour) {
    for (int row = std::max(y, 0); row < std::min(y + h, height); ++row) {
        for (int col = std::max(x, 0); col < std::min(x + w, width); ++col) at(col, row) = colour;
    }
}

std::vector<std::byte> encode_png(const IndexedPicture &picture, const std::vector<Rgb> &palette) {
    std::vector<std::byte> out = png_header(picture.width, picture.height, palette);
    put_chunk(out, "IDAT", deflate_rows(picture, 0, 0, picture.width, picture.height));
    put_chunk(out, "IEND", {});
    return out;
}

Animation::Format Animation::format_of(const std::filesystem::path &path) {
    const std::string ext = path.extension().string();
    // The comparison is exact, so ".PNG" is refused, as is a path without an extension.
    if (ext == ".png" || ext == ".apng") return Format::Apng;
    if (ext == ".gif") return Format::Gif;
    throw std::invalid_argument(path.string() + ": an animation is written as .png (animated PNG) or .gif, not '" + ext + "'");
}

// format_ is set before file_ is constructed, so an unknown extension throws before the output is
// touched.
Animation::Animation(const std::filesystem::path &path, int width, int height, std::vector<Rgb> palette)
    : format_(format_of(path)), width_(width), height_(height), palette_(std::move(palette)), last_(width, height),
      file_(path) {
    if (palette_.empty() || palette_.size() > 256) throw std::invalid_argument("an animation has 1 to 256 colours");
    std::vector<std::byte> header;
    if (format_ == Format::Apng) {
        header = png_header(width_, height_, palette_);
        // acTL has to stand before the pixel data, when the number of frames is not yet known. It
        // goes in with a count of 0 and its offset is kept for finish().
        frame_count_at_ = header.size();
        put_chunk(header, "acTL", animation_control(0));
    } else {
        header = gif_header();
    }
    file_.write(header);
}

// 8 bytes whatever the count, so the chunk written at the end exactly covers the first one.
std::vector<std::byte> Animation::animation_control(uint32_t frames) {
    std::vector<std::byte> actl;
    put_be32(actl, frames);
    put_be32(actl, 0);  // plays for ever
    return actl;
}

std::vector<std::byte> Animation::gif_header() const {
    const int bits = gif_table_bits(palette_.size());
    std::vector<std::byte> out;
    put_text(out, "GIF89a");
    put_le16(out, static_cast<uint32_t>(width_));
    put_le16(out, static_cast<uint32_t>(height_));
    out.push_back(static_cast<std::byte>(0x80 | 0x70 | bits));  // global table, 8-bit colour, its size
    out.push_back(std::byte{0});                                // background: entry 0
    out.push_back(std::byte{0});                                // square pixels
    // The table's size is a power of two, so a palette of 5 colours is filled up with three black
    // entries to 8.
    for (size_t i = 0; i < (size_t{2} << bits); ++i) {
        const Rgb c = i < palette_.size() ? palette_[i] : Rgb{0, 0, 0};
        for (uint8_t v : c) out.push_back(static_cast<std::byte>(v));
    }
    // Loops for ever.
    for (uint8_t b : {0x21, 0xff, 0x0b}) out.push_back(static_cast<std::byte>(b));
    put_text(out, "NETSCAPE2.0");
    for (uint8_t b : {0x03, 0x01, 0x00, 0x00, 0x00}) out.push_back(static_cast<std::byte>(b));
    return out;
}

void Animation::add(const IndexedPicture &picture, Picos at) {
    if (picture.width != width_ || picture.height != height_) throw std::invalid_argument("animation frame of another size");
    if (pending_ && at <= pending_->at) throw std::invalid_argument("animation frames out of order");
    // The first frame is whole; later ones the bounding box of what changed
    // (one pixel when nothing did).
    int x0 = 0, y0 = 0, x1 = width_ - 1, y1 = height_ - 1;
    if (pending_) {
        // An inside-out box that the first changed pixel turns the right way round. Changes at (3,
        // 5) and (7, 2) give columns 3 to 7 and rows 2 to 5; x1 stays -1 if nothing changed.
        x0 = width_, y0 = height_, x1 = -1, y1 = -1;
        for (int y = 0; y < height_; ++y) {
            for (int x = 0; x < width_; ++x) {
                if (picture.at(x, y) == last_.at(x, y)) continue;
                x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
            }
        }
        if (x1 < 0) x0 = y0 = x1 = y1 = 0;
        // Writes the waiting frame, which ends where this one starts. This has to happen before
        // pending_ is replaced below.
        put_frame(at);
    } else {
        first_at_ = at;
    }
    const int w = x1 - x0 + 1, h = y1 - y0 + 1;
    std::vector<std::byte> data = format_ == Format::Apng
                                      ? deflate_rows(picture, x0, y0, w, h)
                                      : lzw_rows(picture, x0, y0, w, h, std::max(2, gif_table_bits(palette_.size()) + 1));
    pending_ = Frame{at, x0, y0, w, h, std::move(data)};
    // The whole picture is kept, not just the rectangle, because the next comparison is with
    // everything then on the canvas.
    last_ = picture;
}

void Animation::finish(Picos last_for) {
    // pending_ is also empty after a first finish(), so a second call throws here too.
    if (!pending_) throw std::logic_error("an animation without frames");
    put_frame(pending_->at + last_for);
    pending_.reset();
    std::vector<std::byte> trailer;
    if (format_ == Format::Apng) {
        put_chunk(trailer, "IEND", {});
        file_.write(trailer);
        std::vector<std::byte> actl;
        put_chunk(actl, "acTL", animation_control(static_cast<uint32_t>(frames_)));
        // Only now does frames_ include the last frame. The chunk is built anew, since its
        // checksum covers the count, and it must be in place before commit().
        file_.write_at(frame_count_at_, actl);
    } else {
        trailer.push_back(std::byte{0x3b});
        file_.write(trailer);
    }
    file_.commit();
}

void Animation::put_frame(Picos end) {
    const Frame &f = *pending_;
    std::vector<std::byte> out;
    if (format_ == Format::Apng) {
        // Delays in ms, or in 1/100 s for frames shown longer than 65.535 s.
        const uint32_t ms = duration(first_at_, f.at, end, millis(1), UINT32_MAX);
        std::vector<std::byte> fctl;
        // fcTL and fdAT share one run of numbers: the first frame takes 0 (its IDAT has none), the
        // second 1 and 2, the third 3 and 4. Chunks must therefore be numbered in the order they
        // are written.
        put_be32(fctl, sequence_++);
        for (int v : {f.w, f.h, f.x, f.y}) put_be32(fctl, static_cast<uint32_t>(v));
        const bool long_frame = ms > 0xffff;
        // The delay is a 16-bit fraction of a second: 2500 ms is 2500/1000, and 100000 ms, too
        // large for the field, becomes 10000/100.
        put_be16(fctl, long_frame ? std::min<uint32_t>((ms + 5) / 10, 0xffff) : ms);
        put_be16(fctl, long_frame ? 100 : 1000);
        fctl.push_back(std::byte{0});  // dispose: leave it
        fctl.push_back(std::byte{0});  // blend: replace
        put_chunk(out, "fcTL", fctl);
        // The first frame doubles as the still image, so it must cover the whole picture, as add()
        // makes sure.
        if (frames_ == 0) {
            put_chunk(out, "IDAT", f.data);
        } else {
            std::vector<std::byte> fdat;
            put_be32(fdat, sequence_++);
            put_bytes(fdat, f.data);
            put_chunk(out, "fdAT", fdat);
        }
    } else {
        const uint32_t cs = duration(first_at_, f.at, end, millis(10), 0xffff);
        for (uint8_t b : {0x21, 0xf9, 0x04, 0x04}) out.push_back(static_cast<std::byte>(b));  // disposal: leave it
        put_le16(out, cs);
        out.push_back(std::byte{0});  // no transparent colour
        out.push_back(std::byte{0});
        out.push_back(std::byte{0x2c});
        for (int v : {f.x, f.y, f.w, f.h}) put_le16(out, static_cast<uint32_t>(v));
        out.push_back(std::byte{0});  // the global table, not interlaced
        // Must be the same value add() gave lzw_rows(), or the codes are read at the wrong width.
        // It is at least 2 even for two colours, the least GIF allows.
        out.push_back(static_cast<std::byte>(std::max(2, gif_table_bits(palette_.size()) + 1)));
        // The codes go out in blocks of up to 255 bytes, each behind its length: 600 bytes make
        // blocks of 255, 255 and 90. The zero length after the loop ends the data.
        for (size_t at = 0; at < f.data.size(); at += 255) {
            const size_t n = std::min<size_t>(255, f.data.size() - at);
            out.push_back(static_cast<std::byte>(n));
            out.insert(out.end(), f.data.begin() + static_cast<std::ptrdiff_t>(at),
                       f.data.begin() + static_cast<std::ptrdiff_t>(at + n));
        }
        out.push_back(std::byte{0});
    }
    file_.write(out);
    ++frames_;
}

}  // namespace vboard
