// The board as this build tree's tests, benchmarks and soak boot it: the
// board image of the board build (make board), and the kit and wallpaper
// that this build made (its kit and wallpaper targets). CMake gives the
// paths (tests/CMakeLists.txt), so no program guesses where a build put them.
#pragma once

#include "run/boot.h"

#include <filesystem>

namespace built {

// The board build's folder: kuvo.elf, kuvo.bin, kuvo.gdb, mistakes/.
std::filesystem::path board_dir();
// $KUVO_BOARD_ELF (another image for a comparison), else board_dir()/kuvo.elf.
std::filesystem::path board_elf();
// The default kit image (sounds.bin) and wallpaper (wallpaper.bmp).
std::filesystem::path kit();
std::filesystem::path wallpaper();

// A boot of `cpu` with the board image, the kit and the wallpaper above, as
// the front ends boot by default.
vboard::BootOptions boot(vboard::CpuKind cpu);

}  // namespace built
