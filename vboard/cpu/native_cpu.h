// The CPU that runs the host build of the firmware.
//
// The firmware runs in a context of its own (a thread that only ever runs
// while the caller of run() waits for it), so that a run can stop anywhere in
// the firmware, at a deadline, and the next run goes on from there, as on the
// ARM core. Every register access of the firmware lands here: it costs
// virtual cycles, runs the events that fall due and is the point where a
// pending, unmasked IRQ is taken (the handler is called through its pISR_*
// word, as the board's boot code dispatches it). Polls skip to the next event
// (wait.h). A bus fault enters the data-abort handler. The status register is
// modelled for its mode and IRQ/FIQ-disable bits.
//
// The host side of the firmware lives here too: its load-time data put back
// at every reset (firmware_state.h), and its frame buffer, which lies in this
// process, mapped on the bus for the LCD controller's fetch while the CPU
// exists. Only one NativeCpu can exist at a time: the firmware's globals and
// its register layer are those of this process.
#pragma once

#include "cpu/cpu.h"
#include "cpu/wait.h"
#include "devices/intc.h"
#include "host_port.h"

#include <array>
#include <functional>
#include <memory>
#include <string>

namespace vboard {

class Board;

class NativeCpu final : public Cpu, public platform::HostPort {
public:
    static constexpr uint32_t kAccessCycles = 4;  // one ldr/str and its address arithmetic
    static constexpr uint32_t kLoopCycles = 4;    // one pass of the delay loop: subs + bne
    static constexpr uint32_t kVectorBase = 0x0c7fff00;

    using Stop = vboard::Stop;
    using Outcome = vboard::Outcome;

    // `entry` is what run() starts after a reset: the firmware's main.
    explicit NativeCpu(Board &board, std::function<void()> entry = {});
    ~NativeCpu() override;
    NativeCpu(const NativeCpu &) = delete;
    NativeCpu &operator=(const NativeCpu &) = delete;

    // Cpu
    std::string_view name() const override { return "native"; }
    Outcome run(Picos deadline) override;
    void request_stop() override { stop_requested_ = true; }
    void reset() override;
    Stats stats() const override;

    // Runs fn (one firmware function) in the firmware's context in place of
    // the entry, until it returns or the run ends as run() does; a run still
    // suspended is dropped first. A later run() goes on with fn.
    Outcome call(std::function<void()> fn, Picos deadline = UINT64_MAX);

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
    class Context;

    // Runs `start` from its beginning, or (when empty) goes on with the body in progress.
    Outcome resume(Picos deadline, std::function<void()> start);
    void reset_core();
    // Firmware side: hands `outcome` to the caller of run() and waits to be resumed.
    void suspend(Outcome outcome);
    void spend(uint64_t cycles);
    void check_stop();
    void take_interrupts();
    void enter_handler(uint32_t vector_offset, uint32_t mode, uint32_t disable_bits);
    void wait(std::string_view what, std::optional<uint32_t> reg = std::nullopt);
    void idle();

    Board &board_;
    std::function<void()> entry_;
    std::unique_ptr<Context> context_;
    Outcome outcome_{Stop::Returned, {}};
    uint32_t cpsr_ = 0xd3;
    Picos deadline_ = UINT64_MAX;
    bool stop_requested_ = false;
    uint64_t cycles_ = 0;
    uint64_t irqs_taken_ = 0;
    uint64_t resets_ = 0;
    std::array<uint64_t, Intc::kSources> irqs_by_source_{};
    PollDetector poll_;
    std::function<void()> preempt_hook_;
    AccessHook access_hook_;
};

}  // namespace vboard
