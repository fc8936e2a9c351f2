/*
 * Times a conversion as two phases on one clock event: a start delay of one ADC clock, then
 * sixteen more for the conversion. start() enters the first phase, and step() moves to the second
 * and then delivers result, flag and interrupt. pause_or_resume() is what puts event_ on the
 * clock, so each phase sets remaining_ before calling it.
 */
#include "devices/adc.h"

namespace vboard {

namespace {
constexpr uint32_t kCon = 0x0, kPsr = 0x4, kDat = 0x8;
}  // namespace

Adc::Adc(Clock &clock, SysCtl &sysctl, Intc &intc, Log &log)
    : clock_(clock), sysctl_(sysctl), intc_(intc), log_(log), event_(clock, [this] { step(); }) {
    sysctl_.on_clock_change([this] { pause_or_resume(); });
    reset();
}

// The input, the stray bits and the conversion count survive a reset.
void Adc::reset() {
    event_.cancel();
    con_ = kSleep;
    psr_ = 0;
    dat_ = 0;
    flag_ = false;
    restart_ = false;
    phase_ = Phase::Idle;
    remaining_ = 0;
}

Picos Adc::adc_clock_period() const { return Clock::cycles_of(2 * (psr_ + 1), clock_.mclk()); }

uint32_t Adc::read(uint32_t offset, unsigned) {
    switch (offset) {
        case kCon: {
            const bool start_pending = phase_ == Phase::Starting || restart_;
            return (con_ & ~(kStart | kFlag)) | (start_pending ? kStart : 0) | (flag_ ? kFlag : 0);
        }
        case kPsr: return psr_;
        case kDat: {
            const uint32_t v = dat_ | stray_;
            if ((con_ & kReadStart) != 0) start();
            return v;
        }
        default:
            log_.guest_error("adc", "read of undefined register " + hex(kBase + offset));
            return 0;
    }
}

void Adc::write(uint32_t offset, unsigned, uint32_t value) {
    switch (offset) {
        case kCon:
            // The start bit is not stored; it acts once, after the new sleep bit has taken effect.
            con_ = value & (kReadStart | kSleep | (7u << 2));
            pause_or_resume();
            if ((value & kStart) != 0) start();
            return;
        case kPsr:
            psr_ = value & 0xffu;
            return;
        case kDat:
            log_.guest_error("adc", "write to the read-only ADCDAT: ignored");
            return;
        default:
            log_.guest_error("adc", "write to undefined register " + hex(kBase + offset));
            return;
    }
}

void Adc::start() {
    if (phase_ != Phase::Idle) {
        // Further starts before the converter is idle merge into one extra conversion.
        restart_ = true;
        return;
    }
    phase_ = Phase::Starting;
    remaining_ = adc_clock_period();
    pause_or_resume();
}

void Adc::step() {
    if (phase_ == Phase::Starting) {
        phase_ = Phase::Converting;
        flag_ = false;
        held_ = static_cast<uint16_t>((input_ ? input_(channel()) : 0) & 0x3ffu);
        remaining_ = conversion_time();
        pause_or_resume();
        return;
    }
    // Idle has to come first, or start() below would only set restart_ again.
    phase_ = Phase::Idle;
    dat_ = held_;
    flag_ = true;
    ++conversions_;
    intc_.request(kIrqBit);
    if (restart_) {
        restart_ = false;
        start();
    }
}

void Adc::pause_or_resume() {
    if (phase_ == Phase::Idle) return;
    // If the clock stops with 100 units of a phase left, remaining_ holds 100 and the event is
    // scheduled 100 ahead once the converter can run again.
    if (can_run() && !event_.pending()) {
        event_.schedule_in(remaining_);
    } else if (!can_run() && event_.pending()) {
        remaining_ = event_.when() - clock_.now();
        event_.cancel();
    }
}

}  // namespace vboard
