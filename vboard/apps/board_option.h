// Board settings given on the command line of the front ends.
#pragma once

#include "machine/bus.h"
#include "devices/iis.h"
#include "devices/keypad.h"

#include <CLI/CLI.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vboard::apps {

// A time of the command line in seconds ("1.5"), checked: a finite number,
// above 0 (or not below it when `zero_allowed`), at most
// scenario::kLongestDuration. "" when it is one, else what is expected.
std::string seconds_fault(const std::string &text, bool zero_allowed);

// --iis-prescaler table|linear: how the IIS model reads its prescaler codes
// (default: the S3C44B0X's table).
void add_iis_prescaler_option(CLI::App &app, Iis::PrescalerReading &reading);

// --ram pattern|zero and --ram-seed N: what SDRAM and SRAM hold at power-on.
void add_ram_options(CLI::App &app, RamContents &ram);

// --no-bounce: the keys' contacts follow at once, without the chatter of a board's.
void add_bounce_option(CLI::App &app, std::optional<Keypad::Bounce> &bounce);

// --cpu arm|native: the board image on the ARM7TDMI core (the default) or the
// host build of the firmware (quick runs); --elf FILE: the board image
// (default: build/board/kuvo.elf, or $KUVO_BOARD_ELF).
void add_cpu_options(CLI::App &app, std::string &cpu_kind, std::string &elf);

// --vcd FILE: a pin trace (and its GTKWave save file beside it), of the groups
// of signals --vcd-signals names (default all).
void add_trace_options(CLI::App &app, std::string &vcd, unsigned &groups);

// --kit FILE|FOLDER and --wallpaper FILE: the data the board's loader puts in
// SDRAM, by default the built (or installed) kit and wallpaper, whose paths
// the help shows.
void add_data_options(CLI::App &app, std::string &kit, std::string &wallpaper);

// What a snapshot names its board image by: the ELF file's bytes (FNV-1a).
uint64_t image_hash_of(const std::filesystem::path &elf);

}  // namespace vboard::apps
