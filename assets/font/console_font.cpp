// PSF1 layout: magic 0x36 0x04, mode, bytes per glyph; then 256 (or 512 with
// mode bit 0) glyphs; with mode bit 1 a Unicode table follows: for each glyph
// little-endian 16-bit code points ended by 0xFFFF, where 0xFFFE starts the
// combining sequences (ignored here).
#include "console_font.h"

#include "input_error.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

namespace assets {
namespace {

constexpr uint8_t kPsf1Magic0 = 0x36;
constexpr uint8_t kPsf1Magic1 = 0x04;
constexpr uint8_t kMode512 = 0x01;
constexpr uint8_t kModeHasTable = 0x02;
constexpr uint16_t kTableSequence = 0xFFFE;
constexpr uint16_t kTableEnd = 0xFFFF;

// Collects the unpacked bytes in chunks until gzread returns 0 at the end; a negative result is an
// error. The unique_ptr closes the file on the throwing paths too.
std::vector<uint8_t> read_maybe_gzipped(const std::filesystem::path &path) {
    // gzread passes an uncompressed file through unchanged.
    std::unique_ptr<gzFile_s, decltype(&gzclose)> file(gzopen(path.c_str(), "rb"), &gzclose);
    if (!file) {
        throw assets::InputError(path.string() + ": cannot open the font file");
    }
    std::vector<uint8_t> bytes;
    std::array<uint8_t, 65536> chunk;
    for (;;) {
        const int n = gzread(file.get(), chunk.data(), chunk.size());
        if (n < 0) {
            int code = 0;
            throw assets::InputError(path.string() + ": cannot read the font file: " + gzerror(file.get(), &code));
        }
        if (n == 0) {
            break;
        }
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + n);
    }
    return bytes;
}

}  // namespace

// Walks once through the bytes with pos: header, bitmaps, then one list of code points for each
// glyph. Each size check stands before the reads that depend on it.
ConsoleFont ConsoleFont::load(const std::filesystem::path &path) {
    const std::vector<uint8_t> bytes = read_maybe_gzipped(path);
    auto fail = [&](const std::string &what) {
        return assets::InputError(path.string() + ": " + what);
    };
    // The size is tested first, so that the four header bytes exist when they are read.
    if (bytes.size() < 4 || bytes[0] != kPsf1Magic0 || bytes[1] != kPsf1Magic1) {
        throw fail("not a PSF1 console font (bad magic)");
    }
    const uint8_t mode = bytes[2];
    const size_t height = bytes[3];
    // Glyph{}.size() is 16. From here on height equals it, so the copy below fills each glyph
    // exactly; a greater height would write past its end.
    if (height != Glyph{}.size()) {
        throw fail("glyphs are 8 x " + std::to_string(height) + ", an 8 x 16 font is needed");
    }
    if ((mode & kModeHasTable) == 0) {
        throw fail("the font has no Unicode table");
    }
    const size_t count = (mode & kMode512) != 0 ? 512 : 256;
    size_t pos = 4;
    // With 256 glyphs the bitmaps end at 4 + 256 * 16 = 4100 bytes, with 512 at 8196; the Unicode
    // table begins there.
    if (bytes.size() < pos + count * height) {
        throw fail("file ends inside the glyph bitmaps");
    }

    ConsoleFont font;
    font.path_ = path;
    font.glyphs_.resize(count);
    for (Glyph &g : font.glyphs_) {
        std::copy_n(bytes.begin() + static_cast<ptrdiff_t>(pos), height, g.begin());
        pos += height;
    }
    // The lists carry no glyph number and stand in glyph order, so each one must be read up to its
    // end mark to find the next.
    for (size_t g = 0; g < count; ++g) {
        bool in_sequence = false;
        for (;;) {
            if (pos + 2 > bytes.size()) {
                throw fail("file ends inside the Unicode table (glyph " + std::to_string(g) + ")");
            }
            // Low byte first: the bytes 0xF1 0x00 give 0x00F1.
            const uint16_t u = static_cast<uint16_t>(bytes[pos] | bytes[pos + 1] << 8);
            pos += 2;
            if (u == kTableEnd) {
                break;
            }
            if (u == kTableSequence) {
                // Stays set until the glyph's list ends. The list 0x0041, 0xFFFE, 0x0041, 0x030A,
                // 0xFFFF thus enters the glyph under U+0041 only.
                in_sequence = true;
            } else if (!in_sequence) {
                // try_emplace leaves an existing entry alone, so when two glyphs claim a code
                // point the first one keeps it.
                font.index_.try_emplace(u, g);
            }
        }
    }
    return font;
}

// The reference points into glyphs_, so it must not outlive the font. load() enters only numbers
// below the glyph count, which is why the vector access needs no check of its own.
const Glyph &ConsoleFont::glyph(char32_t code_point) const {
    const auto it = index_.find(code_point);
    if (it == index_.end()) {
        std::array<char, 16> name;
        std::snprintf(name.data(), name.size(), "U+%04X", static_cast<unsigned>(code_point));
        throw assets::InputError(path_.string() + ": no glyph for " + name.data());
    }
    return glyphs_[it->second];
}

}  // namespace assets
