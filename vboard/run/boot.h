// Bringing the board up for a run, the one way the runner, the window, the
// system tests and the benchmarks start the firmware: the data regions that
// the board's loader puts in SDRAM, the CPU that runs the firmware (the board
// image on the ARM core, or the host build on the native CPU), and a
// power-on reset, after which the next Cpu::run starts the firmware.
#pragma once

#include "board/board.h"
#include "cpu/cpu.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vboard {

enum class CpuKind { Native, Arm };

// "native" or "arm"; nullopt for anything else.
std::optional<CpuKind> parse_cpu_kind(std::string_view text);
std::string_view cpu_kind_name(CpuKind kind);

struct BootOptions {
    CpuKind cpu = CpuKind::Arm;
    std::filesystem::path elf;        // the board image for CpuKind::Arm (empty: default_board_elf())
    std::filesystem::path sounds;     // raw frames for 0x0c400000 (empty: none loaded)
    std::filesystem::path wallpaper;  // BMP for 0x0c210000 (empty: none loaded)
    // CpuKind::Arm only: no image, memory as the core finds it at power-on
    // (a debugger loads the board).
    bool no_image = false;
    RamContents ram;  // SDRAM and SRAM before the loader writes its regions
    // The keys' contacts chatter as a board's do; none: they follow at once.
    std::optional<Keypad::Bounce> bounce = Keypad::typical_bounce();
};

// Throws LoadError for a data file that cannot be read or does not fit, and
// ElfError for a bad image, before anything is written to the board.
std::unique_ptr<Cpu> boot(Board &board, const BootOptions &options);

// The built board image: $KUVO_BOARD_ELF, else board/kuvo.elf in the nearest
// folder above the running program that has one (build/board/kuvo.elf beside
// the program's build tree), else build/board/kuvo.elf from where it runs.
std::filesystem::path default_board_elf();
// The built data files (sounds.bin, wallpaper.bmp) in the running program's
// build tree, found the same way; else build/release/assets/NAME.
std::filesystem::path default_asset(const std::string &name);

}  // namespace vboard
