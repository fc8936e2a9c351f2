// What the GDB server needs of the core it debugs: registers, memory, break-
// and watchpoints, and execution in steps or slices of virtual time. The
// server calls it from one thread, between slices: the target is halted at an
// instruction boundary whenever it is not inside step() or run_slice().
#pragma once

#include "machine/clock.h"

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

namespace vboard::gdb {

// Register numbers as the target description gives them.
inline constexpr int kRegisterCount = 17;  // r0..r15, then cpsr
inline constexpr int kPc = 15;
inline constexpr int kCpsr = 16;

enum class Watch { Write, Read, Access };

// Where and why the target stopped.
struct StopReason {
    enum class Kind {
        Halted,       // halt_soon(), or halted before the first instruction
        Interrupted,  // the debugger's interrupt (Ctrl-C), between two slices
        Breakpoint,   // at an address breakpoint, before executing it
        Watchpoint,   // a data access hit a watched range
        Stepped,      // step() executed its instruction
        Deadline,     // run_slice() reached the deadline of its caller: the run goes on later
        Ended,        // the run is over (script finished, time limit, ...): `detail` says why
        NoHistory,    // going back reached the start of the recording; `detail`: why there is none, if so
    };
    StopReason(Kind k = Kind::Halted) : kind(k) {}
    static StopReason ended(std::string why) {
        StopReason r(Kind::Ended);
        r.detail = std::move(why);
        return r;
    }
    static StopReason no_history(std::string why = {}) {
        StopReason r(Kind::NoHistory);
        r.detail = std::move(why);
        return r;
    }
    static StopReason watchpoint(Watch watch, uint32_t data_address) {
        StopReason r(Kind::Watchpoint);
        r.watch = watch;
        r.data_address = data_address;
        return r;
    }

    Kind kind;
    Watch watch = Watch::Write;
    uint32_t data_address = 0;  // Watchpoint: the address accessed
    std::string detail;         // Ended: why
};

// An access to an address with nothing behind it, or refused.
class MemoryError : public std::runtime_error {
public:
    MemoryError(uint32_t address, const std::string &what) : std::runtime_error(what), address(address) {}
    uint32_t address;
};

// A change the target does not take now (a register written while it shows
// the recorded past).
class Refused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class DebugTarget {
public:
    virtual ~DebugTarget() = default;

    virtual uint32_t reg(int n) = 0;                  // 0..kRegisterCount-1
    virtual void set_reg(int n, uint32_t value) = 0;  // may throw Refused
    // Byte-exact copies; throw MemoryError at the first address that fails
    // (after reading or writing what came before it).
    virtual void read_memory(uint32_t address, std::span<uint8_t> out) = 0;
    virtual void write_memory(uint32_t address, std::span<const uint8_t> bytes) = 0;

    // false: refused (no such resource).
    virtual bool add_breakpoint(uint32_t address) = 0;
    virtual void remove_breakpoint(uint32_t address) = 0;
    virtual bool add_watchpoint(Watch kind, uint32_t address, uint32_t length) = 0;
    virtual void remove_watchpoint(Watch kind, uint32_t address, uint32_t length) = 0;

    // Executes one instruction (a breakpoint at the current PC does not stop it).
    virtual StopReason step() = 0;
    // Runs for up to `slice` of virtual time; nullopt when the slice ended
    // with nothing to report. A breakpoint at the PC it starts from does not
    // stop it.
    virtual std::optional<StopReason> run_slice(Picos slice) = 0;
    // Ends the current run_slice() at the next instruction boundary with Halted.
    // Called from inside the run (a device event, a scenario check).
    virtual void halt_soon() = 0;

    // Running backwards: one instruction, or to the latest break- or
    // watchpoint hit before now; NoHistory where the recording starts (or
    // there is none: its detail says why).
    virtual StopReason reverse_step() { return StopReason::no_history("this target does not run backwards"); }
    virtual StopReason reverse_continue() { return reverse_step(); }
    // A debugger came (true) or went.
    virtual void debugger_attached(bool) {}
};

}  // namespace vboard::gdb
