/*
 * Derives the watchdog's whole behaviour from one down counter and the WTCON and WTDAT registers.
 * The tick length comes from WTCON and is handed to the counter by retime(), which runs on reset,
 * on a WTCON write and on a clock change. When the count runs out the counter calls expire(),
 * which raises what WTCON enables and returns the next count to start from. The live count is kept
 * in the counter, so WTCNT accesses bypass the register file.
 */
#include "devices/watchdog.h"

namespace vboard {

namespace {

constexpr Register kWtcon{.name = "WTCON", .offset = 0x0, .writable = 0xff3d, .reset = 0x8021};
constexpr Register kWtdat{.name = "WTDAT", .offset = 0x4, .writable = 0xffff, .reset = 0x8000};
constexpr Register kWtcnt{.name = "WTCNT", .offset = 0x8, .writable = 0xffff, .reset = 0x8000};
constexpr std::array kRegisters = {kWtcon, kWtdat, kWtcnt};

// WTCON
constexpr Field kPrescaler = bits(15, 8), kEnable = bit(5), kDivider = bits(4, 3), kIrqEnable = bit(2),
                kResetEnable = bit(0);

// WTCNT and WTDAT are 16 bits: a count of 0 goes round all of them.
constexpr uint32_t kZeroCountTicks = 0x10000;
constexpr uint32_t ticks_from(uint32_t value) { return value == 0 ? kZeroCountTicks : value; }

}  // namespace

Watchdog::Watchdog(Clock &clock, SysCtl &sysctl, Log &log)
    : clock_(clock),
      log_(log),
      counter_(clock, [this] { return expire(); }),
      regs_(kRegisters),
      wtcon_(regs_[kWtcon]),
      wtdat_(regs_[kWtdat]) {
    sysctl.on_clock_change([this] { retime(); });
    reset();
}

std::span<const Register> Watchdog::registers() const { return kRegisters; }

// The registers go back first, because retime() reads WTCON to decide whether the counter runs.
// resets_ is left alone, so it still counts across the chip resets it records.
void Watchdog::reset() {
    regs_.reset();
    reset_requested_ = false;
    counter_.clear();
    counter_.load(kWtcnt.reset);
    retime();
}

bool Watchdog::enabled() const { return kEnable.in(wtcon_); }

// With WTCON at 0x8021 the prescaler field is 0x80 and the divider field 0, giving 129 x 16 = 2064
// cycles a tick.
uint64_t Watchdog::tick_cycles() const {
    return (static_cast<uint64_t>(kPrescaler.of(wtcon_)) + 1) * (16u << kDivider.of(wtcon_));
}

void Watchdog::retime() { counter_.set_rate(enabled() ? tick_cycles() : 0); }

// A count loaded as 0x10000 reads back as 0, the value the guest wrote.
uint32_t Watchdog::count() { return counter_.count() % kZeroCountTicks; }

Picos Watchdog::time_to_expiry() const {
    const auto zero = counter_.zero_time();
    return zero ? *zero - clock_.now() : UINT64_MAX;
}

// The count has reached 0: the interrupt, the chip reset, the reload.
uint32_t Watchdog::expire() {
    if (kIrqEnable.in(wtcon_)) lines_[0].pulse();
    if (kResetEnable.in(wtcon_)) {
        ++resets_;
        log_.info("watchdog", "time-out with the reset enabled: chip reset");
        reset_requested_ = true;
    }
    return ticks_from(wtdat_);
}

uint32_t Watchdog::read(uint32_t offset, unsigned) { return offset == kWtcnt.offset ? count() : regs_.read(offset); }

void Watchdog::write(uint32_t offset, unsigned, uint32_t value) {
    if (offset == kWtcnt.offset) {  // the count is the counter's
        // A written 0 becomes 0x10000 ticks rather than an immediate expiry.
        counter_.load(ticks_from(kWtcnt.written(0, value)));
        return;
    }
    regs_.write(offset, value);
    if (offset == kWtcon.offset) retime();
}

void Watchdog::state(StateIo &io) {
    io.mark("watchdog");
    counter_.state(io);
    regs_.state(io);
    io(resets_);
    io(reset_requested_);
}

}  // namespace vboard
