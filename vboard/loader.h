// What the board's loader does besides loading the image: the data regions
// that are not part of it (the sound kit, the wallpaper) put into SDRAM at
// their fixed addresses.
#pragma once

#include "board.h"

#include <cstdint>
#include <filesystem>
#include <stdexcept>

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

// The sound kit (raw frames, sound 0 first) at 0x0c400000 and the wallpaper
// BMP at 0x0c210000; an empty path loads nothing there. The kit may also be a
// drumkit folder (a drumkit.xml, or sound files named after their sounds),
// whose image is built on the way as kit_build builds it (where each sound
// went, and which were cut, go to the board's log as info). Throws LoadError
// naming the file that cannot be read or does not fit its region; nothing is
// written unless both files fit.
void load_data_regions(Board &board, const std::filesystem::path &sounds_bin, const std::filesystem::path &wallpaper_bmp);

}  // namespace vboard
