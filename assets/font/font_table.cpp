#include "font_table.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <stdexcept>

#include "output_file.h"

namespace assets {
namespace {

// Rows of the VGA layout.
constexpr int kBodyTop = 2;  // top of the capitals
constexpr int kBodyBottom = 11;  // baseline row
constexpr int kDescenderTop = 12;
constexpr int kDescenderBottom = 14;
constexpr int kLastRow = 15;
// Marks shorter than this (dots, dashes, the tilde, quotes) keep their shape.
constexpr int kMinShrinkRows = 6;

constexpr char32_t kSmallNTilde = 0x00F1;
constexpr uint8_t kCapitalNTildeCode = 0xD1;
constexpr uint8_t kSmallNTildeCode = 0xF1;
constexpr uint8_t kFirstPrintable = 0x21;
constexpr uint8_t kLastPrintable = 0x7E;

// Glyphs the row dropping cannot fit well, drawn here: "s" and "z" have no
// two alike rows to merge at the x-height, and the tail of "Q" would hang
// below the baseline.
struct Redrawn {
    char ch;
    Glyph glyph;
};
constexpr std::array kRedrawn = {
    Redrawn{'Q', {0, 0, 0, 0x7C, 0xC6, 0xC6, 0xC6, 0xC6, 0xC6, 0xD6, 0xDC, 0x76, 0, 0, 0, 0}},
    Redrawn{'s', {0, 0, 0, 0, 0, 0, 0x7C, 0xC6, 0x70, 0x1C, 0xC6, 0x7C, 0, 0, 0, 0}},
    Redrawn{'z', {0, 0, 0, 0, 0, 0, 0xFE, 0x8C, 0x18, 0x30, 0x62, 0xFE, 0, 0, 0, 0}},
};

int alike(uint8_t a, uint8_t b) { return 8 - std::popcount(static_cast<unsigned>(a ^ b)); }

// The body loses one row: the last of the longest run of equal rows (the
// lowest run on ties), else the lower row of the most alike pair. Small marks
// lose a blank row next to them instead, so that they keep their shape.
int body_row_to_drop(const Glyph &g) {
    int first = -1;
    int last = -1;
    for (int r = 0; r <= kLastRow; ++r) {
        if (g[r] != 0) {
            first = first < 0 ? r : first;
            last = r;
        }
    }
    const int lo = std::max(first, kBodyTop);
    const int hi = std::min(last, kBodyBottom);
    if (first < 0 || lo > hi) {
        return kBodyTop;
    }
    if (hi - lo + 1 < kMinShrinkRows) {
        return lo > kBodyTop ? lo - 1 : hi + 1;
    }
    int best_length = 0;
    int best_end = -1;
    for (int i = lo; i <= hi;) {
        int j = i;
        while (j < hi && g[j + 1] == g[i]) {
            ++j;
        }
        if (j > i && j - i + 1 >= best_length) {
            best_length = j - i + 1;
            best_end = j;
        }
        i = j + 1;
    }
    if (best_end >= 0) {
        return best_end;
    }
    int best_pair = lo;
    for (int i = lo; i < hi; ++i) {
        if (alike(g[i], g[i + 1]) >= alike(g[best_pair], g[best_pair + 1])) {
            best_pair = i;
        }
    }
    return best_pair + 1;
}

// The descender zone (three rows) loses a blank row if it has one at either
// end, else the lower row of its more alike pair.
int descender_row_to_drop(const Glyph &g) {
    if (g[kDescenderBottom] == 0) {
        return kDescenderBottom;
    }
    if (g[kDescenderTop] == 0) {
        return kDescenderTop;
    }
    const int middle = kDescenderTop + 1;
    return alike(g[kDescenderTop], g[middle]) >= alike(g[middle], g[kDescenderBottom]) ? middle
                                                                                        : kDescenderBottom;
}

void put_glyph(FontTable &table, uint8_t code, const Glyph &g) {
    std::copy(g.begin(), g.end(), table.begin() + code * kGlyphBytes);
}

std::string code_comment(unsigned code) {
    std::array<char, 32> text;
    if (code >= kFirstPrintable && code <= kLastPrintable) {
        std::snprintf(text.data(), text.size(), "0x%02X '%c'", code, static_cast<char>(code));
    } else if (code == kCapitalNTildeCode || code == kSmallNTildeCode) {
        std::snprintf(text.data(), text.size(), "0x%02X n with tilde", code);
    } else {
        std::snprintf(text.data(), text.size(), "0x%02X", code);
    }
    return text.data();
}

}  // namespace

Glyph fit_glyph(const Glyph &source) {
    const int body = body_row_to_drop(source);
    const int descender = descender_row_to_drop(source);
    Glyph out{};
    size_t to = 1;
    for (int r = 0; r <= kDescenderBottom; ++r) {
        if (r != body && r != descender) {
            out[to++] = source[r];
        }
    }
    return out;
}

FontTable make_font_table(const ConsoleFont &font) {
    auto fitted = [&](char32_t code_point) {
        const Glyph &source = font.glyph(code_point);
        if (source[kLastRow] != 0) {
            std::array<char, 64> what;
            std::snprintf(what.data(), what.size(), ": glyph U+%04X has ink in row 15",
                          static_cast<unsigned>(code_point));
            throw std::runtime_error(font.path().string() + what.data());
        }
        return fit_glyph(source);
    };
    FontTable table{};
    for (unsigned code = kFirstPrintable; code <= kLastPrintable; ++code) {
        const auto redrawn = std::ranges::find(kRedrawn, code, [](const Redrawn &r) {
            return static_cast<unsigned char>(r.ch);
        });
        put_glyph(table, static_cast<uint8_t>(code), redrawn != kRedrawn.end() ? redrawn->glyph : fitted(code));
    }
    const Glyph n_tilde = fitted(kSmallNTilde);
    put_glyph(table, kCapitalNTildeCode, n_tilde);
    put_glyph(table, kSmallNTildeCode, n_tilde);
    return table;
}

std::string font_table_source(const FontTable &table, const std::string &font_name) {
    std::string s;
    s += "// Generated by font_gen (assets/font) from " + font_name + "; do not edit.\n";
    s += "// Regenerate: cmake --build <build dir> --target regenerate-font\n";
    s += "// Origin and licence of the glyphs: assets/font/README.md.\n";
    s += "//\n";
    s += "// 256 glyphs of 8 x 16 pixels, 16 bytes each: byte k is pixel row k from the\n";
    s += "// top, bit 7 the leftmost pixel, a set bit ink.\n";
    s += "#include \"font8x16.h\"\n\n";
    s += "const uint8 font[4096] = {\n";
    for (unsigned code = 0; code < kFontGlyphs; ++code) {
        s += "   ";
        for (size_t k = 0; k < kGlyphBytes; ++k) {
            std::array<char, 8> byte;
            std::snprintf(byte.data(), byte.size(), " 0x%02X,", table[code * kGlyphBytes + k]);
            s += byte.data();
        }
        s += "  // " + code_comment(code) + "\n";
    }
    s += "};\n";
    return s;
}

void generate_font_source(const std::filesystem::path &console_font, const std::filesystem::path &output) {
    const ConsoleFont font = ConsoleFont::load(console_font);
    const std::string source = font_table_source(make_font_table(font), console_font.filename().string());
    write_file_atomically(output, std::as_bytes(std::span(source)));
}

}  // namespace assets
