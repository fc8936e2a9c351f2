// What the image's start-up does that a harness calling its functions
// directly must do itself.
#pragma once

#include "machine/bus.h"
#include "cpu/arm_cpu.h"
#include "board/elf.h"

#include <optional>

namespace bench {

// The code that runs from the on-chip SRAM (.spcode): where it runs, and
// where its bytes are in the loaded image.
struct SramCode {
    uint32_t start, end, load;
};
inline std::optional<SramCode> sram_code(const vboard::ElfImage &image) {
    const auto start = image.symbol("_spcode_start"), end = image.symbol("_spcode_end"),
               load = image.symbol("_spcode_load");
    if (!start || !end || !load) return std::nullopt;
    return SramCode{*start, *end, *load};
}

// Where the bytes of the code that runs at `addr` lie once the image is loaded.
inline uint32_t loaded_at(const vboard::ElfImage &image, uint32_t addr) {
    const auto code = sram_code(image);
    return code && addr >= code->start && addr < code->end ? code->load + (addr - code->start) : addr;
}

// Copies .spcode into the SRAM, as kuvo_cstart does; nothing where the image has none.
inline void copy_sram_code(const vboard::ElfImage &image, vboard::Bus &bus, vboard::ArmCpu &arm) {
    const auto code = sram_code(image);
    if (!code) return;
    for (uint32_t a = code->start; a < code->end; a += 4) bus.store(a, 4, bus.load(code->load + (a - code->start), 4));
    arm.memory_written(code->start, code->end - code->start);
}

}  // namespace bench
