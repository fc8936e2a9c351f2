// A Linux console font (PSF version 1, optionally gzip-compressed) with its
// Unicode table: glyphs of 8 x 16 pixels looked up by code point.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <vector>

namespace assets {

// One row a byte, top row first; bit 7 is the leftmost pixel.
using Glyph = std::array<uint8_t, 16>;

class ConsoleFont {
public:
    // Throws assets::InputError naming the file when it cannot be read or is not
    // a PSF1 font of 8 x 16 glyphs with a Unicode table.
    static ConsoleFont load(const std::filesystem::path &path);

    // Throws assets::InputError when the font has no glyph for `code_point`.
    const Glyph &glyph(char32_t code_point) const;
    const std::filesystem::path &path() const { return path_; }

private:
    std::filesystem::path path_;
    std::vector<Glyph> glyphs_;
    std::map<char32_t, size_t> index_;  // code point -> glyph
};

}  // namespace assets
