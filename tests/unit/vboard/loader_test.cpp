// The board's loader: the data regions from files into SDRAM, errors that name
// the file and what is wrong, and nothing written unless every file is good.
#include "board/loader.h"

#include "media/audio_file.h"
#include "bmp4.h"
#include "image_import.h"
#include "kit_assemble.h"
#include "kit_layout.h"

#include <gtest/gtest.h>
#include <stb_image_write.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr size_t kKitBytes = kit::kImageBytes;
// 0x0c400000 - 0x0c210000 = 2031616 bytes, the size the error messages quote.
constexpr size_t kWallpaperRoom = vboard::kWallpaperLimit - vboard::kWallpaperAddress;

// A good wallpaper: 320 x 240, 4 bits, pixel data at 118, a diagonal band.
std::string wallpaper_bmp() {
    assets::Picture picture;
    // x * 3 / 4 runs from 0 to 239 as x goes to 319, so the band crosses the whole picture without
    // leaving its 240 rows.
    for (int x = 0; x < assets::kScreenWidth; ++x) picture.set(x, x * 3 / 4, assets::kBlack);
    const std::vector<std::byte> bmp = assets::encode_bmp4(picture);
    // The length is passed explicitly because the BMP contains zero bytes, which would end a C
    // string early.
    return {reinterpret_cast<const char *>(bmp.data()), bmp.size()};
}

// `bmp` with the 32-bit field at `at` set to `value`.
std::string with_field(std::string bmp, size_t at, uint32_t value) {
    // BMP header fields are little-endian, so the low byte goes first: 40 at offset 10 becomes 28
    // 00 00 00 in hex. The string is taken by value, so the caller's copy stays as it was.
    for (int i = 0; i < 4; ++i) bmp[at + static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
    return bmp;
}

// The members are public because the free helpers and the table lambdas take a Loader & and use
// its folder and file().
class Loader : public ::testing::Test {
public:
    // The process id keeps test processes running in parallel apart. Within one process the tests
    // run in turn, and the destructor removes the folder before the next needs it.
    Loader() : dir(fs::path(::testing::TempDir()) / ("kuvo_loader_" + std::to_string(getpid()))) {
        fs::create_directories(dir);
    }
    ~Loader() override { fs::remove_all(dir); }

    fs::path file(const std::string &name, size_t size, char fill) { return file(name, std::string(size, fill)); }
    fs::path file(const std::string &name, const std::string &bytes) {
        const fs::path p = dir / name;
        // Replaces a file of the same name. The temporary stream is closed at the end of the
        // statement, so the loader sees all the bytes.
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    std::string sdram(uint32_t addr, size_t n) {
        // Copies n bytes, zeros included, from the host storage behind the bus address.
        return std::string(reinterpret_cast<const char *>(board.bus.sdram().host(addr)), n);
    }
    // The message of the LoadError that fn throws, or "" if it throws none.
    template <typename Fn>
    std::string error_of(Fn fn) {
        // Catches LoadError alone; another exception leaves the helper and fails the test.
        try {
            fn();
        } catch (const vboard::LoadError &e) {
            return e.what();
        }
        return "";
    }

    void load(const fs::path &sounds, const fs::path &wallpaper) {
        // Both files are read and checked as the argument, before place_data_regions() runs, so a
        // LoadError from reading leaves SDRAM untouched.
        vboard::place_data_regions(board, vboard::read_data_regions(sounds, wallpaper));
    }

    fs::path dir;
    vboard::Board board;
};

// A file of the exact image size is accepted whatever its bytes are, so a single repeated letter
// is enough and easy to compare.
fs::path good_kit(Loader &l) { return l.file("sounds.bin", kKitBytes, 'S'); }
fs::path good_wallpaper(Loader &l) { return l.file("wallpaper.bmp", wallpaper_bmp()); }

TEST_F(Loader, PutsTheSoundsAndTheWallpaperAtTheirAddresses) {
    // Cleared first so that the bytes just outside each region are known to be zero and a write
    // that runs over shows.
    board.bus.sdram().fill(0);
    load(good_kit(*this), good_wallpaper(*this));
    EXPECT_EQ(sdram(vboard::kSoundsAddress, kKitBytes + 1), std::string(kKitBytes, 'S') + '\0');
    // The BMP is 118 + 38400 = 38518 bytes; the one extra byte must still be zero.
    EXPECT_EQ(sdram(vboard::kWallpaperAddress, 38519), wallpaper_bmp() + '\0');
    EXPECT_EQ(sdram(vboard::kWallpaperAddress - 1, 1), std::string(1, '\0'));
}

// The firmware copies from the pixel offset in the header: a file that fills
// the region with its pixel data at the very end goes as it is.
TEST_F(Loader, AWallpaperThatFillsItsRegionExactlyIsLoaded) {
    const std::string good = wallpaper_bmp();
    // Offset 2 holds the file size and offset 10 the pixel offset. Here they are 2031616 and
    // 2031616 - 38400 = 1993216, so the last pixel byte is the last byte of the region.
    std::string bmp = with_field(with_field(good, 2, kWallpaperRoom), 10, kWallpaperRoom - 38400);
    // Lengthens the file to the new pixel offset. The old pixels stay in the gap as filler, and
    // the real ones are appended after it.
    bmp.resize(kWallpaperRoom - 38400, 'W');
    bmp += good.substr(118);
    load(good_kit(*this), file("wallpaper.bmp", bmp));
    EXPECT_EQ(sdram(vboard::kWallpaperAddress, kWallpaperRoom), bmp);
}

// Pictures in other formats, sizes and depths are converted as png2bmp converts them.
TEST_F(Loader, APictureThatIsNoWallpaperIsConverted) {
    std::vector<uint8_t> grey(64 * 48);
    for (size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<uint8_t>(i * 7);
    ASSERT_NE(stbi_write_png((dir / "small.png").c_str(), 64, 48, 1, grey.data(), 64), 0);
    // The stb writer stores this as a 24-bit BMP, so the file is a BMP and yet not the 4-bit
    // format that is loaded as it is.
    ASSERT_NE(stbi_write_bmp((dir / "rgb.bmp").c_str(), 64, 48, 1, grey.data()), 0);
    for (const char *name : {"small.png", "rgb.bmp"}) {
        // Both files hold the same greys and convert to the same picture, so without clearing, the
        // second pass could succeed on what the first one left.
        board.bus.sdram().fill(0);
        load(good_kit(*this), dir / name);
        const std::vector<std::byte> expected =
            assets::encode_bmp4(assets::import_image(dir / name, assets::Dithering::FloydSteinberg));
        EXPECT_EQ(sdram(vboard::kWallpaperAddress, expected.size()),
                  std::string(reinterpret_cast<const char *>(expected.data()), expected.size()))
            << name;
    }
}

struct BadFiles {
    const char *what;
    // Functions rather than paths, because the scratch folder exists only once the fixture has
    // been built.
    std::function<fs::path(Loader &)> sounds, wallpaper;
    const char *role;   // "sound kit" or "wallpaper"
    const char *named;  // the file the message must name, in the scratch folder
    const char *says;   // the rest of the message
};

void PrintTo(const BadFiles &c, std::ostream *os) { *os << c.what; }

class LoaderErrors : public Loader, public ::testing::WithParamInterface<BadFiles> {};

TEST_P(LoaderErrors, NameTheFileAndWriteNothing) {
    const BadFiles &c = GetParam();
    // A pattern that neither a good kit nor a good wallpaper starts with, so that any write at
    // either start address shows.
    board.bus.sdram().fill(0x5a);
    const fs::path sounds = c.sounds(*this), wallpaper = c.wallpaper(*this);
    const std::string message = error_of([&] { load(sounds, wallpaper); });
    // Compares the whole message, so a change to the loader's wording has to be made in the tables
    // as well.
    EXPECT_EQ(message, std::string(c.role) + " " + (dir / c.named).string() + ": " + c.says) << c.what;
    // Checked even when the wallpaper is the bad file: a good kit must not be placed before the
    // other file has passed.
    EXPECT_EQ(sdram(vboard::kSoundsAddress, 4), "\x5a\x5a\x5a\x5a") << c.what;
    EXPECT_EQ(sdram(vboard::kWallpaperAddress, 4), "\x5a\x5a\x5a\x5a") << c.what;
}

auto kit_of(size_t size) {
    // Captures the size by value, since the closure is called long after kit_of() has returned.
    return [size](Loader &l) { return l.file("sounds.bin", size, 'S'); };
}
// The wallpaper's bytes are made when the case runs, not when the cases are
// listed (which every test's process does).
template <typename Bytes>
auto wallpaper_of(Bytes bytes) {
    return [bytes](Loader &l) { return l.file("wallpaper.bmp", bytes()); };
}
auto wallpaper_field(size_t at, uint32_t value) {
    return wallpaper_of([at, value] { return with_field(wallpaper_bmp(), at, value); });
}

// The first bytes of a PNG of 16000 x 16000 pixels: its header, all the importer looks at first.
const std::string kHugePng("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x3e\x80\0\0\x3e\x80\x08\0\0\0\0\x64\x15\x80\x02", 33);

// The sizes cover both sides of the exact length, 4 bytes short and 1 byte over. The last kit is
// one byte more than the region, 0x300001, and gets the region message rather than the image-size
// one.
INSTANTIATE_TEST_SUITE_P(
    Kits, LoaderErrors,
    ::testing::Values(
        BadFiles{"no sound kit", [](Loader &l) { return l.dir / "sounds.bin"; }, good_wallpaper, "sound kit", "sounds.bin",
                 "cannot open (No such file or directory)"},
        BadFiles{"an empty kit", kit_of(0), good_wallpaper, "sound kit", "sounds.bin",
                 "empty; a kit image is 1915140 bytes, the sounds from 0x0c400000 to 0x0c5d3904 (made by kit_gen or "
                 "kit_build)"},
        BadFiles{"a kit one frame short", kit_of(kKitBytes - 4), good_wallpaper, "sound kit", "sounds.bin",
                 "1915136 bytes; a kit image is 1915140 bytes, the sounds from 0x0c400000 to 0x0c5d3904 (made by "
                 "kit_gen or kit_build)"},
        BadFiles{"a kit one byte long", kit_of(kKitBytes + 1), good_wallpaper, "sound kit", "sounds.bin",
                 "1915141 bytes; a kit image is 1915140 bytes, the sounds from 0x0c400000 to 0x0c5d3904 (made by "
                 "kit_gen or kit_build)"},
        BadFiles{"a kit beyond the sounds' region", kit_of(0x300001), good_wallpaper, "sound kit", "sounds.bin",
                 "3145729 bytes, more than the region 0x0c400000..0x0c700000 (3145728 bytes)"}));

// The header cases each alter the good 38518-byte file. A size field of 38517 is one less than 118
// + 38400, and a pixel offset of 40 is inside the 54 header bytes. With both fields wrong, the
// file size is the one reported.
INSTANTIATE_TEST_SUITE_P(
    Wallpapers, LoaderErrors,
    ::testing::Values(
        BadFiles{"no wallpaper", good_kit, [](Loader &l) { return l.dir / "wallpaper.bmp"; }, "wallpaper", "wallpaper.bmp",
                 "cannot open (No such file or directory)"},
        BadFiles{"a FIFO", good_kit,
                 [](Loader &l) {
                     const fs::path p = l.dir / "wallpaper.bmp";
                     // EXPECT and not ASSERT, because ASSERT returns without a value and this
                     // lambda returns a path. Opening a FIFO to read normally waits for a writer,
                     // so the loader must recognise it instead of hanging.
                     EXPECT_EQ(::mkfifo(p.c_str(), 0600), 0);
                     return p;
                 },
                 "wallpaper", "wallpaper.bmp", "is a pipe (FIFO), not a file"},
        BadFiles{"a file larger than any picture", good_kit,
                 [](Loader &l) {
                     const fs::path p = l.file("wallpaper.bmp", "");
                     // Extends the empty file to one byte over the limit without building 64 MB in
                     // memory.
                     fs::resize_file(p, assets::kMaxPictureFileBytes + 1);
                     return p;
                 },
                 "wallpaper", "wallpaper.bmp", "67108865 bytes, more than a picture may be (67108864 bytes)"},
        BadFiles{"a 4-bit BMP one byte larger than the region", good_kit,
                 wallpaper_of([] { return wallpaper_bmp() + std::string(kWallpaperRoom + 1 - 38518, 'W'); }), "wallpaper",
                 "wallpaper.bmp", "2031617 bytes, more than the region 0x0c210000..0x0c400000 (2031616 bytes)"},
        BadFiles{"a file size of 4 GB, pixels 16 MB on",
                 good_kit, wallpaper_of([] { return with_field(with_field(wallpaper_bmp(), 2, 0xffffffff), 10, 0x01000000); }),
                 "wallpaper", "wallpaper.bmp",
                 "a 320 x 240 4-bit BMP, but the header's file size, 4294967295 bytes, is more than the 2031616 bytes "
                 "of the wallpaper region"},
        BadFiles{"pixels inside the headers", good_kit, wallpaper_field(10, 40), "wallpaper", "wallpaper.bmp",
                 "a 320 x 240 4-bit BMP, but the pixel data at offset 40 overlaps the headers (54 bytes)"},
        BadFiles{"pixels past the header's file size", good_kit, wallpaper_field(2, 38517), "wallpaper", "wallpaper.bmp",
                 "a 320 x 240 4-bit BMP, but the pixel data (38400 bytes at offset 118) runs past the header's file "
                 "size (38517 bytes)"},
        BadFiles{"a header's file size beyond the file", good_kit, wallpaper_field(2, kWallpaperRoom), "wallpaper",
                 "wallpaper.bmp",
                 "a 320 x 240 4-bit BMP, but the header's file size, 2031616 bytes, is more than the file's 38518"},
        BadFiles{"no picture", good_kit, wallpaper_of([] { return std::string(38518, 'W'); }), "wallpaper", "wallpaper.bmp",
                 "not a 320 x 240 4-bit BMP, nor a picture to convert to one (cannot read the image: unknown image "
                 "type)"},
        BadFiles{"a picture of 16000 x 16000", good_kit, wallpaper_of([] { return kHugePng; }), "wallpaper", "wallpaper.bmp",
                 "not a 320 x 240 4-bit BMP, nor a picture to convert to one (the image is 16000 x 16000 pixels, "
                 "more than the 16777216 that are imported)"}));

// A drumkit folder for the kit: its image built on the way, as kit_build
// builds it; a folder without sounds refused before anything is written.
TEST_F(Loader, ADrumkitFolderIsBuiltIntoTheKitImage) {
    fs::create_directories(dir / "kit");
    std::vector<vboard::StereoFrame> tone(4000);
    // A sawtooth on the left channel that repeats every 40 frames, 400 Hz at 16000 Hz. Its peak of
    // 39 * 500 = 19500 fits in 16 bits.
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = {static_cast<int16_t>(i % 40 * 500), 0};
    vboard::write_wav(dir / "kit/Kick.wav", tone, 16000);
    load(dir / "kit", good_wallpaper(*this));
    // Builds the same image directly, with a callback that drops the messages, so the loaded bytes
    // can be compared with it in full.
    const kit::KitImage expected = kit::drumkit_image(dir / "kit", [](const std::string &) {});
    EXPECT_EQ(board.log.count(vboard::Log::Kind::Info), kit::kSounds.size()) << "the table of sounds, logged";
    const auto bytes = expected.bytes();
    EXPECT_EQ(sdram(vboard::kSoundsAddress, bytes.size()), std::string(bytes.begin(), bytes.end()));
    const kit::KitImage defaults = kit::KitImage::synthesised();
    // Comparing with the built-in sounds proves the file was used: had the folder been ignored,
    // the first 4000 frames would equal the synthesised ones.
    EXPECT_FALSE(std::equal(bytes.begin(), bytes.begin() + 4000 * kit::kFrameBytes, defaults.bytes().begin())) << "the kick is the file's";

    fs::create_directories(dir / "empty");
    // The first load wrote both regions, so the pattern is laid down again before checking that
    // the refused folder writes nothing.
    board.bus.sdram().fill(0x5a);
    const std::string message = error_of([&] { load(dir / "empty", good_wallpaper(*this)); });
    EXPECT_EQ(message, "sound kit " + (dir / "empty").string() + ": no drumkit.xml and no sound file (WAV, FLAC, AIFF, OGG) in it");
    EXPECT_EQ(sdram(vboard::kWallpaperAddress, 4), "\x5a\x5a\x5a\x5a");
}

}  // namespace
