// What runs the firmware on the board: the native CPU (the host build of the
// firmware) or the ARM core (the board image).
//
// The board holds the bus, the clock and the devices and knows nothing of the
// CPU. A CPU drives the board and polls the lines the chip gives the core: the
// interrupt controller's nIRQ and nFIQ, CLKCON's IDLE (SysCtl::idle) and the
// watchdog's chip reset (Watchdog::reset_requested), after every device
// access and every clock event.
#pragma once

#include "machine/clock.h"
#include "cpu/outcome.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vboard {

// An exception the firmware ran into rather than asked for: an abort or an
// undefined instruction, with the state of the code that raised it.
struct Fault {
    std::string exception;  // "data abort", "prefetch abort", "undefined instruction"
    Picos time = 0;
    uint32_t pc = 0;                  // the instruction that raised it
    std::optional<uint32_t> address;  // the data address of a data abort
    bool write = false;               // ... and whether it was a write
    uint32_t cpsr = 0;                // of that code: its mode
    std::array<uint32_t, 15> regs{};  // r0..r14 of that mode
};

// The processor mode of a CPSR in words: "supervisor", "IRQ", ...
inline std::string mode_name(uint32_t cpsr) {
    switch (cpsr & 0x1f) {
        case 0x10: return "user";
        case 0x11: return "FIQ";
        case 0x12: return "IRQ";
        case 0x13: return "supervisor";
        case 0x17: return "abort";
        case 0x1b: return "undefined";
        case 0x1f: return "system";
    }
    return "mode " + std::to_string(cpsr & 0x1f);
}

class Cpu {
public:
    struct Stats {
        uint64_t instructions = 0;  // executed (0 where the CPU cannot count them)
        uint64_t cycles = 0;        // core cycles spent, waits included
        uint64_t irqs = 0;          // IRQ entries that reached a handler
        uint64_t resets = 0;        // chip resets by the watchdog
    };

    virtual ~Cpu() = default;

    // "native" or "arm".
    virtual std::string_view name() const = 0;

    // Runs the firmware from where it stopped until virtual time reaches
    // `deadline` (Stop::Deadline), request_stop() (Stop::Requested), the
    // watchdog's chip reset (Stop::Reset: the board and the firmware are back
    // at power-on, and the next run starts the firmware afresh), the firmware
    // returning from its entry (Stop::Returned), or the firmware found waiting
    // for ever (Stop::Hang). Virtual time stands still between two runs.
    virtual Outcome run(Picos deadline) = 0;

    // Asked from inside run() (a clock event, a device, a script callback):
    // run() returns at the next point where the CPU can stop.
    virtual void request_stop() = 0;

    // Power-on reset: the board's devices and clock queue, the firmware's
    // memory as loaded, the core at its entry. The data regions placed by the
    // board's loader (sounds, wallpaper) stay.
    virtual void reset() = 0;

    virtual Stats stats() const = 0;

    // The last Fault of the run (the board image; the host build has none).
    virtual std::optional<Fault> last_fault() const { return std::nullopt; }
    // The instruction the CPU stands at, where a hang waits (the board image).
    virtual std::optional<uint32_t> current_pc() const { return std::nullopt; }
};

}  // namespace vboard
