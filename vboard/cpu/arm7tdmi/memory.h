// The core's memory map and bus timing.
//
// Fast regions are blocks of host memory the core reads and writes directly
// (the board's SDRAM, on-chip SRAM and ROM); everything else goes to the
// SystemBus, which decodes devices and faults. Each fast region keeps a flag
// byte per 4 KB page that diverts an access to the slow path: a page holding
// predecoded code (a write must invalidate it), a page under a watchpoint,
// read-only memory, and a trapped region (memory not brought up yet). The
// fast path costs one flag load when no flag is set.
//
// Timing is given per 1 MB of address space (machine/bus_timing.h); see
// cycles.h for what the core counts.
#pragma once

#include "cpu/arm7tdmi/insn.h"
#include "cpu/arm7tdmi/state.h"
#include "machine/bus_timing.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace vboard::arm7tdmi {

// Access widths as indices of the cost tables (AccessCost).
enum Width : unsigned { kByte = 0, kHalf = 1, kWord = 2 };
constexpr unsigned width_of(unsigned size) { return size == 4 ? kWord : size == 2 ? kHalf : kByte; }

// What lies outside the fast regions, as the core sees it.
class SystemBus {
public:
    // An access no fast region serves, starting at the core's current cycle
    // (Core::cycles()). `fault` set: a bus fault, taken as a data abort.
    virtual uint32_t read(uint32_t addr, unsigned size, bool &fault) = 0;
    virtual void write(uint32_t addr, unsigned size, uint32_t value, bool &fault) = 0;
    // An access to a trapped fast region (Core::trap); it goes ahead afterwards.
    virtual void trapped(uint32_t addr, bool is_write) = 0;
    // An access to a page marked unwritten (Core::set_page_unwritten), before
    // it is made; true when the page holds nothing unwritten any more (the
    // mark is dropped).
    virtual bool unwritten_access(uint32_t, unsigned, bool) { return true; }
    // A write into a page the core has run code from, as it is made.
    virtual void code_written(uint32_t, unsigned) {}
    // The core is about to run the instruction at an address for the first
    // time (since its page was last written).
    virtual void first_run(uint32_t) {}
    // IRQ entry: the address the core goes on at after the fetch from 0x18
    // (0x18 itself, or the target of a branch an interrupt controller puts on
    // the bus there).
    virtual uint32_t irq_vector() { return 0x18; }
    // An exception is entered; `at` is the instruction that raised it (SWI,
    // undefined, aborts) or the next one to run (IRQ, FIQ).
    virtual void exception_entered(Exception, uint32_t) {}
    // A return from an exception (CPSR restored from the SPSR with the PC).
    virtual void exception_returned() {}

protected:
    ~SystemBus() = default;
};

// A bus with nothing on it: every access outside the fast regions faults.
class EmptyBus final : public SystemBus {
public:
    uint32_t read(uint32_t, unsigned, bool &fault) override {
        fault = true;
        return 0;
    }
    void write(uint32_t, unsigned, uint32_t, bool &fault) override { fault = true; }
    void trapped(uint32_t, bool) override {}
};

enum class WatchKind : uint8_t { Write = 1, Read = 2, Access = 3 };

struct Watchpoint {
    uint32_t addr;
    uint32_t size;
    WatchKind kind;
};

// A block of host memory mapped into the core, with its page flags and the
// predecoded code of its pages.
struct Region {
    enum PageFlag : uint8_t {
        kCode = 1,        // predecoded entries exist for this page
        kWatchRead = 2,
        kWatchWrite = 4,
        kReadOnly = 8,
        kTrap = 16,
        kUnwritten = 32,  // bytes nothing has written since power-on (Core::set_page_unwritten)
    };
    static constexpr uint8_t kReadSlow = kWatchRead | kTrap | kUnwritten;
    static constexpr uint8_t kWriteSlow = kCode | kWatchWrite | kReadOnly | kTrap | kUnwritten;

    uint32_t base = 0;
    uint32_t size = 0;  // 0: an unused slot
    uint8_t *host = nullptr;
    bool writable = false;
    bool trapped = false;
    std::vector<uint8_t> flags;  // per page
    std::vector<std::unique_ptr<ArmPage>> arm;
    std::vector<std::unique_ptr<ThumbPage>> thumb;

    bool contains(uint32_t addr) const { return addr - base < size; }
    void recompute_flags(std::span<const Watchpoint> watchpoints);
};

}  // namespace vboard::arm7tdmi
