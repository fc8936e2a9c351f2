// The CPU that runs the host build of the firmware.
//
// The firmware runs on the caller's thread. Every register access of the
// firmware lands here: it costs virtual cycles, runs the events that fall due
// and is the point where a pending, unmasked IRQ is taken (the handler is
// called through its pISR_* word, as the board's boot code dispatches it).
// A poll that reads the same register (or the same two in turn) with the same
// result, with nothing written in between, skips straight to the next event.
// A bus fault enters the data-abort handler. The status register is modelled
// for its mode and IRQ/FIQ-disable bits.
#pragma once

#include "bus.h"
#include "clock.h"
#include "cpu/outcome.h"
#include "devices/intc.h"
#include "host_port.h"
#include "log.h"

#include <array>
#include <functional>
#include <string>

namespace vboard {

class NativeCpu : public platform::HostPort {
public:
    static constexpr uint32_t kAccessCycles = 4;     // one ldr/str and its address arithmetic
    static constexpr uint32_t kLoopCycles = 4;       // one pass of the delay loop: subs + bne
    static constexpr uint32_t kVectorBase = 0x0c7fff00;

    using Stop = vboard::Stop;
    using Outcome = vboard::Outcome;

    NativeCpu(Clock &clock, Bus &bus, Intc &intc, Log &log);
    ~NativeCpu();
    NativeCpu(const NativeCpu &) = delete;
    NativeCpu &operator=(const NativeCpu &) = delete;

    // Runs fn (the firmware's entry, or one firmware function) until it
    // returns, virtual time reaches `deadline`, request_stop() or a board
    // reset is asked for, or the firmware is found waiting for ever.
    Outcome run(const std::function<void()> &fn, Picos deadline = UINT64_MAX);
    void request_stop() { stop_requested_ = true; }
    void request_reset() { reset_requested_ = true; }
    // Resets the core: supervisor mode, IRQ and FIQ disabled.
    void reset();

    // Core stopped by CLKCON IDLE: returns when an interrupt request arrives.
    void idle();

    // Test hook: called at every preemption point of the firmware (MEMBAR).
    void set_preempt_hook(std::function<void()> hook) { preempt_hook_ = std::move(hook); }
    // Trace hook: called for every register access of the firmware, after it.
    using AccessHook = std::function<void(uint32_t addr, bool is_write, uint32_t value)>;
    void set_access_hook(AccessHook hook) { access_hook_ = std::move(hook); }

    uint32_t cpsr_value() const { return cpsr_; }
    uint64_t irqs_taken() const { return irqs_taken_; }
    uint64_t irqs_taken(int source) const { return irqs_by_source_.at(static_cast<size_t>(source)); }

    // platform::HostPort
    uint32_t read(uint32_t addr, unsigned size) override;
    void write(uint32_t addr, unsigned size, uint32_t value) override;
    void delay_loop(uint32_t iterations) override;
    uint32_t cpsr() override { return cpsr_; }
    void set_cpsr(uint32_t value) override;
    void preempt_point() override;

private:
    struct Unwind {
        Stop stop;
        std::string detail;
    };
    void spend(uint64_t cycles);
    void check_stop();
    void take_interrupts();
    void enter_handler(uint32_t vector_offset, uint32_t mode, uint32_t disable_bits);
    void skip_to_next_event(uint32_t addr);

    Clock &clock_;
    Bus &bus_;
    Intc &intc_;
    Log &log_;
    uint32_t cpsr_ = 0xd3;
    Picos deadline_ = UINT64_MAX;
    bool running_ = false;
    bool stop_requested_ = false;
    bool reset_requested_ = false;
    uint64_t irqs_taken_ = 0;
    std::array<uint64_t, Intc::kSources> irqs_by_source_{};
    // Poll detection: the last two different reads.
    uint32_t last_read_addr_ = 0, last_read_value_ = 0;
    uint32_t prior_read_addr_ = 0, prior_read_value_ = 0;
    int same_reads_ = 0;
    std::function<void()> preempt_hook_;
    AccessHook access_hook_;
};

}  // namespace vboard
