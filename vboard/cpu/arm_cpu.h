// The CPU that runs the board image (kuvo.elf): the board's ARM7TDMI core
// (cpu/arm7tdmi) on the board's bus and clock.
//
// Memory: the bus's SDRAM, on-chip SRAM and ROM are the core's fast memory,
// shared with the devices that read or write memory (LCD fetch, bridge DMA).
// Every other access goes to the bus at the exact cycle it happens, the clock
// first brought up to that cycle; an access to nothing, like one to a device
// window nobody decodes, is a bus fault: a data abort after the instruction
// that made it. ROM ignores writes (logged). The boot ROM (boot_rom.h) is at 0.
//
// Time: the core's cycles (cycles.h) at mclk, with the wait states and bus
// widths the memory controller holds (devices/memctl.h; re-read whenever it
// is written). An SDRAM access before the memory controller has brought bank
// 6 up is a guest error, logged once with its address and PC (the boot ROM
// sets it up first). The check is the core's, on its own accesses: the native
// CPU runs no boot ROM and reaches SDRAM through host pointers, and the
// loader, the LCD fetch and DMA are not core accesses.
//
// Memory nothing wrote: a core load of SDRAM or SRAM bytes that neither the
// loader, the core, DMA nor a debugger has written since power-on reads what
// the cells came up with (Bus::power_on_memory): a guest error naming the
// address, the object it lies in and the instruction, once an instruction
// (a memcheck of the image; the host build has its sanitizers). Pages with
// such bytes are the core's slow path until they are all written. The
// loader writes only what the image's segments hold in the file: .bss and
// the stacks are the start-up code's to set.
//
// Interrupts: IRQ and FIQ are entered at the first instruction boundary at or
// after the cycle their line rose while they are unmasked; in vectored mode
// the IRQ goes on at the winner's vector (boot_rom::source_vector), where the
// interrupt controller's branch on the bus takes it.
//
// IDLE in CLKCON stops the core until an interrupt request; a poll (wait.h)
// skips to the next event; the watchdog's reset is a board reset: devices,
// the image reloaded, the core at the ROM's reset vector.
//
// Debugging: halt (from any thread), single step, breakpoints and watchpoints
// at no cost while none is set; virtual time stands still between two runs.
#pragma once

#include "machine/clock.h"
#include "cpu/arm7tdmi/core.h"
#include "cpu/cpu.h"
#include "cpu/wait.h"
#include "board/elf.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vboard {

class Board;
class Bus;
class Intc;
class Log;
class MemCtl;

class ArmCpu final : public Cpu, private arm7tdmi::SystemBus {
public:
    using WatchKind = arm7tdmi::WatchKind;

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
    // boot_rom::kReturnTrap, and stops for the debugger (Stop::Halted,
    // Breakpoint, Watchpoint). reset(): the board's devices, the image
    // reloaded, the core in supervisor mode with IRQ and FIQ disabled at the
    // ROM's reset vector.
    std::string_view name() const override { return "arm"; }
    Outcome run(Picos deadline = UINT64_MAX) override;
    void request_stop() override;
    void reset() override;
    Stats stats() const override;
    std::optional<Fault> last_fault() const override { return fault_; }
    std::optional<uint32_t> current_pc() const override { return core_.pc(); }

    // The whole machine between two runs: the board (Board::state) and the
    // core, as bytes, then what `beyond` walks (a run's script and inputs,
    // Session::state). Saving throws SnapshotError when an event is pending
    // that neither owns: it could not be re-created. `foreign_events`:
    // pending events the caller leaves out knowingly (its progress display).
    // Restoring, into a machine of the same image, leaves it as it was then,
    // predecoded code dropped; debugger state stays.
    std::vector<uint8_t> save_state(size_t foreign_events = 0, const std::function<void(StateIo &)> &beyond = nullptr);
    void restore_state(std::span<const uint8_t> bytes, const std::function<void(StateIo &)> &beyond = nullptr);
    // The machine alone, whatever else is pending on the clock: for another
    // machine of the same image (a debugger's recording), where those events
    // are not. Saved into `reuse`'s room.
    std::vector<uint8_t> machine_state(std::vector<uint8_t> reuse = {});
    const ElfImage &image() const { return image_; }

    // Registers of the current mode: r0..r15 (r15 = the next instruction).
    uint32_t reg(unsigned n) const { return core_.reg(n); }
    void set_reg(unsigned n, uint32_t value) { core_.set_reg(n, value); }
    uint32_t pc() const { return core_.pc(); }
    uint32_t cpsr() const { return core_.cpsr(); }
    void set_cpsr(uint32_t value) { core_.set_cpsr(value); }  // switches the banked registers with the mode
    uint32_t spsr() const { return core_.spsr(); }             // of the current mode (CPSR in User, System)
    void set_spsr(uint32_t value) { core_.set_spsr(value); }

    uint64_t instructions() const { return core_.instructions(); }
    uint64_t cycles() const { return core_.cycles(); }  // spent by the core, waits included
    uint64_t irqs_taken() const { return irqs_taken_; }
    uint64_t resets() const { return resets_; }

    // ---- debugging
    // From any thread: run() returns Stop::Halted at the next boundary.
    void halt() { core_.halt(); }
    // run() returns Stop::Deadline ("position reached") at the first
    // instruction boundary where the core's cycles are `cycles` or more
    // (UINT64_MAX: no such stop), before the time deadline if that is later.
    void stop_at_cycles(uint64_t cycles);
    // Something from outside changed what the firmware may be polling for
    // between two runs: a poll's wait that a deadline cut short ends.
    void end_poll_wait() { skip_left_ = false; }
    // One instruction, or the entry of a pending interrupt: Stop::Stepped
    // (Stop::Watchpoint if the instruction hit one). A breakpoint at the
    // instruction does not stop it. In IDLE, waits for the interrupt first.
    Outcome step();
    // run() stops before the instruction at `addr` (Stop::Breakpoint); a run
    // that starts there runs it.
    void add_breakpoint(uint32_t addr);
    void remove_breakpoint(uint32_t addr);
    // run() stops after an instruction that accessed [addr, addr + size) in
    // a way of `kind` (Stop::Watchpoint).
    void add_watchpoint(uint32_t addr, uint32_t size, WatchKind kind);
    void remove_watchpoint(uint32_t addr, uint32_t size, WatchKind kind);
    // The chip's reset line, as a debugger pulls it: the devices
    // (Board::reset_chip) and the core as reset() leaves them, the image
    // reloaded, while the clock's other events go on.
    void reset_chip();
    // Memory written by another than the core (a debugger through the bus):
    // instructions predecoded from it are dropped.
    void memory_written(uint32_t addr, uint32_t size) { core_.memory_written(addr, size); }

    // Profiling: the core's instructions go through `observer` (nullptr: none).
    void set_observer(arm7tdmi::Observer *observer) { core_.set_observer(observer); }
    const arm7tdmi::Core &core() const { return core_; }

    // Trace hook: called for every device access of the core, after it
    // (not for accesses that faulted).
    using AccessHook = std::function<void(uint32_t addr, bool is_write, uint32_t value)>;
    void set_access_hook(AccessHook hook) { access_hook_ = std::move(hook); }

private:
    // arm7tdmi::SystemBus: the device space and nothing.
    uint32_t read(uint32_t addr, unsigned size, bool &fault) override;
    void write(uint32_t addr, unsigned size, uint32_t value, bool &fault) override;
    void trapped(uint32_t addr, bool is_write) override;
    bool unwritten_access(uint32_t addr, unsigned size, bool is_write) override;
    void code_written(uint32_t addr, unsigned size) override;
    // The current mode's stack pointer inside the stack the image gives the
    // mode; a guest error, once a mode, when it has left it.
    void check_stack();
    bool in_code(uint32_t addr) const;
    void first_run(uint32_t addr) override;
    uint32_t irq_vector() override;
    void exception_entered(arm7tdmi::Exception e, uint32_t at) override;
    void exception_returned() override;

    Outcome go(Picos deadline, bool single);
    std::optional<Outcome> finished();
    Outcome finish(Outcome outcome);
    void wait_in_idle();
    void skip_to_next_event(uint32_t addr);
    // The poll's wait to the next event (of the machine, while the clock's
    // outside events are watched), the core's time then based on `from`:
    // the cycle it began at.
    void skip(uint32_t addr, uint64_t from);
    void write_image();
    void reset_core();
    void mark_unwritten_pages();
    void retime();
    void state(StateIo &io);

    // Virtual time of the core: base_time_ at base_cycles_, then cycles at base_mclk_.
    void rebase();
    Picos time_at(uint64_t cycles) const;
    uint64_t cycle_at(Picos t) const;
    // The clock up to the core's time (due events run), never past the deadline.
    void catch_up();
    // After a device access or the clock's events: the lines to the core, the
    // memory controller, the next event.
    void look_around();

    Board &board_;
    Clock &clock_;
    Bus &bus_;
    Intc &intc_;
    MemCtl &memctl_;
    Log &log_;
    arm7tdmi::Core core_;
    ElfImage image_;
    uint32_t entry_ = 0x0c100000;

    Picos deadline_ = UINT64_MAX;
    Picos base_time_ = 0;
    uint64_t base_cycles_ = 0;
    CycleTime base_mclk_;
    Picos limit_time_ = 0;       // what the core's limit stands for

    uint64_t cycle_stop_ = UINT64_MAX;
    // A poll's wait that the deadline ended before the next event, while
    // the clock's outside events are watched (a debugger records the run):
    // the next run goes on waiting before the core executes, as if there had
    // been no deadline, so that the run does not depend on how it is cut.
    bool skip_left_ = false;
    uint64_t skip_cycles_ = 0;
    uint32_t skip_addr_ = 0;

    bool stop_requested_ = false;
    std::optional<Outcome> hang_;
    uint64_t memctl_generation_ = 0;
    bool sdram_reported_ = false;
    std::set<uint32_t> unwritten_reported_;  // instructions whose load of unwritten memory is logged
    std::optional<Fault> fault_;
    struct Stack {
        uint32_t mode;      // CPSR mode bits
        uint32_t low, top;  // the stack pointer's room: [low, top]
    };
    std::vector<Stack> stacks_;         // from the image's symbols (kuvo.ld)
    std::vector<ElfSection> code_;      // the image's sections of instructions
    uint32_t stack_reported_ = 0;       // modes whose stack has been reported, a bit each (mode & 0xf)
    std::optional<std::pair<uint32_t, bool>> bus_fault_;  // the address and direction of the last access to nothing
    std::set<uint32_t> breakpoints_;  // the debugger's (the return trap is the CPU's own)

    uint64_t irqs_taken_ = 0;
    uint64_t resets_ = 0;
    PollDetector poll_;
    AccessHook access_hook_;
};

}  // namespace vboard
