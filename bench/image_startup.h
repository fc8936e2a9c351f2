// What the image's start-up does that a harness calling its functions
// directly must do itself.
#pragma once

#include "machine/bus.h"
#include "cpu/arm_cpu.h"
#include "cpu/boot_rom.h"
#include "board/elf.h"

#include <optional>
#include <string>

namespace bench {

// A section that runs from the on-chip SRAM (.spcode, .spvars): where it
// runs, and where its bytes are in the loaded image.
struct SramSection {
    uint32_t start, end, load;
};
inline std::optional<SramSection> sram_section(const vboard::ElfImage &image, const std::string &name) {
    const auto start = image.symbol("_" + name + "_start"), end = image.symbol("_" + name + "_end"),
               load = image.symbol("_" + name + "_load");
    if (!start || !end || !load) return std::nullopt;
    return SramSection{*start, *end, *load};
}

// Where the bytes of the code that runs at `addr` lie once the image is loaded.
inline uint32_t loaded_at(const vboard::ElfImage &image, uint32_t addr) {
    const auto code = sram_section(image, "spcode");
    return code && addr >= code->start && addr < code->end ? code->load + (addr - code->start) : addr;
}

// Copies .spcode and .spvars into the SRAM, as kuvo_cstart does; nothing
// where the image has none.
inline void copy_sram_sections(const vboard::ElfImage &image, vboard::Bus &bus, vboard::ArmCpu &arm) {
    for (const char *name : {"spvars", "spcode"}) {
        const auto s = sram_section(image, name);
        if (!s) continue;
        for (uint32_t a = s->start; a < s->end; a += 4) bus.store(a, 4, bus.load(s->load + (a - s->start), 4));
        arm.memory_written(s->start, s->end - s->start);
    }
}

// The IRQ stack's top that the image's start-up sets (the boot ROM's where it names none).
inline uint32_t irq_stack_top(const vboard::ElfImage &image) {
    return image.symbol("_irq_stack_top").value_or(vboard::boot_rom::kIrqStack);
}

}  // namespace bench
