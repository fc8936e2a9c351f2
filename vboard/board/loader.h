// What the board's loader does besides loading the image: the data regions
// that are not part of it (the sound kit, the wallpaper) put into SDRAM at
// their fixed addresses.
#pragma once

#include "board/board.h"

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace vboard {

class LoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The sounds run from 0x0c400000 up to the recording buffers at 0x0c700000;
// the wallpaper lies at 0x0c210000, below the sounds.
inline constexpr uint32_t kSoundsAddress = 0x0c400000;
inline constexpr uint32_t kSoundsLimit = 0x0c700000;
inline constexpr uint32_t kWallpaperAddress = 0x0c210000;
inline constexpr uint32_t kWallpaperLimit = kSoundsAddress;

// The bytes for the data regions, read and checked, not yet placed.
struct DataRegions {
    std::vector<uint8_t> sounds;     // for 0x0c400000
    std::vector<uint8_t> wallpaper;  // for 0x0c210000
    std::vector<std::string> notes;  // how a drumkit folder became the kit: where each sound went, which were cut
};

// The sound kit (raw frames, sound 0 first) and the wallpaper BMP; an empty
// path gives nothing for its region. Each must be a regular file, looked at
// before it is read: the kit exactly the size of a kit image; the wallpaper a
// 320 x 240 4-bit BMP within its region whose header the firmware's check
// takes, or else a picture that is converted to one (PNG, JPEG, another BMP,
// ...). The kit may also be a drumkit folder (a drumkit.xml, or
// sound files named after their sounds), whose image is built on the way as
// kit_build builds it. Throws LoadError naming the file and what is wrong.
DataRegions read_data_regions(const std::filesystem::path &sounds_bin, const std::filesystem::path &wallpaper_bmp);
// Puts them at their addresses; the notes go to the board's log as info.
void place_data_regions(Board &board, const DataRegions &data);

}  // namespace vboard
