// The board's loader: the data regions from files into SDRAM, errors that name
// the file.
#include "loader.h"

#include "audio_file.h"
#include "kit_assemble.h"
#include "kit_layout.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class Loader : public ::testing::Test {
protected:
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

    fs::path dir;
    vboard::Board board;
};

TEST_F(Loader, PutsTheSoundsAndTheWallpaperAtTheirAddresses) {
    board.bus.sdram().fill(0);
    vboard::load_data_regions(board, file("sounds.bin", 1000, 'S'), file("wallpaper.bmp", 38518, 'W'));
    EXPECT_EQ(sdram(vboard::kSoundsAddress, 1001), std::string(1000, 'S') + '\0');
    EXPECT_EQ(sdram(vboard::kWallpaperAddress, 38519), std::string(38518, 'W') + '\0');
    EXPECT_EQ(sdram(vboard::kWallpaperAddress - 1, 1), std::string(1, '\0'));
}

TEST_F(Loader, FilesThatFitTheirRegionsExactlyAreLoaded) {
    vboard::load_data_regions(board, file("sounds.bin", vboard::kSoundsLimit - vboard::kSoundsAddress, 'S'),
                              file("wallpaper.bmp", vboard::kWallpaperLimit - vboard::kWallpaperAddress, 'W'));
    EXPECT_EQ(sdram(vboard::kSoundsLimit - 1, 1), "S");
    EXPECT_EQ(sdram(vboard::kSoundsAddress - 1, 2), "WS");
}

struct BadFiles {
    const char *what;
    size_t sounds_size;  // 0: no such file
    size_t wallpaper_size;
    const char *named;   // the file the message must name
    const char *says;
};

class LoaderErrors : public Loader, public ::testing::WithParamInterface<BadFiles> {};

TEST_P(LoaderErrors, NameTheFileAndWriteNothing) {
    const BadFiles &c = GetParam();
    board.bus.sdram().fill(0x5a);
    const fs::path sounds = c.sounds_size != 0 ? file("sounds.bin", c.sounds_size, 'S') : dir / "sounds.bin";
    const fs::path wallpaper = c.wallpaper_size != 0 ? file("wallpaper.bmp", c.wallpaper_size, 'W') : dir / "wallpaper.bmp";
    const std::string message = error_of([&] { vboard::load_data_regions(board, sounds, wallpaper); });
    EXPECT_NE(message.find((dir / c.named).string()), std::string::npos) << c.what << ": " << message;
    EXPECT_NE(message.find(c.says), std::string::npos) << c.what << ": " << message;
    EXPECT_EQ(sdram(vboard::kSoundsAddress, 4), "\x5a\x5a\x5a\x5a") << c.what;
    EXPECT_EQ(sdram(vboard::kWallpaperAddress, 4), "\x5a\x5a\x5a\x5a") << c.what;
}

constexpr size_t kSoundsRoom = vboard::kSoundsLimit - vboard::kSoundsAddress;
constexpr size_t kWallpaperRoom = vboard::kWallpaperLimit - vboard::kWallpaperAddress;

INSTANTIATE_TEST_SUITE_P(
    Table, LoaderErrors,
    ::testing::Values(BadFiles{"no sound kit", 0, 100, "sounds.bin", "cannot open"},
                      BadFiles{"no wallpaper", 100, 0, "wallpaper.bmp", "cannot open"},
                      BadFiles{"sound kit one byte too long", kSoundsRoom + 1, 100, "sounds.bin", "do not fit"},
                      BadFiles{"wallpaper one byte too long", 100, kWallpaperRoom + 1, "wallpaper.bmp", "do not fit"}));

// A drumkit folder for the kit: its image built on the way, as kit_build
// builds it; a folder without sounds refused before anything is written.
TEST_F(Loader, ADrumkitFolderIsBuiltIntoTheKitImage) {
    fs::create_directories(dir / "kit");
    std::vector<vboard::StereoFrame> tone(4000);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = {static_cast<int16_t>(i % 40 * 500), 0};
    vboard::write_wav(dir / "kit/Kick.wav", tone, 16000);
    vboard::load_data_regions(board, dir / "kit", file("w.bmp", 10, 'W'));
    const kit::KitImage expected = kit::drumkit_image(dir / "kit", [](const std::string &) {});
    EXPECT_EQ(board.log.count(vboard::Log::Kind::Info), kit::kSounds.size()) << "the table of sounds, logged";
    const auto bytes = expected.bytes();
    EXPECT_EQ(sdram(vboard::kSoundsAddress, bytes.size()), std::string(bytes.begin(), bytes.end()));
    const kit::KitImage defaults = kit::KitImage::synthesised();
    EXPECT_FALSE(std::equal(bytes.begin(), bytes.begin() + 4000 * kit::kFrameBytes, defaults.bytes().begin())) << "the kick is the file's";

    fs::create_directories(dir / "empty");
    board.bus.sdram().fill(0x5a);
    const std::string message = error_of([&] { vboard::load_data_regions(board, dir / "empty", file("w.bmp", 10, 'W')); });
    EXPECT_EQ(message, "sound kit: " + (dir / "empty").string() + ": no drumkit.xml and no sound file (WAV, FLAC, AIFF, OGG) in it");
    EXPECT_EQ(sdram(vboard::kWallpaperAddress, 4), "\x5a\x5a\x5a\x5a");
}

}  // namespace
