/*
 * Turns register writes into the core clock frequency, the device clock gates and the idle state,
 * and keeps the system configuration registers as plain storage. A write is stored first; where it
 * affects mclk, the frequency is recomputed from the stored fields and handed to the clock, and
 * only then are the listeners called. The field references point into the register file, so both
 * views always agree.
 */
#include "devices/sysctl.h"

#include <array>

namespace vboard {

namespace {

// The reset value holds MDIV 56, PDIV 8 and SDIV 0, which would make 64 x 8 MHz / 10 = 51.2 MHz;
// it takes effect only once PLLCON is written, even with this same value.
constexpr Register kPllcon{.name = "PLLCON", .offset = 0x0, .writable = 0xff3f3, .reset = 0x38080};
constexpr Register kClkcon{.name = "CLKCON", .offset = 0x4, .writable = 0x7fff, .reset = 0x7ff8};
constexpr Register kClkslow{.name = "CLKSLOW", .offset = 0x8, .writable = 0x3f, .reset = 0x9};
constexpr Register kLocktime{.name = "LOCKTIME", .offset = 0xc, .writable = 0xfff, .reset = 0xfff};
constexpr std::array kClockRegisters = {kPllcon, kClkcon, kClkslow, kLocktime};

// PLLCON
constexpr Field kMdiv = bits(19, 12), kPdiv = bits(9, 4), kSdiv = bits(1, 0);
// CLKCON
constexpr Field kIdle = bit(SysCtl::kIdleBit), kSlIdle = bit(1), kStop = bit(0);
// CLKSLOW
constexpr Field kSlowMode = bit(4), kSlowVal = bits(3, 0);

constexpr Register kSyscfg{.name = "SYSCFG", .offset = 0x0, .writable = 0x3f, .reset = 0x1};
constexpr Register kNcachbe0{.name = "NCACHBE0", .offset = 0x4};
constexpr Register kNcachbe1{.name = "NCACHBE1", .offset = 0x8};
constexpr Register kSbuscon{.name = "SBUSCON", .offset = 0x40000, .writable = 0x800000ff, .reset = 0x80001b1b};
constexpr std::array kConfigRegisters = {kSyscfg, kNcachbe0, kNcachbe1, kSbuscon};

// SYSCFG
constexpr Field kCacheMode = bits(2, 1);

}  // namespace

SysCtl::SysCtl(Clock &clock, Log &log)
    : clock_(clock),
      log_(log),
      regs_(kClockRegisters),
      pllcon_(regs_[kPllcon]),
      clkcon_(regs_[kClkcon]),
      clkslow_(regs_[kClkslow]) {
    reset();
}

std::span<const Register> SysCtl::registers() const { return kClockRegisters; }

void SysCtl::reset() {
    regs_.reset();
    // Cleared before update_mclk(), which reads it: mclk then falls back to kFin.
    pll_programmed_ = false;
    update_mclk();
}

void SysCtl::wake() { clkcon_ = kIdle.with(clkcon_, 0); }

void SysCtl::update_mclk() {
    uint64_t hz = kFin;
    if (pll_programmed_) {
        // The divisor is at least 2, as PDIV has 2 added, so no register value divides by zero.
        hz = (kMdiv.of(pllcon_) + 8) * static_cast<uint64_t>(kFin) / ((kPdiv.of(pllcon_) + 2) << kSdiv.of(pllcon_));
    }
    // Slow mode overrides the PLL result and divides kFin: SLOW_VAL 2 gives 8 MHz / 4 = 2 MHz, and
    // 0 is taken as undivided.
    if (kSlowMode.in(clkslow_)) {
        const uint32_t slow_val = kSlowVal.of(clkslow_);
        hz = slow_val == 0 ? kFin : kFin / (2 * slow_val);
    }
    clock_.set_mclk(static_cast<uint32_t>(hz));
}

void SysCtl::changed() {
    for (auto &fn : listeners_) fn();
}

uint32_t SysCtl::read(uint32_t offset, unsigned) { return regs_.read(offset); }

void SysCtl::write(uint32_t offset, unsigned, uint32_t value) {
    regs_.write(offset, value);
    switch (offset) {
        case kPllcon.offset:
            pll_programmed_ = true;
            // Comes before changed(), so that listeners computing rates from mclk see the new one.
            update_mclk();
            changed();
            break;
        case kClkcon.offset:
            if (kSlIdle.in(clkcon_) || kStop.in(clkcon_)) {
                log_.unimplemented("clock and power", "SL_IDLE/STOP in CLKCON " + hex(value) + ": ignored");
            }
            changed();
            break;
        case kClkslow.offset:
            update_mclk();
            changed();
            break;
        default: break;  // LOCKTIME: held
    }
}

SysConfig::SysConfig(Log &log) : log_(log), regs_(kConfigRegisters) {}

std::span<const Register> SysConfig::registers() const { return kConfigRegisters; }

void SysConfig::reset() { regs_.reset(); }

uint32_t SysConfig::read(uint32_t offset, unsigned) { return regs_.read(offset); }

void SysConfig::write(uint32_t offset, unsigned, uint32_t value) {
    regs_.write(offset, value);
    if (offset == kSyscfg.offset && kCacheMode.of(regs_[kSyscfg]) != 0) {
        log_.unimplemented("system configuration", "cache enabled: not modelled");
    }
}

void SysCtl::state(StateIo &io) {
    io.mark("sysctl");
    regs_.state(io);
    // Saved separately because PLLCON's value cannot tell whether it was ever written.
    io(pll_programmed_);
}

void SysConfig::state(StateIo &io) {
    io.mark("sysconfig");
    regs_.state(io);
}

}  // namespace vboard
