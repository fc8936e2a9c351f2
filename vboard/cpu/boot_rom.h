// The board's boot ROM at address 0, as the ArmCpu runs it.
//
// Reset sets the PLL and brings the memory controller up for the S3CEV40's
// memories at 64 MHz (kBootSetup), sets a stack for every mode and enters the
// image in supervisor mode with IRQ and FIQ disabled. Every exception vector and every per-source
// vector of the interrupt controller's vectored mode jumps through its pISR_*
// word of the RAM vector table at 0x0c7fff00 without touching a register, so
// the firmware's handlers save what they use and return as from the exception
// itself. The IRQ vector at 0x18 serves both modes: with vectored mode on, the
// core only gets there when no source won the arbitration (a request that
// vanished before the entry), and it returns at once (subs pc, lr, #4, the
// chip's vectored-mode workaround); in non-vectored mode it dispatches through
// pISR_IRQ.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace vboard::boot_rom {

inline constexpr uint32_t kResetVector = 0x00;
inline constexpr uint32_t kUndefVector = 0x04;
inline constexpr uint32_t kSwiVector = 0x08;
inline constexpr uint32_t kPabortVector = 0x0c;
inline constexpr uint32_t kDabortVector = 0x10;
inline constexpr uint32_t kIrqVector = 0x18;
inline constexpr uint32_t kFiqVector = 0x1c;
// An undefined instruction that the CPU model takes as "returned to the host":
// point LR at it to run one function of the image.
inline constexpr uint32_t kReturnTrap = 0xfc;

// The RAM vector table the firmware fills (pISR_RESET at +0).
inline constexpr uint32_t kPisrTable = 0x0c7fff00;
// pISR word of interrupt source `bit` (ADC, bit 0, at +0x20 ... EINT0, bit 25, at +0x84).
constexpr uint32_t pisr_word(int bit) { return kPisrTable + 0x20 + 4 * static_cast<uint32_t>(bit); }

// Where the interrupt controller sends the core in vectored mode for source
// `bit`: 0x20 + 0x20 x group + 4 x slot, groups A (EINT0..TICK), B (ZDMA0..UERR),
// C (TIMER0..TIMER5), D (URXD0..UTXD1), then RTC alone (0xa0) and ADC (0xc0).
constexpr uint32_t source_vector(int bit) {
    if (bit == 0) return 0xc0;
    if (bit == 1) return 0xa0;
    const auto from_top = static_cast<uint32_t>(25 - bit);
    return 0x20 + 0x20 * (from_top / 6) + 4 * (from_top % 6);
}

// What reset writes before anything else, in this order: the PLL and the
// memory controller as the S3CEV40's boot code sets them
// (firmware/board/boot_setup.def, the table the JTAG load script uses too).
struct SetupWrite {
    const char *name;
    uint32_t address;
    uint32_t value;
};
inline constexpr std::array kBootSetup = {
#define BOOT_SETUP(name, address, value, what) SetupWrite{#name, address, value},
#include "../../firmware/board/boot_setup.def"
#undef BOOT_SETUP
};

// Stack tops the reset code gives each mode, below the RAM vector table.
inline constexpr uint32_t kIrqStack = 0x0c7ff000;
inline constexpr uint32_t kFiqStack = 0x0c7fe000;
inline constexpr uint32_t kAbortStack = 0x0c7fd000;
inline constexpr uint32_t kUndefStack = 0x0c7fc000;
inline constexpr uint32_t kSvcStack = 0x0c7fb000;
inline constexpr uint32_t kSystemStack = 0x0c7fa000;

// The ROM's words from address 0; reset ends with a jump to `entry` (bx, so a
// Thumb entry works too).
std::vector<uint32_t> build(uint32_t entry);

}  // namespace vboard::boot_rom
