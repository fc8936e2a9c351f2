#include "devices/timers.h"

#include <string>

namespace vboard {

namespace {

constexpr uint32_t kTcfg0 = 0x00, kTcfg1 = 0x04, kTcon = 0x08;
constexpr uint32_t kFirstBuffer = 0x0c, kStride = 0x0c;  // TCNTBn, TCMPBn, TCNTOn of timers 0..4
constexpr uint32_t kTcntb5 = 0x48, kTcnto5 = 0x4c;
constexpr uint32_t kTconMask = 0x07ffff1f;
constexpr uint32_t kDeadZone = 1u << 4;
constexpr uint32_t kTcfg1Mask = 0x0fffffff;

// Bit 0 of each timer's TCON field: start; +1 manual update; +2 inverter and
// +3 auto-reload (timer 5: no inverter, auto-reload at +2).
constexpr std::array<int, Timers::kTimers> kTconShift = {0, 8, 12, 16, 20, 24};

constexpr uint32_t start_bit(size_t n) { return 1u << kTconShift[n]; }
constexpr uint32_t update_bit(size_t n) { return 2u << kTconShift[n]; }
constexpr uint32_t inverter_bit(size_t n) { return n < 5 ? 4u << kTconShift[n] : 0; }
constexpr uint32_t reload_bit(size_t n) { return (n < 5 ? 8u : 4u) << kTconShift[n]; }

uint32_t mux_of(uint32_t tcfg1, size_t n) { return (tcfg1 >> (4 * n)) & 0xf; }
// TCFG1 bits 27:24: 0 none, 1..6 timer 0..5 requests DMA instead of its interrupt.
uint32_t dma_select(uint32_t tcfg1) { return (tcfg1 >> 24) & 0xf; }

std::string timer_name(size_t n) { return "timer " + std::to_string(n); }

}  // namespace

Timers::Timers(Clock &clock, SysCtl &sysctl, Intc &intc, Log &log)
    : clock_(clock),
      sysctl_(sysctl),
      intc_(intc),
      log_(log),
      zero_events_(make_events(*this, std::make_index_sequence<kTimers>{})) {
    sysctl_.on_clock_change([this] { sync_all(); });
    reset();
}

void Timers::reset() {
    for (Event &e : zero_events_) e.cancel();
    timers_ = {};
    tcfg0_ = 0;
    tcfg1_ = 0;
    tcon_ = 0;
    tcon_history_.clear();
}

uint32_t Timers::cycles_per_count(size_t n) const {
    const uint32_t prescaler = (tcfg0_ >> (8 * (n / 2))) & 0xff;
    const uint32_t mux = mux_of(tcfg1_, n);
    uint32_t divider = 2u << (mux & 3);
    if ((mux & 4) != 0) {
        if (n >= 4) return 0;  // TCLK / EXTCLK: not connected in the model
        divider = 32;
    }
    return (prescaler + 1) * divider;
}

Picos Timers::period(int timer) const {
    const auto n = static_cast<size_t>(timer);
    return Clock::cycles_of(static_cast<uint64_t>(timers_[n].tcntb) * cycles_per_count(n), clock_.mclk());
}

bool Timers::counting(size_t n) const {
    return (tcon_ & start_bit(n)) != 0 && sysctl_.clock_on(kClockBit) && cycles_per_count(n) != 0 &&
           timers_[n].count != 0;
}

// Brings the counter of timer n up to now at the rate it has run at since the
// last call; expiries on the way are taken in order.
void Timers::catch_up(size_t n) {
    Timer &t = timers_[n];
    const Picos now = clock_.now();
    if (t.hz != 0) {
        const Wide unit = static_cast<Wide>(cycles_per_count(n)) * kPicosPerSecond;
        t.progress += static_cast<Wide>(now - t.since) * t.hz;
        Wide counts = t.progress / unit;
        t.progress %= unit;
        while (counts != 0 && t.count != 0) {
            if (counts < t.count) {
                t.count = static_cast<uint16_t>(t.count - counts);
                counts = 0;
            } else {
                counts -= t.count;
                t.count = 0;
                expire(n);
            }
        }
        if (t.count == 0) t.progress = 0;
    }
    t.since = now;
}

// Fixes the rate of timer n from now on and schedules its next zero.
void Timers::resume(size_t n) {
    Timer &t = timers_[n];
    Event &zero = zero_events_[n];
    t.hz = counting(n) ? clock_.mclk() : 0;
    if (t.hz == 0) {
        zero.cancel();
        return;
    }
    const Wide total = static_cast<Wide>(t.count) * cycles_per_count(n) * kPicosPerSecond;
    const Wide left = total > t.progress ? total - t.progress : 0;
    zero.schedule_at(t.since + static_cast<Picos>((left + t.hz - 1) / t.hz));
}

void Timers::sync(size_t n) {
    catch_up(n);
    resume(n);
}

void Timers::sync_all() {
    for (size_t n = 0; n < kTimers; ++n) sync(n);
}

// The counter has reached 0. The one place that decides the period: with
// auto-reload the buffer is taken at this same instant (N counts a period).
void Timers::expire(size_t n) {
    Timer &t = timers_[n];
    ++t.expiries;
    if (dma_select(tcfg1_) != n + 1) intc_.request(irq_bit(static_cast<int>(n)));
    if ((tcon_ & reload_bit(n)) != 0) {
        t.count = t.tcntb;
        t.compare = t.tcmpb;
    }
}

void Timers::write_tcon(uint32_t value) {
    tcon_history_.push_back({clock_.now(), value});
    for (size_t n = 0; n < kTimers; ++n) catch_up(n);
    const uint32_t old = tcon_;
    tcon_ = value & kTconMask;
    for (size_t n = 0; n < kTimers; ++n) {
        Timer &t = timers_[n];
        const std::string who = timer_name(n);
        if ((tcon_ & update_bit(n)) != 0) {
            t.count = t.tcntb;
            t.compare = t.tcmpb;
            t.progress = 0;
            if ((tcon_ & start_bit(n)) != 0) {
                log_.guest_error("timers", who + ": manual update written together with start (undocumented); "
                                            "modelled as a load, counting from it");
            }
        }
        const bool started = (tcon_ & start_bit(n)) != 0 && (old & start_bit(n)) == 0;
        if (started && cycles_per_count(n) != 0) {
            // The prescalers and dividers run freely (timers 2 and 3 share one):
            // a start does not restart them, so the first count comes at the
            // next timer clock edge, not one whole clock after the start.
            const Wide unit = static_cast<Wide>(cycles_per_count(n)) * kPicosPerSecond;
            t.progress = (static_cast<Wide>(clock_.now()) * clock_.mclk()) % unit;
        }
        if (started && t.count == 0 && (tcon_ & reload_bit(n)) != 0) {
            log_.guest_error("timers", who + " started with auto-reload at count 0: it needs a manual update first; "
                                              "it stands");
        }
        if ((tcon_ & inverter_bit(n)) != 0 && (old & inverter_bit(n)) == 0) {
            log_.unimplemented("timers", who + ": output inverter (TOUT pins not modelled)");
        }
    }
    if ((tcon_ & kDeadZone) != 0 && (old & kDeadZone) == 0) {
        log_.unimplemented("timers", "dead zone of timer 0 (TOUT pins not modelled)");
    }
    for (size_t n = 0; n < kTimers; ++n) resume(n);
}

void Timers::check_tcfg1(uint32_t value) {
    for (size_t n = 0; n < kTimers; ++n) {
        const uint32_t mux = mux_of(value, n);
        if ((mux & 8) != 0) log_.guest_error("timers", timer_name(n) + ": reserved divider code " + hex(mux));
        if ((mux & 4) != 0 && n >= 4) {
            log_.unimplemented("timers", timer_name(n) + ": external clock input (not modelled: the timer stands)");
        }
    }
    const uint32_t dma = dma_select(value);
    if (dma > kTimers) {
        log_.guest_error("timers", "reserved DMA selection " + hex(dma) + " in TCFG1");
    } else if (dma != 0) {
        log_.unimplemented("timers", timer_name(dma - 1) + " requests DMA (not modelled): it raises no interrupt");
    }
}

uint32_t Timers::read(uint32_t offset, unsigned) {
    switch (offset) {
        case kTcfg0: return tcfg0_;
        case kTcfg1: return tcfg1_;
        case kTcon: return tcon_;
        case kTcntb5: return timers_[5].tcntb;
        case kTcnto5: sync(5); return timers_[5].count;
        default: break;
    }
    if (offset >= kFirstBuffer && offset < kTcntb5 && (offset - kFirstBuffer) % 4 == 0) {
        const size_t n = (offset - kFirstBuffer) / kStride;
        switch ((offset - kFirstBuffer) % kStride) {
            case 0: return timers_[n].tcntb;
            case 4: return timers_[n].tcmpb;
            default: sync(n); return timers_[n].count;
        }
    }
    log_.guest_error("timers", "read of undefined register " + hex(kBase + offset));
    return 0;
}

void Timers::write(uint32_t offset, unsigned, uint32_t value) {
    switch (offset) {
        case kTcfg0:
        case kTcfg1:
            for (size_t n = 0; n < kTimers; ++n) catch_up(n);
            if (offset == kTcfg0) {
                tcfg0_ = value;
            } else {
                check_tcfg1(value & kTcfg1Mask);
                tcfg1_ = value & kTcfg1Mask;
            }
            for (size_t n = 0; n < kTimers; ++n) resume(n);
            return;
        case kTcon: write_tcon(value); return;
        case kTcntb5: timers_[5].tcntb = static_cast<uint16_t>(value); return;
        case kTcnto5: log_.guest_error("timers", "write to read-only TCNTO5 ignored"); return;
        default: break;
    }
    if (offset >= kFirstBuffer && offset < kTcntb5 && (offset - kFirstBuffer) % 4 == 0) {
        const size_t n = (offset - kFirstBuffer) / kStride;
        switch ((offset - kFirstBuffer) % kStride) {
            case 0: timers_[n].tcntb = static_cast<uint16_t>(value); return;
            case 4: timers_[n].tcmpb = static_cast<uint16_t>(value); return;
            default: log_.guest_error("timers", "write to read-only TCNTO" + std::to_string(n) + " ignored"); return;
        }
    }
    log_.guest_error("timers", "write to undefined register " + hex(kBase + offset));
}

}  // namespace vboard
