// The board's loader: the data regions from files into SDRAM, errors that name
// the file.
#include "loader.h"

#include "audio_file.h"
#include "kit_assemble.h"
#include "kit_layout.h"

#include <gtest/gtest.h>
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

class Loader : public ::testing::Test {
public:
    Loader() : dir(fs::path(::testing::TempDir()) / ("kuvo_loader_" + std::to_string(getpid()))) {
        fs::create_directories(dir);
    }
    ~Loader() override { fs::remove_all(dir); }

    fs::path file(const std::string &name, size_t size, char fill) {
        const fs::path p = dir / name;
        std::ofstream(p, std::ios::binary) << std::string(size, fill);
        return p;
    }
    std::string sdram(uint32_t addr, size_t n) {
        return std::string(reinterpret_cast<const char *>(board.bus.sdram().host(addr)), n);
    }
    // The message of the LoadError that fn throws, or "" if it throws none.
    template <typename Fn>
    std::string error_of(Fn fn) {
        try {
            fn();
        } catch (const vboard::LoadError &e) {
            return e.what();
        }
        return "";
    }

    void load(const fs::path &sounds, const fs::path &wallpaper) {
        vboard::place_data_regions(board, vboard::read_data_regions(sounds, wallpaper));
    }

    fs::path dir;
    vboard::Board board;
};

constexpr size_t kKitBytes = kit::kImageBytes;
constexpr size_t kWallpaperRoom = vboard::kWallpaperLimit - vboard::kWallpaperAddress;

TEST_F(Loader, PutsTheSoundsAndTheWallpaperAtTheirAddresses) {
    board.bus.sdram().fill(0);
    load(file("sounds.bin", kKitBytes, 'S'), file("wallpaper.bmp", 38518, 'W'));
    EXPECT_EQ(sdram(vboard::kSoundsAddress, kKitBytes + 1), std::string(kKitBytes, 'S') + '\0');
    EXPECT_EQ(sdram(vboard::kWallpaperAddress, 38519), std::string(38518, 'W') + '\0');
    EXPECT_EQ(sdram(vboard::kWallpaperAddress - 1, 1), std::string(1, '\0'));
}

TEST_F(Loader, AWallpaperThatFillsItsRegionExactlyIsLoaded) {
    load(file("sounds.bin", kKitBytes, 'S'), file("wallpaper.bmp", kWallpaperRoom, 'W'));
    EXPECT_EQ(sdram(vboard::kSoundsAddress - 1, 2), "WS");
}

struct BadFiles {
    const char *what;
    std::function<fs::path(Loader &)> sounds, wallpaper;
    const char *role;   // "sound kit" or "wallpaper"
    const char *named;  // the file the message must name, in the scratch folder
    const char *says;   // the rest of the message
};

void PrintTo(const BadFiles &c, std::ostream *os) { *os << c.what; }

class LoaderErrors : public Loader, public ::testing::WithParamInterface<BadFiles> {};

TEST_P(LoaderErrors, NameTheFileAndWriteNothing) {
    const BadFiles &c = GetParam();
    board.bus.sdram().fill(0x5a);
    const fs::path sounds = c.sounds(*this), wallpaper = c.wallpaper(*this);
    const std::string message = error_of([&] { load(sounds, wallpaper); });
    EXPECT_EQ(message, std::string(c.role) + " " + (dir / c.named).string() + ": " + c.says) << c.what;
    EXPECT_EQ(sdram(vboard::kSoundsAddress, 4), "\x5a\x5a\x5a\x5a") << c.what;
    EXPECT_EQ(sdram(vboard::kWallpaperAddress, 4), "\x5a\x5a\x5a\x5a") << c.what;
}

fs::path good_kit(Loader &l) { return l.file("sounds.bin", kKitBytes, 'S'); }
fs::path good_wallpaper(Loader &l) { return l.file("wallpaper.bmp", 38518, 'W'); }
auto kit_of(size_t size) {
    return [size](Loader &l) { return l.file("sounds.bin", size, 'S'); };
}

INSTANTIATE_TEST_SUITE_P(
    Table, LoaderErrors,
    ::testing::Values(
        BadFiles{"no sound kit", [](Loader &l) { return l.dir / "sounds.bin"; }, good_wallpaper, "sound kit", "sounds.bin",
                 "cannot open (No such file or directory)"},
        BadFiles{"no wallpaper", good_kit, [](Loader &l) { return l.dir / "wallpaper.bmp"; }, "wallpaper", "wallpaper.bmp",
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
                 "3145729 bytes, more than the region 0x0c400000..0x0c700000 (3145728 bytes)"},
        BadFiles{"a FIFO as the wallpaper", good_kit,
                 [](Loader &l) {
                     const fs::path p = l.dir / "wallpaper.bmp";
                     EXPECT_EQ(::mkfifo(p.c_str(), 0600), 0);
                     return p;
                 },
                 "wallpaper", "wallpaper.bmp", "is a pipe (FIFO), not a file"},
        BadFiles{"a wallpaper one byte too long", good_kit,
                 [](Loader &l) { return l.file("wallpaper.bmp", kWallpaperRoom + 1, 'W'); }, "wallpaper", "wallpaper.bmp",
                 "2031617 bytes, more than the region 0x0c210000..0x0c400000 (2031616 bytes)"}));

// A drumkit folder for the kit: its image built on the way, as kit_build
// builds it; a folder without sounds refused before anything is written.
TEST_F(Loader, ADrumkitFolderIsBuiltIntoTheKitImage) {
    fs::create_directories(dir / "kit");
    std::vector<vboard::StereoFrame> tone(4000);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = {static_cast<int16_t>(i % 40 * 500), 0};
    vboard::write_wav(dir / "kit/Kick.wav", tone, 16000);
    load(dir / "kit", good_wallpaper(*this));
    const kit::KitImage expected = kit::drumkit_image(dir / "kit", [](const std::string &) {});
    EXPECT_EQ(board.log.count(vboard::Log::Kind::Info), kit::kSounds.size()) << "the table of sounds, logged";
    const auto bytes = expected.bytes();
    EXPECT_EQ(sdram(vboard::kSoundsAddress, bytes.size()), std::string(bytes.begin(), bytes.end()));
    const kit::KitImage defaults = kit::KitImage::synthesised();
    EXPECT_FALSE(std::equal(bytes.begin(), bytes.begin() + 4000 * kit::kFrameBytes, defaults.bytes().begin())) << "the kick is the file's";

    fs::create_directories(dir / "empty");
    board.bus.sdram().fill(0x5a);
    const std::string message = error_of([&] { load(dir / "empty", good_wallpaper(*this)); });
    EXPECT_EQ(message, "sound kit " + (dir / "empty").string() + ": no drumkit.xml and no sound file (WAV, FLAC, AIFF, OGG) in it");
    EXPECT_EQ(sdram(vboard::kWallpaperAddress, 4), "\x5a\x5a\x5a\x5a");
}

}  // namespace
