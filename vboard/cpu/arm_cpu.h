// The CPU that runs the board image (kuvo.elf) on the Unicorn engine.
//
// Memory: the bus's own SDRAM, on-chip SRAM and ROM buffers are the core's
// memory, so the devices (LCD fetch, bridge DMA) and the core share it. The
// device space 0x01c00000..0x0bffffff goes to the bus, every access there
// first bringing virtual time up to date; the rest of the address space is
// nothing: an access there, like one to a device window nobody decodes, is a
// bus fault. ROM ignores writes. The boot ROM (boot_rom.h) sits at 0.
//
// Time: 1.5 mclk cycles per instruction executed (an average for ARM7TDMI
// code: 1 cycle for data processing, 2 to 3 for loads, stores and taken
// branches, more for multiplies and block transfers; no memory wait states
// modelled), counted per translation block, plus kDeviceWaitCycles for every
// access to the device space (the bridge to the peripherals). Due events of
// the clock run at block boundaries and before each device access.
//
// Exceptions: IRQ, FIQ, data and prefetch abort, undefined instruction and
// SWI are entered by this class between translation blocks (Unicorn enters
// none of them itself): CPSR (which swaps the banked SP, LR and SPSR), then
// SPSR, LR and PC. In vectored mode the IRQ goes to the winner's vector
// (boot_rom::source_vector) as the interrupt controller substitutes it, else
// to 0x18. Reset puts the core in supervisor mode with IRQ and FIQ disabled at
// the ROM's reset vector.
//
// Like the native CPU, a poll (wait.h) skips straight to the next event; IDLE
// in CLKCON stops the core until an interrupt request.
// A watchdog reset is a board reset: devices, the image reloaded, the core
// back at the ROM's reset vector.
//
// Fidelity gaps (of the engine or of this model):
// - the PC the bus is given for a device access (a refused access names it)
//   is the start of the translation block holding the access: the engine
//   brings its PC up to date only between blocks;
// - a bus fault in the device space is taken at the end of the translation
//   block holding the access (the engine cannot stop inside a block without
//   losing the core's state); the access itself reads 0 or writes nothing,
//   and LR_abt - 8 is the first instruction not yet executed;
// - an unaligned LDR does not rotate as on the ARM7TDMI, unaligned LDM/STM do
//   not fault; coprocessor 15 answers as on the TI925T (the ARM7TDMI has none);
// - a write to ROM reaches the ROM's buffer for the rest of its translation
//   block before it is put back (and logged);
// - Thumb code is counted as if its instructions were 4 bytes long (half its
//   instructions); the firmware is ARM code.
#pragma once

#include "clock.h"
#include "cpu/cpu.h"
#include "cpu/wait.h"
#include "elf.h"

#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct uc_struct;

namespace vboard {

class Board;
class Bus;
class Intc;
class Log;

class ArmCpu final : public Cpu {
public:
    static constexpr uint32_t kHalfCyclesPerInstruction = 3;  // 1.5 cycles
    static constexpr uint32_t kDeviceWaitCycles = 2;

    // The core starts from reset with an empty SDRAM image.
    explicit ArmCpu(Board &board);
    ~ArmCpu() override;
    ArmCpu(const ArmCpu &) = delete;
    ArmCpu &operator=(const ArmCpu &) = delete;

    // Puts the image's loadable segments at their load addresses (SDRAM or
    // SRAM; a section linked to run elsewhere, such as .spdata, is copied there
    // by the image's own start-up code), builds the boot ROM to enter the
    // image's entry and resets the core. Throws ElfError, writing nothing, when
    // a segment does not fit the board's RAM.
    void load(const ElfImage &image);

    // Cpu. run() also returns (Stop::Returned) when the core reaches
    // boot_rom::kReturnTrap. reset(): the board's devices, the image reloaded,
    // the core in supervisor mode with IRQ and FIQ disabled at the ROM's
    // reset vector.
    std::string_view name() const override { return "arm"; }
    Outcome run(Picos deadline = UINT64_MAX) override;
    void request_stop() override;
    void reset() override;
    Stats stats() const override;

    // Registers of the current mode: r0..r15 (r15 = the next instruction).
    uint32_t reg(unsigned n);
    void set_reg(unsigned n, uint32_t value);
    uint32_t pc() { return reg(15); }
    uint32_t cpsr();
    void set_cpsr(uint32_t value);  // switches the banked registers with the mode
    uint32_t spsr();
    void set_spsr(uint32_t value);

    uint64_t instructions() const { return instructions_; }
    // Core cycles spent: instructions and device wait states.
    uint64_t cycles() const { return total_half_cycles_ / 2; }
    uint64_t irqs_taken() const { return irqs_taken_; }
    uint64_t resets() const { return resets_; }

private:
    friend struct EngineHooks;
    struct Engine;
    struct RomPatch {
        uint32_t addr;
        std::array<uint8_t, 4> bytes;
        unsigned size;
    };

    void open_engine();
    void restart_engine();
    void write_image();
    void reset_core();

    // Engine callbacks.
    void on_block(uint64_t address, uint32_t size);
    uint32_t device_read(uint32_t addr, unsigned size);
    void device_write(uint32_t addr, unsigned size, uint32_t value);
    uint32_t nothing_read(uint32_t addr, unsigned size);
    void nothing_write(uint32_t addr, unsigned size);
    void on_rom_write(uint32_t addr, unsigned size);
    void on_interrupt(uint32_t intno);
    void bus_fault();

    void sync_time(uint32_t extra_cycles);
    void set_budget();
    void attention() { budget_ = 0; }
    bool flagged() const;  // something for the run loop to handle
    bool stop_due() const;
    bool interrupt_due();
    void take_exceptions();
    void enter(uint32_t mode, uint32_t vector, uint32_t lr, bool mask_fiq);
    void wait_for_interrupt();
    void skip_to_next_event(uint32_t addr);
    void restore_rom();
    std::optional<Outcome> finished();

    Board &board_;
    Clock &clock_;
    Bus &bus_;
    Intc &intc_;
    Log &log_;
    std::unique_ptr<Engine> engine_;
    std::vector<ElfSegment> image_;
    uint32_t entry_ = 0x0c100000;

    Picos deadline_ = UINT64_MAX;
    // Virtual time is base_time_ plus half_cycles_ not yet brought into the clock.
    Picos base_time_ = 0;
    uint64_t half_cycles_ = 0;
    uint64_t time_budget_ = 0;  // half_cycles_ at the next event or the deadline
    uint64_t budget_ = 0;       // half_cycles_ at which a block boundary must look around
    bool watching_ = false;     // an interrupt line is active: look at every boundary
    uint64_t total_half_cycles_ = 0;
    uint64_t instructions_ = 0;

    bool stop_requested_ = false;
    bool data_abort_ = false;
    std::optional<uint32_t> interrupt_;  // engine exception number (SWI)
    std::optional<Outcome> hang_;
    std::exception_ptr error_;  // thrown inside a callback, rethrown by run()
    std::vector<RomPatch> rom_patches_;

    uint64_t irqs_taken_ = 0;
    uint64_t resets_ = 0;

    PollDetector poll_;
};

}  // namespace vboard
