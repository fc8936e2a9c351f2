// The BMP writer and the default wallpaper.
#include <gtest/gtest.h>
#include <stb_image.h>

#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "built_board.h"
#include "bmp4.h"
#include "default_wallpaper.h"
#include "font8x16.h"
#include "output_file.h"
#include "temp_dir.h"

namespace {

using assets::kScreenHeight;
using assets::kScreenWidth;
using assets::Picture;

// Reads four bytes, lowest first, with no bounds check, so at + 3 must lie inside b. Each byte is
// widened before its shift, since shifting a std::byte would push the bits out.
uint32_t le32(const std::vector<std::byte> &b, size_t at) {
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint16_t le16(const std::vector<std::byte> &b, size_t at) {
    // The operands are promoted to int by the shift and the or, hence the outer cast back to 16
    // bits.
    return static_cast<uint16_t>(static_cast<uint16_t>(b[at]) | static_cast<uint16_t>(b[at + 1]) << 8);
}

// Every grey at a different place, so that row order and nibble order show.
Picture gradient() {
    Picture p;
    for (int y = 0; y < kScreenHeight; ++y) {
        for (int x = 0; x < kScreenWidth; ++x) {
            // Neighbours differ by 1 along a row and by 3 down a column. Row y and its mirror 239
            // - y differ by 3 * (239 - 2y), which is odd and so never a multiple of 16: a flipped
            // picture cannot pass for the right one.
            p.set(x, y, static_cast<uint8_t>((x + 3 * y) % 16));
        }
    }
    return p;
}

TEST(Bmp4, HeadersAreThoseOfAnUncompressed4BitBottomUpBmp) {
    const std::vector<std::byte> b = assets::encode_bmp4(gradient());
    // 14 bytes of file header, 40 of info header and 64 of palette make 118. A row of 320 pixels
    // takes 160 bytes, already a multiple of 4, so no row padding is added. A shorter result must
    // stop the test here, because the reads below are unchecked.
    ASSERT_EQ(b.size(), 118u + 160u * 240u);
    EXPECT_EQ(static_cast<char>(b[0]), 'B');
    EXPECT_EQ(static_cast<char>(b[1]), 'M');
    EXPECT_EQ(le32(b, 2), b.size());  // file size
    EXPECT_EQ(le32(b, 6), 0u);  // reserved
    EXPECT_EQ(le32(b, 10), 118u);  // pixel data offset, the one field the firmware reads
    EXPECT_EQ(le32(b, 14), 40u);  // BITMAPINFOHEADER
    EXPECT_EQ(static_cast<int32_t>(le32(b, 18)), 320);
    EXPECT_EQ(static_cast<int32_t>(le32(b, 22)), 240);  // positive: bottom row first
    EXPECT_EQ(le16(b, 26), 1u);  // planes
    EXPECT_EQ(le16(b, 28), 4u);  // bits per pixel
    EXPECT_EQ(le32(b, 30), 0u);  // BI_RGB
    EXPECT_EQ(le32(b, 34), 160u * 240u);
    EXPECT_EQ(le32(b, 46), 16u);  // palette entries
    for (size_t i = 0; i < 16; ++i) {
        // The palette follows the two headers at 14 + 40 = 54, four bytes per entry. Index 15
        // gives 15 * 0x11 = 255, full white.
        const size_t at = 54 + 4 * i;
        const auto grey = static_cast<std::byte>(i * 0x11);
        EXPECT_EQ(b[at], grey) << "blue of palette entry " << i;
        EXPECT_EQ(b[at + 1], grey) << "green of palette entry " << i;
        EXPECT_EQ(b[at + 2], grey) << "red of palette entry " << i;
        EXPECT_EQ(b[at + 3], std::byte{0}) << "palette entry " << i;
    }
}

// Three pixels are set in two corners of a new Picture. The F expected in the last byte is pixel
// (318, 0), which is not set here, so this also relies on a new Picture being white.
TEST(Bmp4, PixelBytesAreBottomRowFirstLeftPixelInTheHighNibble) {
    Picture p;
    p.set(0, kScreenHeight - 1, 0x1);
    p.set(1, kScreenHeight - 1, 0xE);
    p.set(kScreenWidth - 1, 0, 0x3);
    const std::vector<std::byte> b = assets::encode_bmp4(p);
    EXPECT_EQ(b[118], std::byte{0x1E});  // first stored byte: bottom-left pair
    EXPECT_EQ(b[118 + 160 * 239 + 159], std::byte{0xF3});  // last stored byte: top-right pair
}

TEST(Bmp4, ABmpReaderSeesThePictureInItsGreys) {
    const Picture p = gradient();
    const std::vector<std::byte> b = assets::encode_bmp4(p);
    int width = 0;
    int height = 0;
    int channels = 0;
    // Owns the decoded pixels, so they are freed even when an ASSERT below returns early. The
    // final argument 1 asks for one grey byte per pixel, whatever the file holds; channels
    // receives the file's own count.
    const std::unique_ptr<stbi_uc, decltype(&stbi_image_free)> grey(
        stbi_load_from_memory(reinterpret_cast<const stbi_uc *>(b.data()), static_cast<int>(b.size()), &width,
                              &height, &channels, 1),
        &stbi_image_free);
    ASSERT_TRUE(grey) << stbi_failure_reason();
    ASSERT_EQ(width, kScreenWidth);
    ASSERT_EQ(height, kScreenHeight);
    for (int y = 0; y < kScreenHeight; ++y) {
        for (int x = 0; x < kScreenWidth; ++x) {
            // stb_image hands rows back top first, so y needs no flipping. Equal red, green and
            // blue keep their value as grey: index 7 comes back as 0x77.
            ASSERT_EQ(grey.get()[y * kScreenWidth + x], p.at(x, y) * 0x11) << "at " << x << ", " << y;
        }
    }
}

TEST(Bmp4, SavingWritesTheEncodedFile) {
    TempDir dir;
    const Picture p = gradient();
    assets::save_bmp4(p, dir / "out.bmp");
    EXPECT_EQ(read_file(dir / "out.bmp"), as_string(assets::encode_bmp4(p)));
    // The target is the sole entry, so a save that works leaves no temporary file behind either.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.bmp"});
}

TEST(OutputFile, AFailedWriteLeavesTheTargetAndNoTemporaryFile) {
    TempDir dir;
    // A non-empty directory in the way: the rename over it fails.
    std::filesystem::create_directories(dir / "target.bmp" / "inside");
    // ADD_FAILURE records the failure without throwing, so a save that wrongly succeeds is not
    // mistaken for the expected exception. The message has to name the target, not just some
    // temporary file.
    try {
        assets::save_bmp4(gradient(), dir / "target.bmp");
        ADD_FAILURE() << "the write over a directory succeeded";
    } catch (const std::runtime_error &e) {
        EXPECT_NE(std::string(e.what()).find((dir / "target.bmp").string()), std::string::npos) << e.what();
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir / "target.bmp" / "inside"));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"target.bmp"});

    try {
        assets::save_bmp4(gradient(), dir / "no such dir" / "out.bmp");
        ADD_FAILURE() << "the write into a missing directory succeeded";
    } catch (const std::runtime_error &e) {
        EXPECT_NE(std::string(e.what()).find("no such dir"), std::string::npos) << e.what();
    }
}

// GoogleTest builds a new fixture for each test, so each one draws its own picture. Tracks run
// left to right, then down: the remainder picks the pad's column and the quotient its row.
class DefaultWallpaper : public ::testing::Test {
protected:
    static int pad_left(int track) { return track % assets::kPadColumns * assets::kPadWidth; }
    static int pad_top(int track) { return track / assets::kPadColumns * assets::kPadHeight; }

    const Picture picture = assets::draw_default_wallpaper();
};

// Where the firmware draws track i's 8 x 16 marker cell: a white cell, or a
// black "X" on white.
assets::Point firmware_marker(int track) {
    // Written out rather than computed from the pad constants, so a layout that drifts away from
    // these cells fails. The columns are not evenly spaced (90, then 80 and 80). Track 6 gives
    // (220, 76); tracks past 15 would index outside kY.
    constexpr std::array<int, 4> kX = {50, 140, 220, 300};
    constexpr std::array<int, 4> kY = {16, 76, 136, 196};
    return {kX[track % 4], kY[track / 4]};
}

constexpr int kWindowMargin = 3;  // white on every side of a marker cell

TEST_F(DefaultWallpaper, MarkerCellsSitInWhiteWindowsWithADarkRim) {
    constexpr int m = kWindowMargin;
    for (int track = 0; track < assets::kTracks; ++track) {
        const assets::Point cell = firmware_marker(track);
        // The loops go one pixel past the margin on every side to take in the rim. For track 0,
        // with its cell at (50, 16), white covers x 47 to 60 and y 13 to 34, and the rim lies at x
        // 46 and 61, y 12 and 35.
        for (int y = cell.y - m - 1; y <= cell.y + 16 + m; ++y) {
            for (int x = cell.x - m - 1; x <= cell.x + 8 + m; ++x) {
                const bool rim =
                    y == cell.y - m - 1 || y == cell.y + 16 + m || x == cell.x - m - 1 || x == cell.x + 8 + m;
                if (rim) {
                    EXPECT_LE(picture.at(x, y), 5) << "track " << track << " rim at " << x << ", " << y;
                } else {
                    EXPECT_EQ(picture.at(x, y), assets::kWhite) << "track " << track << " at " << x << ", " << y;
                }
            }
        }
    }
}

TEST_F(DefaultWallpaper, EachPadCarriesItsSoundNameWholeInWhite) {
    // White outside the marker window is lettering only: in the pad's label,
    // as many pixels as the name's glyphs have ink.
    for (int track = 0; track < assets::kTracks; ++track) {
        const assets::Point cell = firmware_marker(track);
        int ink = 0;
        for (const char c : assets::kDefaultKitNames[track]) {
            for (int row = 0; row < 16; ++row) {
                // The font holds 16 bytes per glyph, one per row, with a bit for each pixel. Going
                // through uint8_t keeps a character above 127 from becoming a negative index.
                ink += std::popcount(static_cast<unsigned>(font[static_cast<uint8_t>(c) * 16 + row]));
            }
        }
        int white = 0;
        for (int y = pad_top(track); y < pad_top(track) + assets::kPadHeight; ++y) {
            for (int x = pad_left(track); x < pad_left(track) + assets::kPadWidth; ++x) {
                // The same white area as in the rim test, as half-open ranges. The rim itself
                // needs no exclusion, being too dark to count as white.
                const bool in_window = x >= cell.x - kWindowMargin && x < cell.x + 8 + kWindowMargin &&
                                       y >= cell.y - kWindowMargin && y < cell.y + 16 + kWindowMargin;
                if (!in_window && picture.at(x, y) == assets::kWhite) {
                    EXPECT_GE(y, cell.y + 16 + kWindowMargin)
                        << "track " << track << ": white above the label at " << x << ", " << y;
                    ++white;
                }
            }
        }
        // Fewer white pixels than ink means a name clipped, overlapped or missing; more means
        // white used for something besides lettering.
        EXPECT_EQ(white, ink) << "track " << track << " \"" << assets::kDefaultKitNames[track] << "\"";
    }
}

TEST_F(DefaultWallpaper, GenerationIsDeterministic) {
    EXPECT_EQ(assets::draw_default_wallpaper(), picture);
    TempDir dir;
    assets::save_bmp4(assets::draw_default_wallpaper(), dir / "a.bmp");
    assets::save_bmp4(picture, dir / "b.bmp");
    EXPECT_EQ(read_file(dir / "a.bmp"), read_file(dir / "b.bmp"));
}

TEST_F(DefaultWallpaper, TheBuiltWallpaperIsTheDrawnOne) {
    const std::filesystem::path made = built::wallpaper();
    ASSERT_TRUE(std::filesystem::exists(made)) << made << " is not built (target wallpaper)";
    // Compares the file with a picture drawn in this process, so a wallpaper left over from older
    // drawing code fails too.
    EXPECT_EQ(read_file(made), as_string(assets::encode_bmp4(picture)));
}

}  // namespace
