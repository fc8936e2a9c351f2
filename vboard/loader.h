// What the board's loader does before the firmware's main: the data regions
// that are not part of the image (the sound kit, the wallpaper) put into
// SDRAM at their fixed addresses, and, for the host build of the firmware, a
// fresh start of the board and of the firmware's load-time data.
#pragma once

#include "board.h"
#include "clock.h"
#include "cpu/native_cpu.h"

#include <cstdint>
#include <filesystem>
#include <functional>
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
// BMP at 0x0c210000. Throws LoadError naming the file that cannot be read or
// does not fit its region; nothing is written unless both files fit.
void load_data_regions(Board &board, const std::filesystem::path &sounds_bin, const std::filesystem::path &wallpaper_bmp);

// Resets the board (memory keeps the loaded regions), puts the firmware's data
// back to load-time state and runs `entry` on the native CPU until it returns
// or the run ends (deadline, stop, reset request, hang).
NativeCpu::Outcome boot_native(Board &board, const std::function<void()> &entry, Picos deadline = UINT64_MAX);

}  // namespace vboard
