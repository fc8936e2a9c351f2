#include "devices/watchdog.h"

namespace vboard {

namespace {
constexpr uint32_t kWtcon = 0x0, kWtdat = 0x4, kWtcnt = 0x8;
constexpr uint32_t kWtconBits = 0xff3d;  // prescaler, enable, divider, interrupt, reset
constexpr uint64_t kZeroCountTicks = 0x10000;
}  // namespace

Watchdog::Watchdog(Clock &clock, SysCtl &sysctl, Intc &intc, Log &log)
    : clock_(clock), intc_(intc), log_(log), expiry_(clock, [this] { expire(); }) {
    sysctl.on_clock_change([this] {
        if (clock_.mclk() != base_mclk_) {
            rebase();
            schedule();
        }
    });
    reset();
}

void Watchdog::reset() {
    wtcon_ = 0x8021;
    wtdat_ = 0x8000;
    count_at_base_ = 0x8000;
    base_time_ = clock_.now();
    base_mclk_ = SysCtl::kFin;  // a chip reset leaves the core on the input clock
    reset_requested_ = false;
    schedule();
}

uint64_t Watchdog::tick_cycles() const {
    const uint64_t prescaler = (wtcon_ >> 8) & 0xffu;
    const uint64_t divider = 16u << ((wtcon_ >> 3) & 3u);
    return (prescaler + 1) * divider;
}

uint64_t Watchdog::ticks_since_base() const {
    if (!enabled()) return 0;
    const auto cycles = static_cast<unsigned __int128>(clock_.now() - base_time_) * base_mclk_ / kPicosPerSecond;
    return static_cast<uint64_t>(cycles / tick_cycles());
}

uint32_t Watchdog::count() const {
    const uint64_t period = count_at_base_ == 0 ? kZeroCountTicks : count_at_base_;
    const uint64_t ticks = ticks_since_base();
    if (ticks >= period) return 0;  // the expiry is due at this very instant
    return static_cast<uint32_t>((count_at_base_ - ticks) & 0xffffu);
}

void Watchdog::rebase() {
    if (enabled()) {
        const uint64_t ticks = ticks_since_base();
        count_at_base_ = count();
        base_time_ += Clock::cycles_of(ticks * tick_cycles(), base_mclk_);
    } else {
        base_time_ = clock_.now();
    }
    base_mclk_ = clock_.mclk();
}

void Watchdog::schedule() {
    if (!enabled()) {
        expiry_.cancel();
        return;
    }
    const uint64_t period = count_at_base_ == 0 ? kZeroCountTicks : count_at_base_;
    expiry_.schedule_at(base_time_ + Clock::cycles_of(period * tick_cycles(), base_mclk_));
}

Picos Watchdog::time_to_expiry() const {
    return expiry_.pending() ? expiry_.when() - clock_.now() : UINT64_MAX;
}

void Watchdog::expire() {
    if ((wtcon_ & kIrqEnable) != 0) intc_.request(kIrq);
    count_at_base_ = wtdat_;
    base_time_ = clock_.now();
    base_mclk_ = clock_.mclk();
    schedule();
    if ((wtcon_ & kResetEnable) != 0) {
        ++resets_;
        log_.info("watchdog", "time-out with the reset enabled: chip reset");
        reset_requested_ = true;
    }
}

uint32_t Watchdog::read(uint32_t offset, unsigned) {
    switch (offset) {
        case kWtcon: return wtcon_;
        case kWtdat: return wtdat_;
        case kWtcnt: return count();
        default:
            log_.guest_error("watchdog", "read of undefined register " + hex(kBase + offset));
            return 0;
    }
}

void Watchdog::write(uint32_t offset, unsigned, uint32_t value) {
    switch (offset) {
        case kWtcon:
            rebase();
            wtcon_ = value & kWtconBits;
            schedule();
            break;
        case kWtdat: wtdat_ = value & 0xffff; break;
        case kWtcnt:
            count_at_base_ = value & 0xffff;
            base_time_ = clock_.now();
            base_mclk_ = clock_.mclk();
            schedule();
            break;
        default: log_.guest_error("watchdog", "write to undefined register " + hex(kBase + offset)); break;
    }
}

}  // namespace vboard
