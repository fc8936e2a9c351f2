// Watchdog timer, window 0x01d30000..0x01d3000b: WTCON, WTDAT, WTCNT.
// IRQ lines, in order: the time-out interrupt (pulsed at each expiry with
// WTCON[2] set).
//
// Models: running from power-on (WTCON 0x8021: prescaler 0x80, divider 16,
// timer and reset on; WTDAT = WTCNT = 0x8000, about 8.45 s at 8 MHz); WTCNT
// counting down once per (prescaler + 1) x divider mclk cycles, in virtual
// time (a DownCounter: one event at the expiry, never a tick per count); at 0
// the interrupt request (WTCON[2]), the chip reset (WTCON[0]: the reset line
// rises, the count of resets goes up and an info line is logged), and the
// reload of WTCNT from WTDAT. Writing WTDAT does not touch the running count.
// A change of mclk or of WTCON keeps the whole ticks counted so far and the
// cycles counted towards the next; disabling holds the count where it is.
// Model choice: counting from 0 (WTDAT or WTCNT written 0) takes 0x10000 ticks.
// Not modelled: the 128-cycle length of the reset pulse; suppression of the
// reset while the core is in debug.
#pragma once

#include "machine/clock.h"
#include "machine/device.h"
#include "machine/down_counter.h"
#include "devices/sysctl.h"
#include "machine/log.h"

#include <array>
#include <cstdint>

namespace vboard {

class Watchdog : public Device {
public:
    static constexpr uint32_t kBase = 0x01d30000;
    static constexpr uint32_t kSize = 0xc;

    Watchdog(Clock &clock, SysCtl &sysctl, Log &log);

    std::string_view name() const override { return "watchdog"; }
    std::span<const Register> registers() const override;
    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, unsigned size, uint32_t value) override;
    void reset() override;
    void state(StateIo &io) override;
    std::span<IrqLine> irq_lines() override { return lines_; }

    // The chip reset line: raised by an expiry with WTCON[0] set, polled by
    // the CPU that runs the firmware, lowered by the board's reset.
    bool reset_requested() const { return reset_requested_; }
    uint64_t resets() const { return resets_; }

    bool enabled() const;
    uint32_t count();
    // Time from now to the next expiry; UINT64_MAX while stopped.
    Picos time_to_expiry() const;

private:
    uint64_t tick_cycles() const;
    void retime();
    uint32_t expire();

    Clock &clock_;
    Log &log_;
    DownCounter counter_;
    std::array<IrqLine, 1> lines_{};
    RegisterFile regs_;
    uint32_t &wtcon_, &wtdat_;
    uint64_t resets_ = 0;
    bool reset_requested_ = false;
};

}  // namespace vboard
