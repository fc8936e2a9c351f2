// Watchdog timer, window 0x01d30000..0x01d3000b: WTCON, WTDAT, WTCNT.
// IRQ line: WDT (15).
//
// Models: running from power-on (WTCON 0x8021: prescaler 0x80, divider 16,
// timer and reset on; WTDAT = WTCNT = 0x8000, about 8.45 s at 8 MHz); WTCNT
// counting down once per (prescaler + 1) x divider mclk cycles, in virtual
// time (one event at the expiry, never a tick per count); at 0 the WDT
// interrupt request (WTCON[2]), the chip reset (WTCON[0]: the reset line rises,
// the count of resets goes up and an info line is logged), and the
// reload of WTCNT from WTDAT. Writing WTDAT does not touch the running count.
// A change of mclk or of WTCON keeps the whole ticks counted so far.
// Model choice: counting from 0 (WTDAT or WTCNT written 0) takes 0x10000 ticks.
// Not modelled: the 128-cycle length of the reset pulse; suppression of the
// reset while the core is in debug.
#pragma once

#include "clock.h"
#include "device.h"
#include "devices/intc.h"
#include "devices/sysctl.h"
#include "log.h"

#include <cstdint>

namespace vboard {

class Watchdog : public Device {
public:
    static constexpr uint32_t kBase = 0x01d30000;
    static constexpr uint32_t kSize = 0xc;
    static constexpr int kIrq = 15;

    Watchdog(Clock &clock, SysCtl &sysctl, Intc &intc, Log &log);

    std::string_view name() const override { return "watchdog"; }
    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, unsigned size, uint32_t value) override;
    void reset() override;

    // The chip reset line: raised by an expiry with WTCON[0] set, polled by
    // the CPU that runs the firmware, lowered by the board's reset.
    bool reset_requested() const { return reset_requested_; }
    uint64_t resets() const { return resets_; }

    bool enabled() const { return (wtcon_ & kEnable) != 0; }
    uint32_t count() const;
    // Time from now to the next expiry; UINT64_MAX while stopped.
    Picos time_to_expiry() const;

private:
    static constexpr uint32_t kEnable = 1u << 5, kIrqEnable = 1u << 2, kResetEnable = 1u << 0;

    uint64_t tick_cycles() const;
    uint64_t ticks_since_base() const;
    void rebase();  // folds the whole ticks counted so far into the count
    void schedule();
    void expire();

    Clock &clock_;
    Intc &intc_;
    Log &log_;
    Event expiry_;
    uint32_t wtcon_ = 0, wtdat_ = 0;
    uint32_t count_at_base_ = 0;  // WTCNT at base_time_
    Picos base_time_ = 0;
    uint32_t base_mclk_ = SysCtl::kFin;
    uint64_t resets_ = 0;
    bool reset_requested_ = false;
};

}  // namespace vboard
