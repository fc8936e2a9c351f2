#include "devices/timers.h"

#include <string>

namespace vboard {

namespace {

constexpr Register kTcfg0{.name = "TCFG0", .offset = 0x00};
constexpr Register kTcfg1{.name = "TCFG1", .offset = 0x04, .writable = 0x0fffffff};
constexpr Register kTcon{.name = "TCON", .offset = 0x08, .writable = 0x07ffff1f};
constexpr Register buffer(std::string_view name, uint32_t offset) {
    return {.name = name, .offset = offset, .writable = 0xffff};
}
constexpr Register live(std::string_view name, uint32_t offset) {
    return {.name = name, .offset = offset, .access = Access::ReadOnly};
}
// One row a timer.
// clang-format off
constexpr std::array kRegisters = {
    kTcfg0, kTcfg1, kTcon,
    buffer("TCNTB0", 0x0c), buffer("TCMPB0", 0x10), live("TCNTO0", 0x14),
    buffer("TCNTB1", 0x18), buffer("TCMPB1", 0x1c), live("TCNTO1", 0x20),
    buffer("TCNTB2", 0x24), buffer("TCMPB2", 0x28), live("TCNTO2", 0x2c),
    buffer("TCNTB3", 0x30), buffer("TCMPB3", 0x34), live("TCNTO3", 0x38),
    buffer("TCNTB4", 0x3c), buffer("TCMPB4", 0x40), live("TCNTO4", 0x44),
    buffer("TCNTB5", 0x48), live("TCNTO5", 0x4c),
};
// clang-format on

// Timers 0..4: TCNTBn, TCMPBn, TCNTOn from 0x0c, 0x0c apart; timer 5 apart,
// without TCMPB.
constexpr uint32_t kFirstBuffer = 0x0c, kStride = 0x0c, kTcntb5 = 0x48, kTcnto5 = 0x4c;
constexpr size_t kTimer5 = 5;
constexpr const Register &tcntb(size_t n) { return kRegisters[n < kTimer5 ? 3 + 3 * n : 18]; }
constexpr const Register &tcmpb(size_t n) { return kRegisters[4 + 3 * n]; }
// The timer whose TCNTOn is at `offset`; kTimers for any other register.
constexpr size_t counted_at(uint32_t offset) {
    if (offset == kTcnto5) return kTimer5;
    if (offset < kFirstBuffer || offset >= kTcntb5 || (offset - kFirstBuffer) % kStride != 8) return Timers::kTimers;
    return (offset - kFirstBuffer) / kStride;
}
static_assert(tcntb(kTimer5).name == "TCNTB5" && tcmpb(4).name == "TCMPB4" && counted_at(0x44) == 4 &&
              counted_at(0x40) == Timers::kTimers);

// TCFG0: the prescaler of timers 0/1, 2/3, 4/5.
constexpr std::array<Field, 3> kPrescaler = {bits(7, 0), bits(15, 8), bits(23, 16)};
// TCFG1: MUXn, and the timer (1..6) that requests DMA instead of its interrupt.
constexpr Field mux(size_t n) { return bits(4 * static_cast<unsigned>(n) + 3, 4 * static_cast<unsigned>(n)); }
constexpr Field kDmaSelect = bits(27, 24);
constexpr uint32_t kMuxExternal = 4, kMuxReserved = 8;  // 01xx: 1/32 (timers 0..3) or TCLK/EXTCLK; 1xxx
// TCON: start, manual update, inverter, auto-reload of each timer (timer 5:
// no inverter, auto-reload right after its update bit); timer 0's dead zone.
struct TconBits {
    Field start, update, inverter, reload;
};
constexpr std::array<TconBits, Timers::kTimers> kTconBits = {{
    {bit(0), bit(1), bit(2), bit(3)},
    {bit(8), bit(9), bit(10), bit(11)},
    {bit(12), bit(13), bit(14), bit(15)},
    {bit(16), bit(17), bit(18), bit(19)},
    {bit(20), bit(21), bit(22), bit(23)},
    {bit(24), bit(25), {24, 0}, bit(26)},  // no inverter: an empty field
}};
constexpr Field kDeadZone = bit(4);

std::string timer_name(size_t n) { return "timer " + std::to_string(n); }

}  // namespace

Timers::Timers(Clock &clock, SysCtl &sysctl, Log &log)
    : clock_(clock),
      sysctl_(sysctl),
      log_(log),
      regs_(kRegisters),
      tcfg0_(regs_[kTcfg0]),
      tcfg1_(regs_[kTcfg1]),
      tcon_(regs_[kTcon]) {
    for (size_t n = 0; n < kTimers; ++n) {
        timers_[n].counter = std::make_unique<DownCounter>(clock_, [this, n] { return expire(n); });
    }
    sysctl_.on_clock_change([this] { retime_all(); });
    reset();
}

std::span<const Register> Timers::registers() const { return kRegisters; }

void Timers::reset() {
    for (Timer &t : timers_) {
        t.counter->clear();
        t.compare = 0;
        t.expiries = 0;
    }
    regs_.reset();
    tcon_history_.clear();
}

uint32_t Timers::cycles_per_count(size_t n) const {
    const uint32_t prescaler = kPrescaler[n / 2].of(tcfg0_);
    const uint32_t code = mux(n).of(tcfg1_);
    uint32_t divider = 2u << (code & 3);
    if ((code & kMuxExternal) != 0) {
        if (n >= 4) return 0;  // TCLK / EXTCLK: not connected in the model
        divider = 32;
    }
    return (prescaler + 1) * divider;
}

Picos Timers::period(int timer) const {
    const auto n = static_cast<size_t>(timer);
    return Clock::cycles_of(static_cast<uint64_t>(regs_[tcntb(n)]) * cycles_per_count(n), clock_.mclk());
}

void Timers::retime(size_t n) {
    const bool running = kTconBits[n].start.in(tcon_) && sysctl_.clock_on(kClockBit);
    timers_[n].counter->set_rate(running ? cycles_per_count(n) : 0);
}

void Timers::retime_all() {
    for (size_t n = 0; n < kTimers; ++n) retime(n);
}

// The counter has reached 0: the one place that decides the period and the
// only one that drives the lines. With auto-reload the buffer is taken at this
// same instant (N counts a period).
uint32_t Timers::expire(size_t n) {
    Timer &t = timers_[n];
    ++t.expiries;
    if (kDmaSelect.of(tcfg1_) != n + 1) lines_[n].pulse();
    if (!kTconBits[n].reload.in(tcon_)) return 0;
    take_compare(n);
    return regs_[tcntb(n)];
}

void Timers::take_compare(size_t n) { timers_[n].compare = static_cast<uint16_t>(n < kTimer5 ? regs_[tcmpb(n)] : 0); }

void Timers::tcon_written(uint32_t old, uint32_t value) {
    tcon_history_.push({clock_.now(), value});
    for (size_t n = 0; n < kTimers; ++n) {
        Timer &t = timers_[n];
        const TconBits &b = kTconBits[n];
        const std::string who = timer_name(n);
        retime(n);
        if (b.update.in(tcon_)) {
            t.counter->load(regs_[tcntb(n)]);
            take_compare(n);
            if (b.start.in(tcon_)) {
                log_.guest_error("timers", who +
                                               ": manual update written together with start (undocumented); "
                                               "modelled as a load, counting from it");
            }
        }
        const bool started = b.start.in(tcon_) && !b.start.in(old);
        // The prescalers and dividers run freely (timers 2 and 3 share one): a
        // start does not restart them, so the first count comes at the next
        // timer clock edge, not one whole clock after the start.
        if (started) t.counter->align_to_free_running_clock();
        if (started && t.counter->count() == 0 && b.reload.in(tcon_)) {
            log_.guest_error("timers", who +
                                           " started with auto-reload at count 0, without a manual update: the "
                                           "S3C44B0X's documentation asks for one before the start and does not "
                                           "say what a counter at 0 does then (it may take TCNTB at its first "
                                           "clock, one early interrupt, or stand); the model has it stand");
        }
        if (b.inverter.in(tcon_) && !b.inverter.in(old)) {
            log_.unimplemented("timers", who + ": output inverter (TOUT pins not modelled)");
        }
    }
    if (kDeadZone.in(tcon_) && !kDeadZone.in(old)) {
        log_.unimplemented("timers", "dead zone of timer 0 (TOUT pins not modelled)");
    }
}

void Timers::check_tcfg1(uint32_t value) {
    for (size_t n = 0; n < kTimers; ++n) {
        const uint32_t code = mux(n).of(value);
        if ((code & kMuxReserved) != 0) {
            log_.guest_error("timers", timer_name(n) + ": reserved divider code " + hex(code));
        }
        if ((code & kMuxExternal) != 0 && n >= 4) {
            log_.unimplemented("timers", timer_name(n) + ": external clock input (not modelled: the timer stands)");
        }
    }
    const uint32_t dma = kDmaSelect.of(value);
    if (dma > kTimers) {
        log_.guest_error("timers", "reserved DMA selection " + hex(dma) + " in TCFG1");
    } else if (dma != 0) {
        log_.unimplemented("timers", timer_name(dma - 1) + " requests DMA (not modelled): it raises no interrupt");
    }
}

uint32_t Timers::read(uint32_t offset, unsigned) {
    const size_t n = counted_at(offset);
    return n < kTimers ? timers_[n].counter->count() : regs_.read(offset);
}

void Timers::write(uint32_t offset, unsigned, uint32_t value) {
    const uint32_t held = regs_.write(offset, value);
    switch (offset) {
        case kTcfg0.offset: retime_all(); break;
        case kTcfg1.offset:
            check_tcfg1(value & kTcfg1.writable);
            retime_all();
            break;
        case kTcon.offset: tcon_written(held, value); break;
        default: break;  // TCNTBn, TCMPBn: taken at the next manual update or reload
    }
}

void state_fields(StateIo &io, Timers::TconWrite &v) {
    io(v.time);
    io(v.value);
}

void Timers::state(StateIo &io) {
    io.mark("timers");
    for (Timer &t : timers_) {
        io(t.compare);
        io(t.expiries);
        t.counter->state(io);
    }
    regs_.state(io);
    tcon_history_.state(io);
}

}  // namespace vboard
