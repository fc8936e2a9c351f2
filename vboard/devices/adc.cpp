/*
 * Runs each conversion as two timed phases on one clock event: step() ends Starting by sampling
 * the input, and ends Converting by publishing the result and pulsing the interrupt line. An
 * ADCCON write or a read-start read of ADCDAT enters through start(). Sleep and clock gating meet
 * in pause_or_resume(), which parks the time left in remaining_.
 */
#include "devices/adc.h"

namespace vboard {

namespace {

// ADCCON: the start bit is an action (reads 1 until the conversion begins),
// the end flag is read-only, set and cleared by the conversion. ADCDAT holds
// the last result.
constexpr Register kCon{.name = "ADCCON", .offset = 0x0, .writable = 0x3e, .reset = 0x20};
constexpr Register kPsr{.name = "ADCPSR", .offset = 0x4, .writable = 0xff};
constexpr Register kDat{.name = "ADCDAT", .offset = 0x8, .access = Access::ReadOnly};
constexpr std::array kRegisters = {kCon, kPsr, kDat};

// ADCCON
constexpr Field kStart = bit(0), kReadStart = bit(1), kChannel = bits(4, 2), kSleep = bit(5), kFlag = bit(6);
// ADCDAT
constexpr Field kResult = bits(9, 0);

}  // namespace

Adc::Adc(Clock &clock, SysCtl &sysctl)
    : clock_(clock),
      sysctl_(sysctl),
      event_(clock, [this] { step(); }),
      regs_(kRegisters),
      con_(regs_[kCon]),
      psr_(regs_[kPsr]) {
    sysctl_.on_clock_change([this] { pause_or_resume(); });
    reset();
}

std::span<const Register> Adc::registers() const { return kRegisters; }

void Adc::reset() {
    event_.cancel();
    regs_.reset();
    restart_ = false;
    phase_ = Phase::Idle;
    remaining_ = 0;
}

void Adc::set_stray_bits(uint32_t bits) { stray_ = bits & ~kResult.mask(); }

bool Adc::asleep() const { return kSleep.in(con_); }
int Adc::channel() const { return static_cast<int>(kChannel.of(con_)); }

// At ADCPSR = 19 and 64 MHz this is 2 x 20 = 40 cycles, 625 ns. It is taken as a phase begins, so
// a later ADCPSR write leaves the running phase alone.
Picos Adc::adc_clock_period() const { return Clock::cycles_of(2 * (psr_ + 1), clock_.mclk()); }

uint32_t Adc::read(uint32_t offset, unsigned) {
    switch (offset) {
        case kCon.offset: return regs_.read(offset) | kStart.put(phase_ == Phase::Starting || restart_);
        case kDat.offset: {
            const uint32_t v = regs_.read(offset) | stray_;
            if (kReadStart.in(con_)) start();
            return v;
        }
        default: return regs_.read(offset);
    }
}

void Adc::write(uint32_t offset, unsigned, uint32_t value) {
    regs_.write(offset, value);
    if (offset == kCon.offset) {
        pause_or_resume();
        // Tested in the written value, because bit 0 is outside ADCCON's writable mask.
        if (kStart.in(value)) start();
    }
}

void Adc::start() {
    if (phase_ != Phase::Idle) {
        // A single flag: several starts during one conversion queue only one more.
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
        con_ = kFlag.with(con_, 0);
        // Held apart until the end, so ADCDAT keeps the previous result meanwhile. Without an
        // input function the code is 0.
        held_ = static_cast<uint16_t>(kResult.of(input_ ? input_(channel()) : 0));
        remaining_ = conversion_time();
        pause_or_resume();
        return;
    }
    // Idle must come before the queued start() below, which would otherwise just queue itself
    // again.
    phase_ = Phase::Idle;
    regs_[kDat] = held_;
    con_ = kFlag.with(con_, 1);
    ++conversions_;
    lines_[0].pulse();
    if (restart_) {
        restart_ = false;
        start();
    }
}

// A pending event means the phase is running, so repeated calls change nothing. A 10 us conversion
// stopped after 4 us keeps 6 us in remaining_.
void Adc::pause_or_resume() {
    if (phase_ == Phase::Idle) return;
    if (can_run() && !event_.pending()) {
        event_.schedule_in(remaining_);
    } else if (!can_run() && event_.pending()) {
        remaining_ = event_.when() - clock_.now();
        event_.cancel();
    }
}

void Adc::state(StateIo &io) {
    io.mark("adc");
    io(event_);
    regs_.state(io);
    io(stray_);
    io(restart_);
    io(phase_);
    io(remaining_);
    io(held_);
    io(conversions_);
}

}  // namespace vboard
