/*
 * Drives the firmware as ordinary host calls: run() calls it, and its register accesses come back
 * through read(), write() and the other HostPort calls. Those that cost time move the clock, then
 * let take_interrupts() nest handlers on the same host stack. Stops, deadlines, resets and hangs
 * end the run by throwing Unwind through the firmware's frames to run(), the one place that
 * catches it.
 */
#include "cpu/native_cpu.h"

#include <cstring>

namespace vboard {

namespace {
constexpr uint32_t kModeMask = 0x1f, kIrqMode = 0x12, kFiqMode = 0x11, kAbtMode = 0x17;
constexpr uint32_t kIrqDisable = 0x80, kFiqDisable = 0x40;
// Counts repeats, not reads: one register polled unchanged skips on its fourth read, two registers
// read in turn on the fifth.
constexpr int kPollsBeforeSkip = 3;
constexpr uint32_t kIrqWord = 0x18, kFiqWord = 0x1c, kDabortWord = 0x10;
}  // namespace

NativeCpu::NativeCpu(Clock &clock, Bus &bus, Intc &intc, Log &log) : clock_(clock), bus_(bus), intc_(intc), log_(log) {
    platform::attach(this);
}

NativeCpu::~NativeCpu() {
    // A CPU attached later keeps its place when this one is destroyed.
    if (platform::attached() == this) platform::attach(nullptr);
}

void NativeCpu::reset() {
    cpsr_ = 0xd3;
    same_reads_ = 0;
}

NativeCpu::Outcome NativeCpu::run(const std::function<void()> &fn, Picos deadline) {
    deadline_ = deadline;
    // Requests made before run() are dropped here; only those raised while fn runs count.
    stop_requested_ = false;
    reset_requested_ = false;
    running_ = true;
    Outcome outcome{Stop::Returned, {}};
    try {
        fn();
    } catch (const Unwind &u) {
        outcome = Outcome{u.stop, u.detail};
    }
    running_ = false;
    deadline_ = UINT64_MAX;
    return outcome;
}

void NativeCpu::check_stop() {
    // Outside run() nothing would catch an Unwind.
    if (!running_) return;
    if (reset_requested_) throw Unwind{Stop::Reset, "board reset"};
    if (stop_requested_) throw Unwind{Stop::Requested, "stopped"};
    if (clock_.now() >= deadline_) throw Unwind{Stop::Deadline, "deadline reached"};
}

void NativeCpu::spend(uint64_t cycles) {
    Picos target = clock_.now() + clock_.cycles(cycles);
    // Time stops exactly at the deadline: with 2 cycles left, a 4-cycle access moves the clock by
    // 2 and the next check_stop() throws.
    if (target > deadline_) target = deadline_;
    clock_.run_until(target);
}

void NativeCpu::take_interrupts() {
    // A request still pending when a handler returns is taken before the
    // interrupted code goes on, as the core does at the next instruction.
    for (;;) {
        check_stop();
        // FIQ goes first and its entry masks both lines; an IRQ entry sets only the IRQ bit, so a
        // FIQ can still nest inside an IRQ handler.
        if ((cpsr_ & kFiqDisable) == 0 && intc_.fiq_line()) {
            enter_handler(kFiqWord, kFiqMode, kIrqDisable | kFiqDisable);
            continue;
        }
        if ((cpsr_ & kIrqDisable) != 0 || !intc_.irq_line()) return;
        const bool vectored = intc_.vectored();
        auto source = intc_.acknowledge_irq();
        if (!source) return;  // the request vanished: the word at 0x18 just returns
        ++irqs_taken_;
        ++irqs_by_source_[static_cast<size_t>(*source)];
        // In vectored mode source 25 uses offset 0x20 + 4 x 25 = 0x84.
        enter_handler(vectored ? 0x20 + 4u * static_cast<uint32_t>(*source) : kIrqWord, kIrqMode, kIrqDisable);
    }
}

void NativeCpu::enter_handler(uint32_t vector_offset, uint32_t mode, uint32_t disable_bits) {
    uint32_t word = 0;
    std::memcpy(&word, bus_.sdram().host(kVectorBase + vector_offset), 4);
    if (word == 0) {
        log_.guest_error("cpu", "exception vector " + hex(kVectorBase + vector_offset) + " is empty");
        throw Unwind{Stop::Hang, "jump through an empty vector at " + hex(kVectorBase + vector_offset)};
    }
    const uint32_t saved = cpsr_;
    cpsr_ = (cpsr_ & ~kModeMask) | mode | disable_bits;
    same_reads_ = 0;
    // The table word is 32 bits wide, so handlers must lie in the low 4 GB of the host's address
    // space.
    reinterpret_cast<void (*)()>(static_cast<uintptr_t>(word))();
    cpsr_ = saved;
    // The handler may have changed what the interrupted loop polls for, so its count starts again.
    same_reads_ = 0;
}

void NativeCpu::skip_to_next_event(uint32_t addr) {
    const Picos next = clock_.next_event();
    if (next == UINT64_MAX) {
        if (deadline_ != UINT64_MAX) {
            // With nothing scheduled the wait can only end at the deadline, where check_stop()
            // throws.
            clock_.advance_to(deadline_);
            check_stop();
        }
        throw Unwind{Stop::Hang, "the firmware polls " + hex(addr) + " for ever: nothing is scheduled that could change it"};
    }
    clock_.run_until(next < deadline_ ? next : deadline_);
    same_reads_ = 0;
}

uint32_t NativeCpu::read(uint32_t addr, unsigned size) {
    spend(kAccessCycles);
    take_interrupts();
    uint32_t value = 0;
    try {
        value = bus_.load(addr, size);
    } catch (const BusFault &) {
        enter_handler(kDabortWord, kAbtMode, kIrqDisable);
        // A faulting read yields 0 once the abort handler returns, and reaches neither the access
        // hook nor the poll count.
        return 0;
    }
    if (access_hook_) access_hook_(addr, false, value);
    // A poll loop may test two registers in turn (a status and a time-out).
    const bool repeated = (addr == last_read_addr_ && value == last_read_value_) ||
                          (addr == prior_read_addr_ && value == prior_read_value_);
    // Reading A, B, A matches the prior pair and swaps the two, so B matches next; a changed value
    // counts as a new pair.
    if (addr != last_read_addr_ || value != last_read_value_) {
        prior_read_addr_ = last_read_addr_;
        prior_read_value_ = last_read_value_;
        last_read_addr_ = addr;
        last_read_value_ = value;
    }
    if (!repeated) {
        same_reads_ = 0;
    } else if (++same_reads_ >= kPollsBeforeSkip) {
        // The value read before the skip is still returned; the loop's next read sees what the
        // event changed.
        skip_to_next_event(addr);
    }
    return value;
}

void NativeCpu::write(uint32_t addr, unsigned size, uint32_t value) {
    spend(kAccessCycles);
    take_interrupts();
    same_reads_ = 0;
    try {
        bus_.store(addr, size, value);
    } catch (const BusFault &) {
        enter_handler(kDabortWord, kAbtMode, kIrqDisable);
        return;
    }
    if (access_hook_) access_hook_(addr, true, value);
    take_interrupts();  // the write may have unmasked a pending request
}

void NativeCpu::delay_loop(uint32_t iterations) {
    uint64_t cycles = static_cast<uint64_t>(iterations) * kLoopCycles;
    same_reads_ = 0;
    // Each pass runs to the next event, the deadline or the end of the delay. Time spent in
    // handlers is not deducted, so interrupts lengthen the delay.
    while (cycles != 0) {
        check_stop();
        const Picos now = clock_.now();
        Picos end = now + clock_.cycles(cycles);
        const Picos next = clock_.next_event();
        Picos stop_at = end;
        if (next < stop_at) stop_at = next;
        if (deadline_ < stop_at) stop_at = deadline_;
        clock_.advance_to(stop_at);
        // For 100 iterations (400 cycles) and an event 150 cycles away, done is 150 and 250
        // remain.
        const uint64_t done = stop_at >= end ? cycles : (stop_at - now) * clock_.mclk() / kPicosPerSecond;
        cycles -= done < cycles ? done : cycles;
        if (stop_at >= end) cycles = 0;
        clock_.run_due();
        take_interrupts();
    }
}

void NativeCpu::set_cpsr(uint32_t value) {
    spend(1);
    cpsr_ = value;
    take_interrupts();
}

void NativeCpu::preempt_point() {
    // The hook runs first, so an interrupt it raises can be taken within this same call.
    if (preempt_hook_) preempt_hook_();
    spend(1);
    take_interrupts();
}

void NativeCpu::idle() {
    // Tests the request lines and not cpsr_, so a request the core has masked also ends the wait;
    // the handler is left to a later take_interrupts().
    while (!intc_.irq_line() && !intc_.fiq_line()) {
        check_stop();
        const Picos next = clock_.next_event();
        if (next == UINT64_MAX) throw Unwind{Stop::Hang, "the core idles with nothing scheduled to wake it"};
        clock_.run_until(next < deadline_ ? next : deadline_);
    }
}

}  // namespace vboard
