// An ARM7TDMI core (ARMv4T: the ARM and Thumb instruction sets), predecoded
// and cycle-counted, independent of any board.
//
// Dispatch: each instruction is decoded once into the Insn of its address
// (insn.h) and the run loop calls the handlers one after the other, checking
// a single cycle limit between them. The limit is the only thing the loop
// looks at: everything that needs the caller (a device changed an interrupt
// line, the state switched between ARM and Thumb, a breakpoint, a halt from
// another thread) sets it to 0, and the loop's caller sorts out why.
//
// Memory: fast regions are read and written in place; the rest goes to the
// SystemBus at the exact cycle of the access (cycles() is current there).
// A write to a page holding predecoded code resets the entries it covers. A
// write that modifies one of the two instructions after the one executing is
// seen at once (the ARM7TDMI would run the copies already in its pipeline).
//
// Exceptions are entered between instructions with the ARM7TDMI's link
// values; a data abort is taken after the instruction that faulted, which
// has updated its base register (the ARM7TDMI's base-updated abort model).
// Coprocessor instructions and the encodings of later architectures are
// undefined instructions: the ARM7TDMI has no coprocessor on this chip.
//
// Cycles: see cycles.h.
#pragma once

#include "cpu/arm7tdmi/insn.h"
#include "cpu/arm7tdmi/memory.h"
#include "cpu/arm7tdmi/state.h"
#include "machine/snapshot.h"

#include <atomic>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

namespace vboard::arm7tdmi {

// Why run() or step() returned.
enum class Exit : uint8_t {
    Limit,       // cycles() reached the limit
    Requested,   // request_exit() from a SystemBus callback
    Halted,      // halt()
    Breakpoint,  // the next instruction is at a breakpoint (breakpoint_hit())
    Watchpoint,  // an access hit a watchpoint (watch_hit()); the instruction completed
    Stepped,     // step() ran one instruction or entered an exception
};

// Sees every instruction the core runs, for a profile: run() takes a slower
// loop while one is set, and none costs nothing.
class Observer {
public:
    // Before the instruction at `pc` runs (`executed`: its condition passed),
    // with the core's counters as the instructions before it left them.
    virtual void instruction(uint32_t pc, const Insn &insn, bool executed, uint64_t instructions, uint64_t cycles,
                             uint64_t waits) = 0;
    // An exception is being entered (before its entry's cycles); `at` as
    // SystemBus::exception_entered gives it.
    virtual void exception(Exception e, uint32_t at) = 0;

protected:
    ~Observer() = default;
};

struct WatchHit {
    WatchKind kind;  // the access: Read or Write
    uint32_t addr;
    uint32_t pc;     // the instruction that made it
};

class Core {
public:
    static constexpr size_t kMaxRegions = 4;
    // The longest the run loop goes without looking for a halt from another thread.
    static constexpr uint64_t kHaltLatency = 1u << 20;

    explicit Core(SystemBus &system);
    ~Core();
    Core(const Core &) = delete;
    Core &operator=(const Core &) = delete;

    // ---- memory
    // Host memory at [base, base + size), both multiples of 4 KB, read and
    // written in place (writes to read-only memory go to the SystemBus).
    void map(uint32_t base, std::span<uint8_t> bytes, bool writable);
    // Takes effect at the next instruction boundary; predecoded code is dropped.
    void set_timing(const BusTiming &timing);
    const BusTiming &timing() const { return timing_; }
    // While on, every access to the fast region at `base` is first reported
    // through SystemBus::trapped.
    void trap(uint32_t base, bool on);
    // Marks the page of fast memory holding addr as holding (or not) bytes
    // nothing has written: accesses there go through
    // SystemBus::unwritten_access until it says the page is all written.
    void set_page_unwritten(uint32_t addr, bool on);
    // Drops every predecoded instruction (memory was changed behind the core's back).
    void forget_code();
    // Memory at [addr, addr + size) was written by someone else (a loader, a
    // debugger): its predecoded instructions are dropped.
    void memory_written(uint32_t addr, uint32_t size);

    // Registers of every mode, counts and the interrupt lines (StateIo);
    // restoring drops every predecoded instruction.
    void state(StateIo &io);

    // ---- running
    // The reset exception: Supervisor mode, IRQ and FIQ disabled, ARM, PC 0.
    void reset();
    // Runs until cycles() reaches `limit` or another Exit; an interrupt whose
    // line is active and not masked is entered at the first boundary.
    Exit run(uint64_t limit);
    // The next run() goes past a breakpoint at the current instruction (the
    // debugger's resume from where it stopped).
    void pass_breakpoint() { pass_at_ = reg(15); }
    // Enters a pending interrupt, or runs one instruction (a breakpoint there
    // does not stop it).
    Exit step();
    // From SystemBus callbacks during run(): a new cycle limit, or an exit.
    void set_limit(uint64_t limit);
    void request_exit();
    // From any thread: run() returns Exit::Halted at the next boundary.
    void halt();
    // The nIRQ and nFIQ inputs (true = requesting).
    void set_interrupt_lines(bool irq, bool fiq) {
        irq_line_ = irq;
        fiq_line_ = fiq;
        if (interrupt_takeable()) exit_loop();
    }

    // ---- registers of the current mode; r15 is the next instruction's address
    uint32_t reg(unsigned n) const;
    void set_reg(unsigned n, uint32_t value);
    uint32_t cpsr() const { return s_.cpsr(); }
    void set_cpsr(uint32_t value);
    uint32_t spsr() const { return s_.spsr(); }
    void set_spsr(uint32_t value) { s_.set_spsr(value); }
    bool thumb() const { return s_.thumb(); }
    uint32_t pc() const { return reg(15); }

    uint64_t cycles() const { return cycles_; }
    uint64_t instructions() const { return instructions_; }
    // Of cycles(): the wait states of accesses counted as they run (the cost
    // of each access beyond its one cycle); the fetches a predecoded entry
    // costs are not among them (an Observer compares the entry with one
    // decoded for memory without wait states, decoded()).
    uint64_t wait_cycles() const { return waits_; }
    // The entry of the instruction at `addr` as this core decodes it now
    // (no breakpoint), without keeping it.
    Insn decoded(uint32_t addr, bool thumb) const;
    // Takes effect at the next run(); nullptr: none.
    void set_observer(Observer *observer) {
        observer_ = observer;
        exit_loop();
    }

    // ---- debugging
    void add_breakpoint(uint32_t addr);
    void remove_breakpoint(uint32_t addr);
    void add_watchpoint(const Watchpoint &w);
    void remove_watchpoint(const Watchpoint &w);
    uint32_t breakpoint_hit() const { return breakpoint_hit_; }
    const WatchHit &watch_hit() const { return watch_hit_; }

private:
    friend struct Isa;
    friend struct ArmIsa;
    friend struct ThumbIsa;
    friend struct CoreEntries;

    struct FastRegion {
        uint32_t base = 0, size = 0;
        uint8_t *host = nullptr;
        uint8_t *flags = nullptr;
        const RegionTiming *timing = nullptr;  // when the same all over the region
    };
    enum Pending : uint32_t { kRequested = 1, kBreakpoint = 2, kWatch = 4 };

    // ---- the run loop
    template <bool Observed>
    void run_arm();
    template <bool Observed>
    void run_thumb();
    std::optional<Exit> service();
    bool take_interrupt();
    void execute_detached();
    void exit_loop() {
        exit_requested_ = true;
        limit_.store(0, std::memory_order_relaxed);
    }
    void arm_limit();
    bool interrupt_takeable() const {
        return (fiq_line_ && (s_.control & psr::kFiqOff) == 0) || (irq_line_ && (s_.control & psr::kIrqOff) == 0);
    }

    // ---- entries
    const Insn *arm_entry(uint32_t addr);
    const Insn *thumb_entry(uint32_t addr);
    template <class Page>
    const Insn *entry(uint32_t addr, std::vector<std::unique_ptr<Page>> Region::*pages, Handler decode,
                      Handler next_page, uint32_t &cache_base, Page *&cache);
    Region *code_region(uint32_t addr, uint32_t &page);
    void invalidate(Region &r, uint32_t offset, unsigned size);
    bool is_breakpoint(uint32_t addr) const;
    void decode_arm_at(Insn &i, uint32_t addr, bool breakpoints) const;
    void decode_thumb_at(Insn &i, uint32_t addr, bool breakpoints) const;
    uint32_t fetch(uint32_t addr, unsigned size) const;

    // ---- used by the instruction handlers
    bool condition(unsigned cond) const { return ((kConditions[cond] >> (s_.flags >> 28)) & 1) != 0; }
    uint32_t carry() const { return (s_.flags >> 29) & 1; }
    uint32_t executing_arm() const { return s_.r[15] - 8; }
    uint32_t executing_thumb() const { return s_.r[15] - 4; }
    uint32_t executing() const { return s_.r[15] - (s_.thumb() ? 4 : 8); }
    const Insn *next_arm(const Insn *ip) {
        s_.r[15] += 4;
        return ip + 1;
    }
    const Insn *next_thumb(const Insn *ip) {
        s_.r[15] += 2;
        return ip + 1;
    }
    uint32_t refill(uint32_t target, bool thumb) const {
        const AccessCost &c = timing_.at(target).read;
        const unsigned w = thumb ? kHalf : kWord;
        return c.n[w] + 2u * c.s[w];
    }
    // A branch in the current state, whose refill is counted here or, with
    // jump_*, already in the entry's cycles.
    const Insn *branch_arm(uint32_t target) {
        spend(refill(target, false), 3);
        return jump_arm(target);
    }
    const Insn *jump_arm(uint32_t target);
    const Insn *branch_thumb(uint32_t target) {
        spend(refill(target, true), 3);
        return jump_thumb(target);
    }
    const Insn *jump_thumb(uint32_t target);
    // A branch that may change the state (bit 0 of `target`: Thumb).
    const Insn *branch_exchange(uint32_t target);
    // CPSR written (MSR, a return from an exception): banks, state, interrupts.
    const Insn *cpsr_written(const Insn *next, bool was_thumb);
    const Insn *exception(Exception e, uint32_t link);
    // CPSR = SPSR and a branch in the state it gives (MOVS pc, LDM ^ with the PC).
    const Insn *exception_return(uint32_t target);
    const Insn *data_abort() {
        abort_ = false;
        return exception(Exception::DataAbort, executing() + 8);
    }
    const Insn *undefined(uint32_t link) { return exception(Exception::Undefined, link); }

    template <unsigned Size>
    uint32_t load(uint32_t addr, bool seq);
    template <unsigned Size>
    void store(uint32_t addr, uint32_t value, bool seq);
    // Host memory of [addr, addr + bytes) if it lies in one page of a fast
    // region that a load (or store) may use directly; its timing in `t`.
    template <bool Load>
    uint8_t *direct(uint32_t addr, uint32_t bytes, const RegionTiming *&t) const;
    void retime_regions();
    // `cost` cycles of `accesses` memory accesses (and no internal cycle).
    void spend(uint64_t cost, uint64_t accesses) {
        cycles_ += cost;
        waits_ += cost - accesses;
    }
    void charge(const AccessCost &c, unsigned size, bool seq) {
        const unsigned w = width_of(size);
        spend(seq ? c.s[w] : c.n[w], 1);
    }
    // A flagged page of a fast region, or (io) outside every fast region.
    uint32_t load_slow(uint32_t addr, unsigned size, bool seq);
    void store_slow(uint32_t addr, unsigned size, uint32_t value, bool seq);
    uint32_t load_io(uint32_t addr, unsigned size, bool seq);
    void store_io(uint32_t addr, unsigned size, uint32_t value, bool seq);
    void watch(uint32_t addr, unsigned size, WatchKind kind);

    static const std::array<uint16_t, 16> kConditions;

    State s_;
    uint64_t cycles_ = 0;
    uint64_t instructions_ = 0;
    uint64_t waits_ = 0;
    Observer *observer_ = nullptr;
    std::atomic<uint64_t> limit_{0};
    uint64_t target_ = 0;
    uint32_t pending_ = 0;
    bool abort_ = false;
    bool irq_line_ = false, fiq_line_ = false;
    bool exit_requested_ = false;
    std::atomic<bool> halt_requested_{false};

    SystemBus &system_;
    std::array<FastRegion, kMaxRegions> fast_{};
    std::array<Region, kMaxRegions> regions_{};
    BusTiming timing_;
    bool timing_changed_ = false;

    std::vector<uint32_t> breakpoints_;
    std::vector<Watchpoint> watchpoints_;
    uint32_t breakpoint_hit_ = 0;
    std::optional<uint32_t> pass_at_;
    WatchHit watch_hit_{};

    // The page of the last branch target, per state (a base that is no page's when none).
    uint32_t arm_cache_base_ = 1, thumb_cache_base_ = 1;
    ArmPage *arm_cache_ = nullptr;
    ThumbPage *thumb_cache_ = nullptr;

    Insn prefetch_abort_{};
    Insn breakpoint_{};
    Insn resume_{};  // where a handler that leaves the loop points it
};

template <bool Load>
inline uint8_t *Core::direct(uint32_t addr, uint32_t bytes, const RegionTiming *&t) const {
    for (const FastRegion &m : fast_) {
        const uint32_t off = addr - m.base;
        if (off < m.size) {
            const uint32_t last = off + bytes - 1;
            if ((off >> kPageBits) != (last >> kPageBits) || last >= m.size || m.timing == nullptr) return nullptr;
            if ((m.flags[off >> kPageBits] & (Load ? Region::kReadSlow : Region::kWriteSlow)) != 0) return nullptr;
            t = m.timing;
            return m.host + off;
        }
    }
    return nullptr;
}

template <unsigned Size>
inline uint32_t Core::load(uint32_t addr, bool seq) {
    for (const FastRegion &m : fast_) {
        const uint32_t off = addr - m.base;
        if (off < m.size) {
            if ((m.flags[off >> kPageBits] & Region::kReadSlow) != 0) [[unlikely]] {
                return load_slow(addr, Size, seq);
            }
            charge(m.timing != nullptr ? m.timing->read : timing_.at(addr).read, Size, seq);
            if constexpr (Size == 4) {
                uint32_t v;
                std::memcpy(&v, m.host + off, 4);
                return v;
            } else if constexpr (Size == 2) {
                uint16_t v;
                std::memcpy(&v, m.host + off, 2);
                return v;
            } else {
                return m.host[off];
            }
        }
    }
    return load_io(addr, Size, seq);
}

template <unsigned Size>
inline void Core::store(uint32_t addr, uint32_t value, bool seq) {
    for (const FastRegion &m : fast_) {
        const uint32_t off = addr - m.base;
        if (off < m.size) {
            if ((m.flags[off >> kPageBits] & Region::kWriteSlow) != 0) [[unlikely]] {
                store_slow(addr, Size, value, seq);
                return;
            }
            charge(m.timing != nullptr ? m.timing->write : timing_.at(addr).write, Size, seq);
            if constexpr (Size == 4) {
                std::memcpy(m.host + off, &value, 4);
            } else if constexpr (Size == 2) {
                const auto v = static_cast<uint16_t>(value);
                std::memcpy(m.host + off, &v, 2);
            } else {
                m.host[off] = static_cast<uint8_t>(value);
            }
            return;
        }
    }
    store_io(addr, Size, value, seq);
}

}  // namespace vboard::arm7tdmi
