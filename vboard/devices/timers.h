// PWM timers 0..5, window 0x01d50000..0x01d5004f: TCFG0, TCFG1, TCON,
// TCNTBn/TCMPBn/TCNTOn (timer 5: TCNTB5/TCNTO5 only).
// IRQ lines, in order: one per timer, 0..5 (each pulsed as it reaches 0).
//
// Models: the three prescalers (timers 0/1, 2/3, 4/5) and the per-timer
// dividers 1/2, 1/4, 1/8, 1/16 and 1/32 (codes 0..3 and 01xx); a timer counts
// at mclk / (prescaler + 1) / divider while its start bit is set and the
// TIMER clock (CLKCON bit 3) is on, pauses (keeping its partial count) while
// either is off, and follows every mclk change from the moment it happens
// (a DownCounter each).
//
// Edges (model choices where the chip is not documented):
// - A TCON write with a manual-update bit copies TCNTBn (and TCMPBn) into the
//   counter at once, running or stopped: TCNTOn reads TCNTBn right after it.
// - The prescalers and dividers run freely from mclk (two timers share each
//   prescaler): a start does not restart them. After a start TCNTOn reads N,
//   N-1, ..., 1 for one timer clock each, the first count at the next timer
//   clock edge (edges at whole multiples of the timer clock since time 0, at
//   the current mclk), so less than a clock after the start. On the clock that takes
//   it to 0 the timer requests its interrupt; without auto-reload it then
//   reads 0 and does not count any more; with auto-reload it takes TCNTBn at
//   that same instant, so a period is N timer clocks and TCNTOn never reads
//   0 while it auto-reloads. The S3C24xx relatives hold 0 for one more clock
//   (N + 1 per period); which one the S3C44B0X does is open, and the model
//   keeps N, the count every rate of the firmware is computed for
//   (TCNTB0 = 2048 at 32 MHz: 15625 interrupts a second). See expire().
// - A running timer whose counter is 0 (started without a manual update, or
//   loaded with 0) does not count and raises nothing. The chip's documents
//   ask for the manual update before the start and leave this case open (a
//   reload at the first clock would be the other reading); started so with
//   auto-reload it is a guest error that says so. A timer stopped and started
//   again without an update goes on from the count it kept, as a pause does.
// Not modelled: the TOUT outputs, hence compare values, inverters and the dead
// zone (stored; the latter two logged as unimplemented when switched on); DMA
// requests selected in TCFG1 (logged; such a timer raises no interrupt); the
// external clocks TCLK/EXTCLK of timers 4 and 5 (logged; the timer stands).
#pragma once

#include "machine/clock.h"
#include "machine/device.h"
#include "machine/down_counter.h"
#include "devices/sysctl.h"
#include "machine/history.h"
#include "machine/log.h"

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace vboard {

class Timers : public Device {
public:
    static constexpr uint32_t kBase = 0x01d50000;
    static constexpr uint32_t kSize = 0x50;
    static constexpr int kTimers = 6;
    static constexpr int kClockBit = 3;

    struct TconWrite {
        Picos time;
        uint32_t value;
    };

    Timers(Clock &clock, SysCtl &sysctl, Log &log);

    std::string_view name() const override { return "timers"; }
    std::span<const Register> registers() const override;
    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, unsigned size, uint32_t value) override;
    void reset() override;
    void state(StateIo &io) override;
    std::span<IrqLine> irq_lines() override { return lines_; }

    // Times timer n has reached 0 since reset.
    uint64_t expiries(int timer) const { return timers_[static_cast<size_t>(timer)].expiries; }
    // The auto-reload period of timer n as programmed now: TCNTBn counts of
    // its clock at the current mclk; 0 without a clock source or a count.
    Picos period(int timer) const;
    // The values written to TCON, with their times (history.h).
    const std::deque<TconWrite> &tcon_history() const { return tcon_history_.entries(); }
    void clear_tcon_history() { tcon_history_.clear(); }

private:
    struct Timer {
        uint16_t compare = 0;  // TCMPBn as last taken
        uint64_t expiries = 0;
        std::unique_ptr<DownCounter> counter;
    };

    uint32_t cycles_per_count(size_t n) const;  // 0: no clock source
    void retime(size_t n);                      // the counter's rate from the registers and the gate
    void retime_all();
    uint32_t expire(size_t n);
    void take_compare(size_t n);  // TCMPBn into the compare register
    void tcon_written(uint32_t old, uint32_t value);
    void check_tcfg1(uint32_t value);

    Clock &clock_;
    SysCtl &sysctl_;
    Log &log_;
    std::array<Timer, kTimers> timers_{};
    std::array<IrqLine, kTimers> lines_{};
    RegisterFile regs_;
    uint32_t &tcfg0_, &tcfg1_, &tcon_;
    History<TconWrite> tcon_history_;
};

void state_fields(StateIo &io, Timers::TconWrite &v);

}  // namespace vboard
