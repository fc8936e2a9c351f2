// Pictures into 16-grey wallpapers: grey mapping, dithering, scaling, and the
// png2bmp tool's handling of bad input.
#include <gtest/gtest.h>
#include <stb_image_write.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bmp4.h"
#include "image_import.h"
#include "temp_dir.h"

namespace {

using assets::Dithering;
using assets::kScreenHeight;
using assets::kScreenWidth;
using assets::Picture;

// Members stand in the order write_png stores them, so {255, 0, 0, 255} is opaque red.
struct Rgba {
    uint8_t r, g, b, a;
};

// Asks colour for each pixel, row by row from the top, and stores four bytes per pixel, hence the
// stride of width * 4. ASSERT_NE needs a function returning void. On failure it leaves this
// helper, and the calling test goes on.
void write_png(const std::filesystem::path &path, int width, int height, const std::function<Rgba(int, int)> &colour) {
    std::vector<uint8_t> pixels;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Rgba c = colour(x, y);
            pixels.insert(pixels.end(), {c.r, c.g, c.b, c.a});
        }
    }
    ASSERT_NE(stbi_write_png(path.c_str(), width, height, 4, pixels.data(), width * 4), 0) << path;
}

Rgba grey(uint8_t v) { return {v, v, v, 255}; }

constexpr std::array kBothDitherings = {Dithering::FloydSteinberg, Dithering::None};

TEST(ImageImport, TheSixteenEvenGreysMapToTheirIndicesExactly) {
    TempDir dir;
    // Sixteen bands of 20 columns, grey n x 17.
    write_png(dir / "bands.png", kScreenWidth, kScreenHeight,
              [](int x, int) { return grey(static_cast<uint8_t>(x / 20 * 17)); });
    // A grey that is exactly a level leaves no rounding error to diffuse, so both modes must give
    // the same indices.
    for (const Dithering d : kBothDitherings) {
        const Picture p = assets::import_image(dir / "bands.png", d);
        for (int y = 0; y < kScreenHeight; ++y) {
            for (int x = 0; x < kScreenWidth; ++x) {
                ASSERT_EQ(p.at(x, y), x / 20) << "at " << x << ", " << y << (d == Dithering::None ? " undithered" : "");
            }
        }
    }
}

TEST(ImageImport, ColoursGoToTheNearestGreyOfTheirLuma) {
    struct Case {
        const char *name;
        Rgba colour;
        uint8_t index;  // round(15 x luma)
    };
    const std::array cases = {
        Case{"black", {0, 0, 0, 255}, 0},
        Case{"white", {255, 255, 255, 255}, 15},
        Case{"red", {255, 0, 0, 255}, 4},  // 0.299 x 15 = 4.49
        Case{"green", {0, 255, 0, 255}, 9},  // 0.587 x 15 = 8.81
        Case{"blue", {0, 0, 255, 255}, 2},  // 0.114 x 15 = 1.71
        Case{"transparent black", {0, 0, 0, 0}, 15},  // over white
    };
    TempDir dir;
    for (const Case &c : cases) {
        write_png(dir / "c.png", kScreenWidth, kScreenHeight, [&](int, int) { return c.colour; });
        // Dithering would render red's 4.49 as a mix of 4 and 5, and a single pixel could then be
        // either. Plain rounding gives one index for the whole uniform picture, so two opposite
        // corners are enough to check.
        const Picture p = assets::import_image(dir / "c.png", Dithering::None);
        EXPECT_EQ(p.at(0, 0), c.index) << c.name;
        EXPECT_EQ(p.at(kScreenWidth - 1, kScreenHeight - 1), c.index) << c.name;
    }
}

TEST(ImageImport, DitheringKeepsTheMeanGreyWithTheTwoNearestLevels) {
    TempDir dir;
    // Grey 128 is level 7.53: plain rounding gives 8 everywhere.
    write_png(dir / "mid.png", kScreenWidth, kScreenHeight, [](int, int) { return grey(128); });
    const Picture plain = assets::import_image(dir / "mid.png", Dithering::None);
    const Picture dithered = assets::import_image(dir / "mid.png", Dithering::FloydSteinberg);
    double sum = 0;
    for (int y = 0; y < kScreenHeight; ++y) {
        for (int x = 0; x < kScreenWidth; ++x) {
            ASSERT_EQ(plain.at(x, y), 8);
            // 7.53 lies between 7 and 8, so any other index would mean that error piles up instead
            // of being spent on the neighbours.
            ASSERT_TRUE(dithered.at(x, y) == 7 || dithered.at(x, y) == 8) << "at " << x << ", " << y;
            sum += dithered.at(x, y);
        }
    }
    // The diffused error is all kept but what leaves over the picture's edges.
    EXPECT_NEAR(sum / (kScreenWidth * kScreenHeight), 128.0 * 15 / 255, 5e-4);
}

TEST(ImageImport, OtherSizesAreScaledToFitAndCentredOnWhite) {
    TempDir dir;
    // 160 x 60 (8:3) fills the width at 320 x 120, rows 60..179.
    write_png(dir / "wide.png", 160, 60, [](int, int) { return grey(0); });
    const Picture p = assets::import_image(dir / "wide.png", Dithering::None);
    for (int y = 0; y < kScreenHeight; ++y) {
        // The width allows a factor of 2 and the height 4. The smaller one wins, and the 240 - 120
        // spare rows are split into 60 above and 60 below.
        const uint8_t expected = y >= 60 && y < 180 ? 0 : 15;
        // Each row should have a single grey, so sampling one column in seven is enough.
        for (int x = 0; x < kScreenWidth; x += 7) {
            ASSERT_EQ(p.at(x, y), expected) << "at " << x << ", " << y;
        }
    }
}

std::string le32(uint32_t v) {
    return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}

// The headers of a 4-bit BMP of width x height, palette and the pixel bytes it names not included.
std::string bmp_header(int32_t width, int32_t height) {
    const std::string file = "BM" + le32(126) + le32(0) + le32(118);
    return file + le32(40) + le32(static_cast<uint32_t>(width)) + le32(static_cast<uint32_t>(height)) +
           std::string("\x01\x00\x04\x00", 4) + le32(0) + le32(8) + le32(2835) + le32(2835) + le32(16) + le32(16) +
           std::string(64 + 8, '\0');
}

// A PNG signature and IHDR claiming width x height grey pixels, and no data.
std::string png_header(uint32_t width, uint32_t height) {
    auto be32 = [](uint32_t v) { std::string b = le32(v); std::ranges::reverse(b); return b; };
    return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + be32(width) + be32(height) +
           std::string("\x08\x00\x00\x00\x00", 5) + be32(0);
}

// Refused by their headers, before anything is decoded: a picture without
// pixels (stb_image takes a BMP of width 0 for one, and its resizer then
// aborts), one too big to decode, and a line too thin to show, which would
// take seconds to scale.
TEST(ImageImport, PicturesRefusedByTheirSize) {
    TempDir dir;
    struct Case {
        const char *name;
        std::string bytes;
        const char *why;
    };
    write_png(dir / "line.png", 1, 1000, [](int, int) { return grey(0); });
    const std::vector<Case> cases = {
        {"no_width.bmp", bmp_header(0, 2), "the image has no pixels (0 x 2)"},
        {"huge.png", png_header(5000, 5000), "the image is 5000 x 5000 pixels, more than the 16777216 that are imported"},
        {"tall.bmp", bmp_header(2, 4128770), "the image (2 x 4128770) would be less than a pixel wide on the screen"},
        {"line.png", "", "the image (1 x 1000) would be less than a pixel wide on the screen"},
        // Read as it is, the missing pixels would be black: a wallpaper partly blank.
        {"cut.bmp", bmp_header(320, 240) + std::string(100, '\x11'),
         "a BMP cut short: its pixels take 38400 bytes from byte 118, the file ends at byte 226"},
    };
    for (const Case &c : cases) {
        if (!c.bytes.empty()) write_file(dir / c.name, c.bytes);
        try {
            assets::import_image(dir / c.name, Dithering::None);
            ADD_FAILURE() << c.name << " was imported";
        } catch (const std::runtime_error &e) {
            EXPECT_EQ(std::string(e.what()), (dir / c.name).string() + ": " + c.why);
        }
    }
}

// The png2bmp tool as a user runs it; its exit status and what it printed.
struct ToolRun {
    int status;
    std::string output;
};

// Inside single quotes the shell takes spaces and characters such as $ literally.
std::string shell_quoted(const std::filesystem::path &path) { return "'" + path.string() + "'"; }

// The arguments go to the shell as they are, so callers quote their paths. The log lies beside the
// scratch directory, not in it, so that dir.entries() lists what the tool left and not the log.
ToolRun png2bmp(const TempDir &dir, const std::string &arguments) {
    const std::filesystem::path tool = std::filesystem::path(KUVO_BINARY_DIR) / "assets/wallpaper/png2bmp";
    // EXPECT rather than ASSERT, because this function returns a value.
    EXPECT_TRUE(std::filesystem::exists(tool)) << tool << " is not built";
    const std::filesystem::path log = dir.path().parent_path() / (dir.path().filename().string() + ".log");
    // The order of the redirections matters: stdout goes to the log first, then stderr follows it
    // there, so error messages are captured too.
    const int status = std::system((shell_quoted(tool) + " " + arguments + " > " + shell_quoted(log) + " 2>&1").c_str());
    // system() returns a wait status that has to be unpacked. A shell that did not exit normally
    // gives -1, which no test takes for success. The log is read here, before it is removed.
    ToolRun run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(log)};
    std::filesystem::remove(log);
    return run;
}

TEST(Png2Bmp, WritesTheConvertedPicture) {
    TempDir dir;
    // Most of these greys fall between two levels, for instance 130 at x = 10, y = 20, so the
    // dithering choice shows in the output.
    write_png(dir / "in.png", kScreenWidth, kScreenHeight,
              [](int x, int y) { return grey(static_cast<uint8_t>((x * 7 + y * 3) % 256)); });
    for (const Dithering d : kBothDitherings) {
        const std::string flag = d == Dithering::None ? " --no-dither" : "";
        const ToolRun run = png2bmp(dir, shell_quoted(dir / "in.png") + " " + shell_quoted(dir / "out.bmp") + flag);
        ASSERT_EQ(run.status, 0) << run.output;
        // Compares the tool byte for byte with the library called directly, which shows that the
        // flag reaches the importer. The second pass writes over the first one's out.bmp.
        EXPECT_EQ(read_file(dir / "out.bmp"), as_string(assets::encode_bmp4(assets::import_image(dir / "in.png", d))))
            << flag;
    }
}

TEST(Png2Bmp, AnUnreadableFileFailsNamingItAndWritesNothing) {
    TempDir dir;
    write_file(dir / "garbage.png", "\x89PNG but then nothing an image would have");
    write_file(dir / "empty.png", "");
    for (const std::string name : {"garbage.png", "empty.png", "missing.png"}) {
        const std::string input = (dir / name).string();
        const ToolRun run = png2bmp(dir, shell_quoted(input) + " " + shell_quoted(dir / "out.bmp"));
        EXPECT_EQ(run.status, 2) << name;
        EXPECT_NE(run.output.find(input), std::string::npos) << run.output;
        EXPECT_FALSE(std::filesystem::exists(dir / "out.bmp")) << name;
    }
    std::vector<std::string> left = dir.entries();
    std::ranges::sort(left);
    EXPECT_EQ(left, (std::vector<std::string>{"empty.png", "garbage.png"}));
}

}  // namespace
