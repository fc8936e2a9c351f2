// The LCD font table fitted from a VGA-style 8 x 16 console font.
//
// Layout of the table: 256 glyphs of 16 bytes, glyph c at bytes 16c..16c+15,
// byte k = pixel row k from the top, bit 7 the leftmost pixel. Codes 0x21..0x7E
// are printable ASCII, 0xD1 and 0xF1 both the small n with tilde, every other
// code blank. Rows 0, 14 and 15 are blank; capitals and digits stand in rows
// 3..11, descenders reach row 13, the highest marks row 1.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include "console_font.h"

namespace assets {

constexpr size_t kFontGlyphs = 256;
constexpr size_t kGlyphBytes = 16;
using FontTable = std::array<uint8_t, kFontGlyphs * kGlyphBytes>;

// The console font the committed table was made from.
inline const std::filesystem::path kDefaultConsoleFont = "/usr/share/consolefonts/Lat15-VGA16.psf.gz";

// A VGA-layout glyph (capitals in rows 2..11, descenders to row 14) moved to
// the LCD layout: one row leaves the body and one the descender zone.
Glyph fit_glyph(const Glyph &source);

// The whole table; throws when the font lacks one of the glyphs.
FontTable make_font_table(const ConsoleFont &font);

// The C++ source of the table, headed by the name of the font it came from.
std::string font_table_source(const FontTable &table, const std::string &font_name);

// Reads `console_font`, fits it and writes the source to `output` (replaced
// whole, or left as it was on failure).
void generate_font_source(const std::filesystem::path &console_font, const std::filesystem::path &output);

}  // namespace assets
