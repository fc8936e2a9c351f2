// The committed LCD font table (firmware/BSP/src/font8x16.cpp) and its generator.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <span>
#include <stdexcept>
#include <string>

#include "font8x16.h"
#include "font_table.h"
#include "temp_dir.h"

namespace {

using Rows = std::span<const uint8, 16>;

// The table is flat, 16 bytes per code with the top row first: 'A' (65) starts at font[1040]. The
// span is a view into the table, not a copy.
Rows glyph(unsigned code) { return Rows(&font[code * 16], 16); }

// First and last row with ink, or {-1, -1} for a blank glyph.
std::pair<int, int> ink_rows(unsigned code) {
    // `first` is set once, at the first row with ink, while `last` moves with every such row. The
    // reference 'A' below gives {3, 11}.
    int first = -1;
    int last = -1;
    for (int r = 0; r < 16; ++r) {
        if (glyph(code)[r] != 0) {
            first = first < 0 ? r : first;
            last = r;
        }
    }
    return {first, last};
}

// Space (0x20) and DEL (0x7F) fall outside the range, so they must be blank. 0xD1 and 0xF1 are the
// capital and small N with tilde in Latin-1.
bool has_glyph(unsigned code) { return (code >= 0x21 && code <= 0x7E) || code == 0xD1 || code == 0xF1; }

std::string describe(unsigned code) {
    std::array<char, 16> text;
    std::snprintf(text.data(), text.size(), "code 0x%02X", code);
    return text.data();
}

TEST(FontTable, CapitalAIsTheReferenceGlyph) {
    constexpr std::array<uint8, 16> kA = {0x00, 0x00, 0x00, 0x10, 0x38, 0x6C, 0xC6, 0xC6,
                                          0xFE, 0xC6, 0xC6, 0xC6, 0x00, 0x00, 0x00, 0x00};
    EXPECT_TRUE(std::ranges::equal(glyph('A'), kA));
}

TEST(FontTable, OnlyPrintableAsciiAndNTildeHaveInk) {
    for (unsigned code = 0; code < 256; ++code) {
        const bool blank = std::ranges::all_of(glyph(code), [](uint8 row) { return row == 0; });
        // Comparing the two flags checks both directions: ink at a code that should have none
        // fails, and so does a blank glyph at a code that should have one.
        EXPECT_EQ(blank, !has_glyph(code)) << describe(code);
    }
}

TEST(FontTable, Rows0And14And15AreBlankInEveryGlyph) {
    for (unsigned code = 0; code < 256; ++code) {
        EXPECT_EQ(glyph(code)[0], 0) << describe(code);
        EXPECT_EQ(glyph(code)[14], 0) << describe(code);
        EXPECT_EQ(glyph(code)[15], 0) << describe(code);
    }
}

// Vertical extent of each kind of glyph: capitals and digits from the top of
// the capitals (row 3) to the baseline (row 11), lower case from the x-height
// (row 6), descenders down to row 13.
struct Extent {
    const char *kind;
    const char *chars;
    int first;
    int last;
};
// The letters f, i and t are in no entry; their rows are held only to the wider bounds of 1 to 13
// tested further down.
constexpr std::array kExtents = {
    Extent{"capitals", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", 3, 11},
    Extent{"digits", "0123456789", 3, 11},
    Extent{"ascenders", "bdhkl", 3, 11},
    Extent{"x-height", "acemnorsuvwxz", 6, 11},
    Extent{"descenders", "gpqy", 6, 13},
    Extent{"j", "j", 3, 13},
};

TEST(FontTable, GlyphsStandBetweenTheirRows) {
    for (const Extent &e : kExtents) {
        for (const char *c = e.chars; *c != '\0'; ++c) {
            const auto [first, last] = ink_rows(static_cast<unsigned char>(*c));
            EXPECT_EQ(first, e.first) << e.kind << " '" << *c << "'";
            EXPECT_EQ(last, e.last) << e.kind << " '" << *c << "'";
        }
    }
}

TEST(FontTable, EveryGlyphStaysBetweenRows1And13) {
    for (unsigned code = 0; code < 256; ++code) {
        // A blank glyph yields -1 for both rows and would fail the lower bound, so blank codes are
        // skipped.
        if (has_glyph(code)) {
            const auto [first, last] = ink_rows(code);
            EXPECT_GE(first, 1) << describe(code);
            EXPECT_LE(last, 13) << describe(code);
        }
    }
}

TEST(FontTable, NTildeIsAnNWithATildeAtBothLatin1Codes) {
    EXPECT_TRUE(std::ranges::equal(glyph(0xD1), glyph(0xF1)));
    // The body is the "n"; the tilde stands above it, where the "n" has nothing.
    EXPECT_TRUE(std::ranges::equal(glyph(0xF1).subspan(6), glyph('n').subspan(6)));
    // Looks at rows 1 to 4 only. The "n" starts at row 6, so ink up there can only belong to the
    // tilde.
    const auto above_body = [](Rows g) { return std::ranges::any_of(g.subspan(1, 4), [](uint8 r) { return r != 0; }); };
    EXPECT_TRUE(above_body(glyph(0xF1)));
    EXPECT_FALSE(above_body(glyph('n')));
}

TEST(FontGenerator, ReproducesTheCommittedTable) {
    ASSERT_TRUE(std::filesystem::exists(assets::kDefaultConsoleFont))
        << assets::kDefaultConsoleFont << " is missing: it comes with Debian's console-setup-linux";
    TempDir dir;
    const auto out = dir / "font8x16.cpp";
    // The generator writes to a temporary directory and the result is compared with the committed
    // source, so a hand edit of that source fails here just as a change in the generator does.
    assets::generate_font_source(assets::kDefaultConsoleFont, out);
    EXPECT_EQ(read_file(out), read_file(std::filesystem::path(KUVO_SOURCE_DIR) / "firmware/BSP/src/font8x16.cpp"))
        << "firmware/BSP/src/font8x16.cpp differs from the generator's output: run the regenerate-font target";
}

TEST(FontGenerator, FitsTheVgaCapitalAToTheReference) {
    // VGA layout: capitals in rows 2..11; the longest run of equal rows gives one up.
    const assets::Glyph vga_a = {0x00, 0x00, 0x10, 0x38, 0x6C, 0xC6, 0xC6, 0xFE,
                                 0xC6, 0xC6, 0xC6, 0xC6, 0x00, 0x00, 0x00, 0x00};
    // The capital has ten rows and must fit into nine, rows 3 to 11. Its longest run is the four
    // 0xC6 rows at the bottom; with one dropped, three are left under the 0xFE bar, as in the
    // reference.
    EXPECT_TRUE(std::ranges::equal(assets::fit_glyph(vga_a), glyph('A')));
}

TEST(FontGenerator, RejectsFontsItCannotUseNamingTheFile) {
    TempDir dir;
    write_file(dir / "text.psf", "not a font at all");
    // The header is that of a PSF1 font with 16-byte glyphs, so the file gets past the format
    // check. The 100 bytes after it hold six glyphs and a quarter of the seventh.
    write_file(dir / "truncated.psf", std::string("\x36\x04\x02\x10", 4) + std::string(100, '\0'));
    struct Case {
        std::filesystem::path font;
        const char *why;
    };
    const std::array cases = {
        Case{dir / "missing.psf.gz", "cannot open"},
        Case{dir / "text.psf", "not a PSF1"},
        Case{dir / "truncated.psf", "ends inside the glyph"},
        Case{"/usr/share/consolefonts/Lat15-VGA14.psf.gz", "8 x 14"},
    };
    for (const Case &c : cases) {
        const auto out = dir / "out.cpp";
        try {
            assets::generate_font_source(c.font, out);
            // Not fatal, so the remaining fonts are still tried. An exception of another type than
            // runtime_error is not caught here and fails the whole test.
            ADD_FAILURE() << c.font << " was accepted";
        } catch (const std::runtime_error &e) {
            EXPECT_NE(std::string(e.what()).find(c.font.string()), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
        }
        // All cases write to the same path, so a file left by one would also show up in the cases
        // after it.
        EXPECT_FALSE(std::filesystem::exists(out)) << c.font;
    }
}

}  // namespace
