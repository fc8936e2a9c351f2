#include "devices/sysctl.h"

namespace vboard {

namespace {
constexpr uint32_t kPllcon = 0x0, kClkcon = 0x4, kClkslow = 0x8, kLocktime = 0xc;
constexpr uint32_t kSlIdleBit = 1u << 1, kStopBit = 1u << 0;
}  // namespace

SysCtl::SysCtl(Clock &clock, Log &log) : clock_(clock), log_(log) { reset(); }

void SysCtl::reset() {
    pllcon_ = 0x38080;
    clkcon_ = 0x7ff8;
    clkslow_ = 0x9;
    locktime_ = 0xfff;
    pll_programmed_ = false;
    update_mclk();
}

void SysCtl::update_mclk() {
    uint64_t hz = kFin;
    if (pll_programmed_) {
        const uint64_t mdiv = (pllcon_ >> 12) & 0xff, pdiv = (pllcon_ >> 4) & 0x3f, sdiv = pllcon_ & 3;
        hz = (mdiv + 8) * kFin / ((pdiv + 2) << sdiv);
    }
    if ((clkslow_ & 0x10) != 0) {
        const uint32_t slow_val = clkslow_ & 0xf;
        hz = slow_val == 0 ? kFin : kFin / (2 * slow_val);
    }
    clock_.set_mclk(static_cast<uint32_t>(hz));
}

void SysCtl::changed() {
    for (auto &fn : listeners_) fn();
}

uint32_t SysCtl::read(uint32_t offset, unsigned) {
    switch (offset) {
        case kPllcon: return pllcon_;
        case kClkcon: return clkcon_;
        case kClkslow: return clkslow_;
        case kLocktime: return locktime_;
        default:
            log_.guest_error("clock and power", "read of undefined register " + hex(kBase + offset));
            return 0;
    }
}

void SysCtl::write(uint32_t offset, unsigned, uint32_t value) {
    switch (offset) {
        case kPllcon:
            pllcon_ = value & 0xff3f3;
            pll_programmed_ = true;
            update_mclk();
            changed();
            break;
        case kClkcon:
            clkcon_ = value & 0x7fff;
            if ((clkcon_ & (kSlIdleBit | kStopBit)) != 0) {
                log_.unimplemented("clock and power", "SL_IDLE/STOP in CLKCON " + hex(value) + ": ignored");
            }
            changed();
            break;
        case kClkslow:
            clkslow_ = value & 0x3f;
            update_mclk();
            changed();
            break;
        case kLocktime: locktime_ = value & 0xfff; break;
        default: log_.guest_error("clock and power", "write to undefined register " + hex(kBase + offset)); break;
    }
}

void SysConfig::reset() {
    syscfg_ = 0x1;
    ncachbe0_ = 0;
    ncachbe1_ = 0;
    sbuscon_ = 0x80001b1b;
}

uint32_t SysConfig::read(uint32_t offset, unsigned) {
    switch (offset) {
        case 0x0: return syscfg_;
        case 0x4: return ncachbe0_;
        case 0x8: return ncachbe1_;
        case 0x40000: return sbuscon_;
        default:
            log_.guest_error("system configuration", "read of undefined register " + hex(kBase + offset));
            return 0;
    }
}

void SysConfig::write(uint32_t offset, unsigned, uint32_t value) {
    switch (offset) {
        case 0x0:
            syscfg_ = value & 0x3f;
            if ((syscfg_ & 0x6) != 0) log_.unimplemented("system configuration", "cache enabled: not modelled");
            break;
        case 0x4: ncachbe0_ = value; break;
        case 0x8: ncachbe1_ = value; break;
        case 0x40000: sbuscon_ = (sbuscon_ & 0xff00) | (value & 0x800000ff); break;
        default: log_.guest_error("system configuration", "write to undefined register " + hex(kBase + offset)); break;
    }
}

}  // namespace vboard
