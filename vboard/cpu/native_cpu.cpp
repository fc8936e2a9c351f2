#include "cpu/native_cpu.h"

#include "board/board.h"
#include "board/firmware_state.h"

#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace vboard {

namespace {
constexpr uint32_t kModeMask = 0x1f, kIrqMode = 0x12, kFiqMode = 0x11, kAbtMode = 0x17;
constexpr uint32_t kIrqDisable = 0x80, kFiqDisable = 0x40, kResetCpsr = 0xd3;
constexpr uint32_t kIrqWord = 0x18, kFiqWord = 0x1c, kDabortWord = 0x10;
constexpr const char *kFrameBuffer = "firmware frame buffer";

// Thrown inside the firmware's context to unwind it when the context is dropped.
struct Killed {};
}  // namespace

// The firmware's context: one thread that only ever runs while the caller
// of start() or resume() waits for it, so the two never run at the same time
// and every hand-over orders what each one wrote before it. It runs one body
// (the firmware's entry, or a single function) at a time; a body suspended
// half-way is unwound when it is dropped.
class NativeCpu::Context {
public:
    Context() : thread_([this] { serve(); }) {}
    ~Context() {
        drop();
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
            firmware_turn_ = true;
        }
        turn_.notify_all();
        thread_.join();
    }
    Context(const Context &) = delete;
    Context &operator=(const Context &) = delete;

    // Caller side. start() runs a new body (none may be in progress) until it
    // suspends or returns; resume() goes on with a suspended one.
    void start(std::function<void()> body) {
        {
            std::lock_guard lock(mutex_);
            body_ = std::move(body);
            busy_ = true;
        }
        resume();
    }
    void resume() {
        std::unique_lock lock(mutex_);
        firmware_turn_ = true;
        turn_.notify_all();
        turn_.wait(lock, [this] { return !firmware_turn_; });
    }
    // A body has been started and has neither returned nor been dropped.
    bool busy() const { return busy_; }
    // Unwinds a suspended body.
    void drop() {
        if (!busy_) return;
        killed_ = true;
        resume();
    }
    // What the last body threw, once.
    std::exception_ptr take_error() { return std::exchange(error_, nullptr); }

    // Firmware side: back to the caller until resumed; unwinds when dropped.
    void suspend() {
        std::unique_lock lock(mutex_);
        firmware_turn_ = false;
        turn_.notify_all();
        turn_.wait(lock, [this] { return firmware_turn_; });
        if (killed_) {
            killed_ = false;
            throw Killed{};
        }
    }

private:
    void serve() {
        for (;;) {
            std::function<void()> body;
            {
                std::unique_lock lock(mutex_);
                turn_.wait(lock, [this] { return firmware_turn_; });
                if (quit_) return;
                body = std::move(body_);
            }
            try {
                body();
            } catch (const Killed &) {
            } catch (...) {
                error_ = std::current_exception();
            }
            std::lock_guard lock(mutex_);
            busy_ = false;
            firmware_turn_ = false;
            turn_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable turn_;
    bool firmware_turn_ = false, busy_ = false, killed_ = false, quit_ = false;
    std::function<void()> body_;
    std::exception_ptr error_;
    std::thread thread_;  // last: it starts once the rest is built
};

NativeCpu::NativeCpu(Board &board, std::function<void()> entry)
    : board_(board), entry_(std::move(entry)), context_(std::make_unique<Context>()) {
    if (platform::attached() != nullptr) throw std::logic_error("only one native CPU can run the host firmware at a time");
    platform::attach(this);
    if (auto fb = firmware_state::lcd_buffer_section(); !fb.empty()) board_.bus.map_host_memory(kFrameBuffer, fb);
    firmware_state::restore();
}

NativeCpu::~NativeCpu() {
    context_.reset();  // unwinds a run in progress while the board is still there
    board_.bus.unmap_host_memory(kFrameBuffer);
    platform::attach(nullptr);
}

void NativeCpu::reset_core() {
    cpsr_ = kResetCpsr;
    poll_ = PollDetector{};
}

void NativeCpu::reset() {
    context_->drop();
    board_.reset();
    firmware_state::restore();
    reset_core();
}

Cpu::Stats NativeCpu::stats() const { return Stats{0, cycles_, irqs_taken_, resets_}; }

NativeCpu::Outcome NativeCpu::run(Picos deadline) {
    if (context_->busy()) return resume(deadline, {});
    if (!entry_) throw std::logic_error("native CPU: no firmware entry to run");
    return resume(deadline, entry_);
}

NativeCpu::Outcome NativeCpu::call(std::function<void()> fn, Picos deadline) {
    context_->drop();
    return resume(deadline, std::move(fn));
}

NativeCpu::Outcome NativeCpu::resume(Picos deadline, std::function<void()> start) {
    deadline_ = deadline;
    stop_requested_ = false;
    if (start) {
        context_->start(std::move(start));
    } else {
        context_->resume();
    }
    deadline_ = UINT64_MAX;
    if (!context_->busy()) {
        if (const std::exception_ptr error = context_->take_error()) std::rethrow_exception(error);
        return Outcome{Stop::Returned, {}};
    }
    const Outcome outcome = outcome_;
    if (outcome.stop == Stop::Reset) {
        ++resets_;
        reset();
    }
    return outcome;
}

void NativeCpu::suspend(Outcome outcome) {
    outcome_ = std::move(outcome);
    context_->suspend();
}

void NativeCpu::check_stop() {
    for (;;) {
        if (board_.watchdog.reset_requested()) {
            suspend(Outcome{Stop::Reset, "board reset by the watchdog"});  // never resumed: the context is dropped
        } else if (stop_requested_) {
            stop_requested_ = false;
            suspend(Outcome{Stop::Requested, "stopped"});
        } else if (board_.clock.now() >= deadline_) {
            suspend(Outcome{Stop::Deadline, "deadline reached"});
        } else {
            return;
        }
    }
}

void NativeCpu::spend(uint64_t cycles) {
    cycles_ += cycles;
    Picos target = after(board_.clock.now(), board_.clock.cycles(cycles));
    if (target > deadline_) target = deadline_;
    board_.clock.run_until(target);
}

void NativeCpu::take_interrupts() {
    // A request still pending when a handler returns is taken before the
    // interrupted code goes on, as the core does at the next instruction.
    Intc &intc = board_.intc;
    for (;;) {
        check_stop();
        if ((cpsr_ & kFiqDisable) == 0 && intc.fiq_line()) {
            enter_handler(kFiqWord, kFiqMode, kIrqDisable | kFiqDisable);
            continue;
        }
        if ((cpsr_ & kIrqDisable) != 0 || !intc.irq_line()) return;
        const bool vectored = intc.vectored();
        auto source = intc.acknowledge_irq();
        if (!source) return;  // the request vanished: the word at 0x18 just returns
        ++irqs_taken_;
        ++irqs_by_source_[static_cast<size_t>(*source)];
        enter_handler(vectored ? 0x20 + 4u * static_cast<uint32_t>(*source) : kIrqWord, kIrqMode, kIrqDisable);
    }
}

void NativeCpu::enter_handler(uint32_t vector_offset, uint32_t mode, uint32_t disable_bits) {
    uint32_t word = 0;
    std::memcpy(&word, board_.bus.sdram().host(kVectorBase + vector_offset), 4);
    if (word == 0) {
        board_.log.guest_error("cpu", "exception vector " + hex(kVectorBase + vector_offset) + " is empty");
        for (;;) suspend(Outcome{Stop::Hang, "jump through an empty vector at " + hex(kVectorBase + vector_offset)});
    }
    const uint32_t saved = cpsr_;
    cpsr_ = (cpsr_ & ~kModeMask) | mode | disable_bits;
    poll_.interrupt();
    const std::string name = vector_offset >= 0x20 ? std::string(Intc::source_name(static_cast<int>((vector_offset - 0x20) / 4)))
                             : vector_offset == kIrqWord ? "IRQ"
                             : vector_offset == kFiqWord ? "FIQ"
                                                         : "data abort";
    board_.shares.enter(name, board_.clock.now(), cycles_);
    reinterpret_cast<void (*)()>(static_cast<uintptr_t>(word))();
    board_.shares.leave(board_.clock.now(), cycles_);
    cpsr_ = saved;
    poll_.interrupt();
}

void NativeCpu::wait(std::string_view what, std::optional<uint32_t> reg) {
    if (auto hang = wait_for_event(board_.clock, deadline_, what, reg)) suspend(*hang);
}

void NativeCpu::idle() {
    const Picos from = board_.clock.now();
    while (!board_.intc.irq_line() && !board_.intc.fiq_line()) {
        check_stop();
        wait("idles");
    }
    board_.shares.idled(from, board_.clock.now());
    board_.sysctl.wake();
}

uint32_t NativeCpu::read(uint32_t addr, unsigned size) {
    spend(kAccessCycles);
    take_interrupts();
    uint32_t value = 0;
    try {
        value = board_.bus.load(addr, size);
    } catch (const BusFault &) {
        enter_handler(kDabortWord, kAbtMode, kIrqDisable);
        return 0;
    }
    if (access_hook_) access_hook_(addr, false, value);
    if (poll_.read(addr, value)) wait("polls", addr);
    return value;
}

void NativeCpu::write(uint32_t addr, unsigned size, uint32_t value) {
    spend(kAccessCycles);
    take_interrupts();
    poll_.interrupt();
    try {
        board_.bus.store(addr, size, value);
    } catch (const BusFault &) {
        enter_handler(kDabortWord, kAbtMode, kIrqDisable);
        return;
    }
    if (access_hook_) access_hook_(addr, true, value);
    if (board_.sysctl.idle()) idle();
    take_interrupts();  // the write may have unmasked a pending request
}

void NativeCpu::delay_loop(uint32_t iterations) {
    Clock &clock = board_.clock;
    uint64_t cycles = static_cast<uint64_t>(iterations) * kLoopCycles;
    cycles_ += cycles;
    poll_.interrupt();
    while (cycles != 0) {
        check_stop();
        const Picos now = clock.now();
        const Picos end = now + clock.cycles(cycles);
        Picos stop_at = end;
        if (clock.next_event() < stop_at) stop_at = clock.next_event();
        if (deadline_ < stop_at) stop_at = deadline_;
        clock.advance_to(stop_at);
        const uint64_t done = stop_at >= end ? cycles : (stop_at - now) * clock.mclk() / kPicosPerSecond;
        cycles -= done < cycles ? done : cycles;
        if (stop_at >= end) cycles = 0;
        clock.run_due();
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

}  // namespace vboard
