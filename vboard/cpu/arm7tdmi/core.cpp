/*
 * Executes ARM and Thumb code from host memory by turning each instruction into a predecoded entry
 * with a handler pointer and a cycle cost. The run loops call a handler, which returns the next
 * entry, until cycles_ reaches limit_. Page entries start as decode handlers that overwrite
 * themselves on first execution, and stores into such pages turn them back. Events that a loop
 * cannot handle set a pending bit or flag and make it exit; run() then lets service() report an
 * exit or enter an interrupt before restarting from r15. So r15 must be right whenever a loop is
 * left, because the entry pointer is thrown away.
 */
#include "cpu/arm7tdmi/core.h"

#include "cpu/arm7tdmi/isa.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace vboard::arm7tdmi {

// Which of the sixteen N Z C V combinations pass each condition.
const std::array<uint16_t, 16> Core::kConditions = [] {
    std::array<uint16_t, 16> table{};
    for (unsigned f = 0; f < 16; ++f) {
        const bool n = (f & 8) != 0, z = (f & 4) != 0, c = (f & 2) != 0, v = (f & 1) != 0;
        // Listed in the order of the instruction's four condition bits, so the position is the
        // encoding: 0 is equal, 14 passes in every case and 15 in none.
        const std::array<bool, 16> pass = {z,      !z,     c,      !c,           n,           !n,
                                           v,      !v,     c && !z, !c || z,     n == v,      n != v,
                                           !z && n == v, z || n != v, true, false};
        for (unsigned cond = 0; cond < 16; ++cond) {
            // One bit per flag combination. Condition 0 needs Z, which is set in f = 4 to 7 and 12
            // to 15, so its word becomes 0xF0F0.
            if (pass[cond]) table[cond] |= static_cast<uint16_t>(1u << f);
        }
    }
    return table;
}();

// Entries that are not instructions: they count no instruction and no cycle.
struct CoreEntries {
    // Overwrites the entry with the decoded instruction and returns the same pointer, so the
    // loop's next pass executes it.
    static const Insn *decode_arm(Core &c, const Insn *ip) {
        c.system_.first_run(c.executing_arm());
        c.decode_arm_at(const_cast<Insn &>(*ip), c.executing_arm(), true);
        // The loop has already counted this pass as an instruction, so the count is taken back.
        // The cycles need no such repair because an undecoded entry costs 0.
        --c.instructions_;
        return ip;
    }
    static const Insn *decode_thumb(Core &c, const Insn *ip) {
        c.system_.first_run(c.executing_thumb());
        c.decode_thumb_at(const_cast<Insn &>(*ip), c.executing_thumb(), true);
        --c.instructions_;
        return ip;
    }
    // Reached by running off the end of a page. The neighbouring page may be unbuilt or unmapped,
    // so the lookup starts again from the address in r15.
    static const Insn *next_page_arm(Core &c, const Insn *) {
        --c.instructions_;
        return c.arm_entry(c.executing_arm());
    }
    static const Insn *next_page_thumb(Core &c, const Insn *) {
        --c.instructions_;
        return c.thumb_entry(c.executing_thumb());
    }
    // A fetch from where no memory is: the abort is taken when the
    // instruction would execute, whatever its condition.
    static const Insn *prefetch_abort(Core &c, const Insn *) {
        --c.instructions_;
        // The link is the faulting address plus 4, so a handler returning with SUBS pc, lr, #4
        // tries the same instruction again.
        return c.exception(Exception::PrefetchAbort, c.executing() + 4);
    }
    static const Insn *breakpoint(Core &c, const Insn *ip) {
        --c.instructions_;
        c.breakpoint_hit_ = c.executing();
        c.pending_ |= Core::kBreakpoint;
        c.exit_loop();
        // Returning the same entry leaves r15 on the instruction that has not run yet, so
        // execution can continue from there.
        return ip;
    }
    // Stands in where a handler has no valid next entry for the current loop. The exit request
    // must stop the loop before this is called.
    static const Insn *resume(Core &, const Insn *) {
        throw std::logic_error("arm7tdmi: the run loop went on past an exit");
    }

    template <class Page>
    static std::unique_ptr<Page> make_page(Handler decode, Handler next_page) {
        auto page = std::make_unique<Page>();
        // Undecoded entries carry kAlways and zero cycles: with any other condition the ARM loop
        // could skip the entry without decoding it.
        for (Insn &e : page->insn) e = Insn{decode, 0, 0, 0, 0, kAlways, 0, 0, 0, 0};
        page->insn.back().exec = next_page;
        return page;
    }
    static constexpr Insn pseudo(Handler h) { return Insn{h, 0, 0, 0, 0, kAlways, 0, 0, 0, 0}; }
};

Core::Core(SystemBus &system)
    : system_(system),
      prefetch_abort_(CoreEntries::pseudo(&CoreEntries::prefetch_abort)),
      breakpoint_(CoreEntries::pseudo(&CoreEntries::breakpoint)),
      resume_(CoreEntries::pseudo(&CoreEntries::resume)) {
    reset();
}

Core::~Core() = default;

// ---- memory -------------------------------------------------------------------

void Core::map(uint32_t base, std::span<uint8_t> bytes, bool writable) {
    // The sum is taken in 64 bits so that a region may end exactly at 4 GB, where a 32-bit sum
    // would wrap to 0.
    if (base % kPageSize != 0 || bytes.empty() || bytes.size() % kPageSize != 0 ||
        static_cast<uint64_t>(base) + bytes.size() > (1ull << 32)) {
        throw std::logic_error("arm7tdmi: fast memory must be whole 4 KB pages of the address space");
    }
    for (const Region &r : regions_) {
        // Both ranges exclude their end, so neighbours are allowed: a region at 0x1000 of size
        // 0x1000 does not clash with one at 0x2000.
        if (r.size != 0 && base < static_cast<uint64_t>(r.base) + r.size && r.base < base + bytes.size()) {
            throw std::logic_error("arm7tdmi: fast memory at " + std::to_string(base) + " overlaps another");
        }
    }
    // A size of 0 marks a free slot.
    const auto slot = std::find_if(regions_.begin(), regions_.end(), [](const Region &r) { return r.size == 0; });
    if (slot == regions_.end()) throw std::logic_error("arm7tdmi: too many fast memory regions");
    Region &r = *slot;
    const size_t pages = bytes.size() / kPageSize;
    r.base = base;
    r.size = static_cast<uint32_t>(bytes.size());
    // The bytes are borrowed, not copied, so the caller must keep them alive and in place while
    // they are mapped.
    r.host = bytes.data();
    r.writable = writable;
    r.trapped = false;
    r.flags.assign(pages, 0);
    r.arm.clear();
    // One null pointer per page; entry() builds a page the first time code is entered there.
    r.arm.resize(pages);
    r.thumb.clear();
    r.thumb.resize(pages);
    r.recompute_flags(watchpoints_);
    // fast_ runs parallel to regions_ and keeps a raw pointer to the flags, so the flags vector
    // must not reallocate while the region is mapped.
    fast_[static_cast<size_t>(slot - regions_.begin())] = FastRegion{r.base, r.size, r.host, r.flags.data(), nullptr};
    retime_regions();
}

void Core::retime_regions() {
    for (FastRegion &m : fast_) {
        if (m.size != 0) m.timing = timing_.uniform(m.base, m.size);
    }
}

// May be called while a loop holds an entry. Dropping code here would free the page under it, so
// only a flag is set and service() or step() does the work.
void Core::set_timing(const BusTiming &timing) {
    timing_ = timing;
    retime_regions();
    timing_changed_ = true;  // predecoded costs are dropped at the next boundary
    exit_loop();
}

// The base must be the exact start of a mapped region; an address inside one is refused.
void Core::trap(uint32_t base, bool on) {
    for (Region &r : regions_) {
        if (r.size != 0 && r.base == base) {
            r.trapped = on;
            r.recompute_flags(watchpoints_);
            return;
        }
    }
    throw std::logic_error("arm7tdmi: no fast memory at " + std::to_string(base) + " to trap");
}

// Marks the whole page holding addr. The slow access paths then call unwritten_access() for it
// until that returns true.
void Core::set_page_unwritten(uint32_t addr, bool on) {
    uint32_t page = 0;
    Region *r = code_region(addr, page);
    if (r == nullptr) throw std::logic_error("arm7tdmi: no fast memory at " + std::to_string(addr));
    r->flags[page] = static_cast<uint8_t>(on ? r->flags[page] | Region::kUnwritten : r->flags[page] & ~Region::kUnwritten);
}

// Frees the pages, so no loop may go on using an entry it got before this call.
void Core::forget_code() {
    for (Region &r : regions_) {
        for (auto &p : r.arm) p.reset();
        for (auto &p : r.thumb) p.reset();
        for (uint8_t &f : r.flags) f = static_cast<uint8_t>(f & ~Region::kCode);
    }
    // Page bases are multiples of the page size, so 1 matches no jump target and the next jump has
    // to look its page up again.
    arm_cache_base_ = thumb_cache_base_ = 1;
    arm_cache_ = nullptr;
    thumb_cache_ = nullptr;
}

void Core::memory_written(uint32_t addr, uint32_t size) {
    // Starts at the word holding addr and counts in 64 bits so the end cannot wrap. Four bytes at
    // 0x1002 reset the words at 0x1000 and 0x1004.
    for (uint64_t a = addr & ~3u; a < static_cast<uint64_t>(addr) + size; a += 4) {
        uint32_t page = 0;
        Region *r = code_region(static_cast<uint32_t>(a), page);
        if (r != nullptr && (r->flags[page] & Region::kCode) != 0) invalidate(*r, static_cast<uint32_t>(a) - r->base, 4);
    }
}

Region *Core::code_region(uint32_t addr, uint32_t &page) {
    for (Region &r : regions_) {
        if (r.contains(addr)) {
            page = (addr - r.base) >> kPageBits;
            return &r;
        }
    }
    return nullptr;
}

uint32_t Core::fetch(uint32_t addr, unsigned size) const {
    for (const Region &r : regions_) {
        if (r.contains(addr)) {
            uint32_t v = 0;
            // On a little-endian host a two-byte fetch fills the low half and leaves the upper
            // half zero.
            std::memcpy(&v, r.host + (addr - r.base), size);
            return v;
        }
    }
    return 0;
}

void Core::invalidate(Region &r, uint32_t offset, unsigned size) {
    const uint32_t page = offset >> kPageBits;
    if (ArmPage *p = r.arm[page].get()) {
        // From the entries before: a countdown loop's head read the words after it.
        const uint32_t from = std::max(offset & ~3u, (offset & ~(kPageSize - 1)) + 4 * kLookAhead) - 4 * kLookAhead;
        for (uint32_t a = from; a < offset + size; a += 4) {
            Insn &e = p->insn[(a >> 2) & (ArmPage::kEntries - 1)];
            e.exec = &CoreEntries::decode_arm;
            // The loop adds the entry's cycles even for a decode pass, so an old cost left here
            // would be charged twice.
            e.cycles = 0;
            // An old condition that fails would make the loop skip the entry, and the new
            // instruction would not be decoded.
            e.cond = kAlways;
        }
    }
    if (ThumbPage *p = r.thumb[page].get()) {
        // A byte store resets the one halfword around it, a word store two. The condition stays as
        // it is because the Thumb loop does not test it.
        for (uint32_t a = offset & ~1u; a < offset + size; a += 2) {
            Insn &e = p->insn[(a >> 1) & (ThumbPage::kEntries - 1)];
            e.exec = &CoreEntries::decode_thumb;
            e.cycles = 0;
        }
    }
}

// The watch and system hooks run before the copy, so the value returned is what memory holds after
// them.
uint32_t Core::load_slow(uint32_t addr, unsigned size, bool seq) {
    uint32_t page = 0;
    Region *r = code_region(addr, page);
    if (r == nullptr) return load_io(addr, size, seq);
    if (!watchpoints_.empty()) watch(addr, size, WatchKind::Read);
    if (r->trapped) system_.trapped(addr, false);
    if ((r->flags[page] & Region::kUnwritten) != 0 && system_.unwritten_access(addr, size, false)) {
        // Once the system answers true, the page's later accesses no longer ask it.
        r->flags[page] = static_cast<uint8_t>(r->flags[page] & ~Region::kUnwritten);
    }
    charge(timing_.at(addr).read, size, seq);
    uint32_t v = 0;
    std::memcpy(&v, r->host + (addr - r->base), size);
    return v;
}

uint32_t Core::load_io(uint32_t addr, unsigned size, bool seq) {
    if (!watchpoints_.empty()) watch(addr, size, WatchKind::Read);
    bool fault = false;
    const uint32_t v = system_.read(addr, size, fault);
    charge(timing_.at(addr).read, size, seq);  // the access may have changed the timing
    // A faulting read is still charged. It gives 0 and leaves abort_ set for the instruction that
    // made it.
    if (fault) {
        abort_ = true;
        return 0;
    }
    return v;
}

void Core::store_slow(uint32_t addr, unsigned size, uint32_t value, bool seq) {
    uint32_t page = 0;
    Region *r = code_region(addr, page);
    if (r == nullptr || !r->writable) {
        store_io(addr, size, value, seq);  // read-only memory: the system logs and ignores the write
        return;
    }
    if (!watchpoints_.empty()) watch(addr, size, WatchKind::Write);
    if (r->trapped) system_.trapped(addr, true);
    if ((r->flags[page] & Region::kUnwritten) != 0 && system_.unwritten_access(addr, size, true)) {
        r->flags[page] = static_cast<uint8_t>(r->flags[page] & ~Region::kUnwritten);
    }
    if ((r->flags[page] & Region::kCode) != 0) {
        system_.code_written(addr, size);
        // The entries may be reset before the bytes change because decoding happens when they are
        // next executed, after this store is complete.
        invalidate(*r, addr - r->base, size);
    }
    charge(timing_.at(addr).write, size, seq);
    std::memcpy(r->host + (addr - r->base), &value, size);
}

void Core::store_io(uint32_t addr, unsigned size, uint32_t value, bool seq) {
    if (!watchpoints_.empty()) watch(addr, size, WatchKind::Write);
    bool fault = false;
    system_.write(addr, size, value, fault);
    charge(timing_.at(addr).write, size, seq);  // the access may have changed the timing
    if (fault) abort_ = true;
}

void Core::watch(uint32_t addr, unsigned size, WatchKind kind) {
    for (const Watchpoint &w : watchpoints_) {
        if ((static_cast<unsigned>(w.kind) & static_cast<unsigned>(kind)) == 0) continue;
        // Any shared byte counts: a word read at 0x100 hits a one-byte watchpoint at 0x103, since
        // 0x100 < 0x104 and 0x103 < 0x104.
        if (addr < static_cast<uint64_t>(w.addr) + w.size && w.addr < static_cast<uint64_t>(addr) + size) {
            // One instruction can make several accesses, so the first hit is kept until the
            // pending bit is cleared. The access itself still completes.
            if ((pending_ & kWatch) == 0) watch_hit_ = WatchHit{kind, addr, executing()};
            pending_ |= kWatch;
            exit_loop();
            return;
        }
    }
}

// ---- entries --------------------------------------------------------------------

bool Core::is_breakpoint(uint32_t addr) const {
    return !breakpoints_.empty() && std::find(breakpoints_.begin(), breakpoints_.end(), addr) != breakpoints_.end();
}

void Core::decode_arm_at(Insn &i, uint32_t addr, bool breakpoints) const {
    if (breakpoints && is_breakpoint(addr)) {
        // Takes the place of the whole instruction, condition included, so the breakpoint stops
        // even where the instruction would have been skipped.
        i = breakpoint_;
        return;
    }
    decode_arm(*this, i, addr, fetch(addr, 4));
}

Insn Core::decoded(uint32_t addr, bool thumb) const {
    Insn i{};
    if (thumb) decode_thumb_at(i, addr, false);
    else decode_arm_at(i, addr, false);
    return i;
}

void Core::decode_thumb_at(Insn &i, uint32_t addr, bool breakpoints) const {
    if (breakpoints && is_breakpoint(addr)) {
        i = breakpoint_;
        return;
    }
    decode_thumb(*this, i, addr, fetch(addr, 2));
}

// Finds the entry for an address, building its page if needed, and remembers that page for the
// jump functions. An unmapped address leaves the remembered page alone and gives the entry that
// takes the abort.
template <class Page>
const Insn *Core::entry(uint32_t addr, std::vector<std::unique_ptr<Page>> Region::*pages, Handler decode,
                        Handler next_page, uint32_t &cache_base, Page *&cache) {
    uint32_t page = 0;
    Region *r = code_region(addr, page);
    if (r == nullptr) return &prefetch_abort_;
    if (r->trapped) system_.trapped(addr, false);
    std::unique_ptr<Page> &p = ((*r).*pages)[page];
    if (!p) {
        p = CoreEntries::make_page<Page>(decode, next_page);
        // From now on store_slow() and memory_written() know that writes to this page must reset
        // entries.
        r->flags[page] |= Region::kCode;
    }
    cache_base = addr & ~(kPageSize - 1);
    cache = p.get();
    // The inner division gives the bytes per instruction. With 1024 ARM entries to a 4 KB page,
    // address 0x1008 becomes 0x402 and then index 2.
    return &p->insn[(addr / (kPageSize / Page::kEntries)) & (Page::kEntries - 1)];
}

const Insn *Core::arm_entry(uint32_t addr) {
    return entry(addr, &Region::arm, &CoreEntries::decode_arm, &CoreEntries::next_page_arm, arm_cache_base_, arm_cache_);
}

const Insn *Core::thumb_entry(uint32_t addr) {
    return entry(addr, &Region::thumb, &CoreEntries::decode_thumb, &CoreEntries::next_page_thumb, thumb_cache_base_,
                 thumb_cache_);
}

// Sets r15 two instructions ahead of the target, as the pipeline shows it, before the lookup. A
// target in the remembered page skips entry(), and with it the trap report.
const Insn *Core::jump_arm(uint32_t target) {
    s_.r[15] = target + 8;
    if ((target & ~(kPageSize - 1)) == arm_cache_base_) return &arm_cache_->insn[(target >> 2) & (ArmPage::kEntries - 1)];
    return arm_entry(target);
}

const Insn *Core::jump_thumb(uint32_t target) {
    s_.r[15] = target + 4;
    if ((target & ~(kPageSize - 1)) == thumb_cache_base_) {
        return &thumb_cache_->insn[(target >> 1) & (ThumbPage::kEntries - 1)];
    }
    return thumb_entry(target);
}

// Bit 0 of the target picks the state. A change of state sets r15 and charges the refill here,
// because this loop cannot run an entry of the other kind.
const Insn *Core::branch_exchange(uint32_t target) {
    const bool to_thumb = (target & 1) != 0;
    if (to_thumb == s_.thumb()) return to_thumb ? branch_thumb(target & ~1u) : branch_arm(target & ~3u);
    // The loop of the other state takes over.
    if (to_thumb) {
        s_.control |= psr::kThumb;
        s_.r[15] = (target & ~1u) + 4;
        spend(refill(target & ~1u, true), 3);
    } else {
        s_.control &= ~psr::kThumb;
        s_.r[15] = (target & ~3u) + 8;
        spend(refill(target & ~3u, false), 3);
    }
    exit_loop();
    return &resume_;
}

const Insn *Core::cpsr_written(const Insn *next, bool was_thumb) {
    // Interrupts are entered between loops, so one that this write has just unmasked would
    // otherwise wait until the loop ended for another reason.
    if (s_.thumb() != was_thumb || interrupt_takeable()) exit_loop();
    return next;
}

const Insn *Core::exception(Exception e, uint32_t link) {
    system_.exception_entered(e, executing());
    if (observer_ != nullptr) observer_->exception(e, executing());
    // Must be read before enter(), which changes the state to ARM.
    const bool was_thumb = s_.thumb();
    const uint32_t vector = s_.enter(e, link);
    const Insn *next = branch_arm(vector);
    // The entry found is an ARM one, which the Thumb loop must not run; run() finds it again from
    // r15.
    if (was_thumb) exit_loop();
    return next;
}

const Insn *Core::exception_return(uint32_t target) {
    const bool was_thumb = s_.thumb();
    system_.exception_returned();
    s_.set_cpsr(s_.spsr());
    // The restored CPSR, not the state of the handler, decides how the target is aligned.
    const Insn *next = s_.thumb() ? branch_thumb(target & ~1u) : branch_arm(target & ~3u);
    return cpsr_written(next, was_thumb);
}

// ---- registers -------------------------------------------------------------------

uint32_t Core::reg(unsigned n) const {
    if (n > 15) throw std::out_of_range("ARM register r" + std::to_string(n) + " does not exist");
    // Takes off the pipeline offset to give the address of the next instruction: in ARM state a
    // stored 0x108 reads as 0x100.
    return n == 15 ? s_.r[15] - (s_.thumb() ? 4 : 8) : s_.r[n];
}

void Core::set_reg(unsigned n, uint32_t value) {
    if (n > 15) throw std::out_of_range("ARM register r" + std::to_string(n) + " does not exist");
    if (n == 15) {
        s_.r[15] = s_.thumb() ? (value & ~1u) + 4 : (value & ~3u) + 8;
        // A running loop follows its entry pointer, so it has to stop for the new address to take
        // effect.
        exit_loop();
    } else {
        s_.r[n] = value;
    }
}

void Core::set_cpsr(uint32_t value) {
    // The offset kept in r15 depends on the state, so the address is read under the old one and
    // written under the new. Going from ARM to Thumb at 0x100, r15 changes from 0x108 to 0x104.
    const uint32_t next = reg(15);
    s_.set_cpsr(value);
    set_reg(15, next);
}

// ---- running -------------------------------------------------------------------

void Core::state(StateIo &io) {
    io.mark("core");
    io(s_);
    io(cycles_);
    io(instructions_);
    io(waits_);
    io(abort_);
    io(irq_line_);
    io(fiq_line_);
    if (io.restoring()) {
        pending_ = 0;
        pass_at_.reset();
        // Restored memory may differ from what the entries were decoded from.
        forget_code();
        exit_loop();
    }
}

// Leaves the cycle and instruction counters, mapped memory, breakpoints and watchpoints as they
// are.
void Core::reset() {
    s_.reset();
    s_.r[15] = vector_of(Exception::Reset) + 8;
    pending_ = 0;
    abort_ = false;
    pass_at_.reset();
    exit_loop();
}

// The loop's limit, never further than kHaltLatency cycles: a halt() whose
// store of 0 a new limit overwrote is then seen at the next service().
void Core::set_limit(uint64_t limit) {
    target_ = limit;
    // A new limit must not cancel an exit already asked for. It stays in target_, and arm_limit()
    // applies it when the loop restarts.
    if (!exit_requested_) limit_.store(std::min(limit, cycles_ + kHaltLatency), std::memory_order_relaxed);
}

// The capped limit can end a loop before target_; run() then goes through service() and arms
// again.
void Core::arm_limit() {
    exit_requested_ = false;
    limit_.store(std::min(target_, cycles_ + kHaltLatency), std::memory_order_relaxed);
}

void Core::request_exit() {
    pending_ |= kRequested;
    exit_loop();
}

void Core::halt() {
    // The flag stays set even if the 0 below is overwritten. Several calls before the next
    // service() merge into one Exit::Halted.
    halt_requested_.store(true);
    limit_.store(0, std::memory_order_relaxed);
}

bool Core::take_interrupt() {
    const uint32_t next = reg(15);
    // FIQ is tested first and so wins when both lines are up.
    if (fiq_line_ && (s_.control & psr::kFiqOff) == 0) {
        system_.exception_entered(Exception::Fiq, next);
        if (observer_ != nullptr) observer_->exception(Exception::Fiq, next);
        // The link is the next instruction plus 4 in either state: with 0x200 still to run it is
        // 0x204, and SUBS pc, lr, #4 comes back to 0x200.
        const uint32_t vector = s_.enter(Exception::Fiq, next + 4);
        spend(refill(vector, false), 3);
        s_.r[15] = vector + 8;
        return true;
    }
    if (irq_line_ && (s_.control & psr::kIrqOff) == 0) {
        system_.exception_entered(Exception::Irq, next);
        if (observer_ != nullptr) observer_->exception(Exception::Irq, next);
        const uint32_t vector = s_.enter(Exception::Irq, next + 4);
        const uint32_t to = system_.irq_vector();
        spend(refill(vector, false), 3);
        // When the system sends the interrupt elsewhere, both refills are charged: the one at the
        // vector and the one at the real destination.
        if (to != vector) spend(refill(to, false), 3);
        s_.r[15] = to + 8;
        return true;
    }
    return false;
}

// Reports one event per call, in the order tested, and clears just that one; the others wait for
// the next call. An interrupt is entered when there is no exit to report.
std::optional<Exit> Core::service() {
    if (timing_changed_) {
        timing_changed_ = false;
        forget_code();
    }
    // The plain load keeps the usual case cheap, and the exchange consumes the request.
    if (halt_requested_.load(std::memory_order_relaxed) && halt_requested_.exchange(false)) return Exit::Halted;
    if ((pending_ & kRequested) != 0) {
        pending_ &= ~kRequested;
        return Exit::Requested;
    }
    if ((pending_ & kWatch) != 0) {
        pending_ &= ~kWatch;
        return Exit::Watchpoint;
    }
    if ((pending_ & kBreakpoint) != 0) {
        pending_ &= ~kBreakpoint;
        return Exit::Breakpoint;
    }
    take_interrupt();
    return std::nullopt;
}

// The template parameter keeps observer tests out of the plain loop; run() picks the version each
// time it starts a loop.
template <bool Observed>
void Core::run_arm() {
    const Insn *ip = arm_entry(executing_arm());
    while (cycles_ < limit_.load(std::memory_order_relaxed)) {
        if (ip->cond != kAlways && !condition(ip->cond)) {
            if constexpr (Observed) observer_->instruction(executing_arm(), *ip, false, instructions_, cycles_, waits_);
            ++instructions_;
            // A failed condition costs the entry's skip value, not its full cycles.
            spend(ip->skip, 1);
            ip = next_arm(ip);
            continue;
        }
        if constexpr (Observed) observer_->instruction(executing_arm(), *ip, true, instructions_, cycles_, waits_);
        ++instructions_;
        // Copied before the call because a decode handler rewrites this very entry. Read
        // afterwards, the new instruction's cost would be added once for decoding and again for
        // executing.
        const uint16_t cost = ip->cycles;
        ip = ip->exec(*this, ip);
        cycles_ += cost;
    }
}

// There is no condition test here, so a conditional Thumb branch has to decide inside its handler.
template <bool Observed>
void Core::run_thumb() {
    const Insn *ip = thumb_entry(executing_thumb());
    while (cycles_ < limit_.load(std::memory_order_relaxed)) {
        if constexpr (Observed) observer_->instruction(executing_thumb(), *ip, true, instructions_, cycles_, waits_);
        ++instructions_;
        const uint16_t cost = ip->cycles;
        ip = ip->exec(*this, ip);
        cycles_ += cost;
    }
}

// Runs one instruction from a local copy decoded without breakpoints, which lets run() and step()
// get past a breakpoint without removing it.
void Core::execute_detached() {
    Insn insn{};
    const uint32_t addr = reg(15);
    const bool thumb = s_.thumb();
    uint32_t page = 0;
    if (code_region(addr, page) == nullptr) {
        insn = prefetch_abort_;
    } else if (thumb) {
        decode_thumb_at(insn, addr, false);
    } else {
        decode_arm_at(insn, addr, false);
    }
    const bool executed = thumb || condition(insn.cond);
    if (observer_ != nullptr) observer_->instruction(addr, insn, executed, instructions_, cycles_, waits_);
    ++instructions_;
    if (!executed) {
        spend(insn.skip, 1);
        // No handler ran to move r15 on, so it is done here. Only ARM instructions get this far.
        s_.r[15] += 4;
        return;
    }
    const uint16_t cost = insn.cycles;
    // The returned entry is ignored, since r15 already says where execution goes next.
    insn.exec(*this, &insn);
    cycles_ += cost;
}

Exit Core::run(uint64_t limit) {
    target_ = limit;
    for (;;) {
        // Comes before the limit test, so a waiting event is reported even when no cycles are
        // left.
        if (auto exit = service()) return *exit;
        // Compares with target_, not the argument, because set_limit() may have moved it during
        // the run.
        if (cycles_ >= target_) return Exit::Limit;
        if (pass_at_) {
            // Unless an interrupt was entered first: then it is met on the return.
            const bool here = *pass_at_ == reg(15) && is_breakpoint(*pass_at_);
            pass_at_.reset();
            if (here) {
                execute_detached();
                // That instruction may have raised an event or used up the cycles, so both tests
                // are made again.
                continue;
            }
        }
        arm_limit();
        if (observer_ != nullptr) {
            if (s_.thumb()) run_thumb<true>();
            else run_arm<true>();
        } else if (s_.thumb()) {
            run_thumb<false>();
        } else {
            run_arm<false>();
        }
    }
}

Exit Core::step() {
    if (timing_changed_) {
        timing_changed_ = false;
        forget_code();
    }
    exit_loop();  // one instruction: a countdown loop runs no passes ahead
    // Old requests and breakpoint hits are dropped so that the next run() does not report them. A
    // halt() is left waiting for it.
    pending_ &= ~(kRequested | kBreakpoint);
    pass_at_.reset();
    // Entering an interrupt is a whole step: the handler's first instruction is left for the next
    // one.
    if (!take_interrupt()) execute_detached();
    if ((pending_ & kWatch) != 0) {
        pending_ &= ~kWatch;
        return Exit::Watchpoint;
    }
    return Exit::Stepped;
}

// ---- debugging -------------------------------------------------------------------

void Core::add_breakpoint(uint32_t addr) {
    if (!is_breakpoint(addr)) breakpoints_.push_back(addr);
    // Resets any predecoded entry at the address, so the next decode puts the breakpoint entry
    // there. Four bytes cover one ARM or two Thumb instructions.
    memory_written(addr, 4);
}

void Core::remove_breakpoint(uint32_t addr) {
    std::erase(breakpoints_, addr);
    // The same reset makes the real instruction be decoded again in place of the breakpoint entry.
    memory_written(addr, 4);
}

// Equal watchpoints may be added more than once, and each removal takes away one of them.
void Core::add_watchpoint(const Watchpoint &w) {
    watchpoints_.push_back(w);
    for (Region &r : regions_) {
        // The page flags depend on the watchpoints, so they are worked out again for each mapped
        // region.
        if (r.size != 0) r.recompute_flags(watchpoints_);
    }
}

void Core::remove_watchpoint(const Watchpoint &w) {
    auto it = std::find_if(watchpoints_.begin(), watchpoints_.end(), [&w](const Watchpoint &x) {
        return x.addr == w.addr && x.size == w.size && x.kind == w.kind;
    });
    if (it != watchpoints_.end()) watchpoints_.erase(it);
    for (Region &r : regions_) {
        if (r.size != 0) r.recompute_flags(watchpoints_);
    }
}

}  // namespace vboard::arm7tdmi
