// Clock and power block, window 0x01d80000..0x01d8000f: PLLCON, CLKCON,
// CLKSLOW, LOCKTIME.
//
// Models: mclk from PLLCON, Fout = (MDIV + 8) x Fin / ((PDIV + 2) x 2^SDIV),
// and slow mode from CLKSLOW; the per-device clock gates of CLKCON (a device
// whose bit is 0 does not run: devices ask clock_on() and are told of every
// change); the IDLE bit, which stops the core until the next interrupt.
// Model choice: at reset the core runs from Fin (8 MHz), as the board's loader
// leaves it, until PLLCON is written. Not modelled: PLL lock time (LOCKTIME is
// held), SL_IDLE and STOP (logged as unimplemented).
#pragma once

#include "machine/clock.h"
#include "machine/device.h"
#include "machine/log.h"

#include <functional>
#include <vector>

namespace vboard {

class SysCtl : public Device {
public:
    static constexpr uint32_t kBase = 0x01d80000;
    static constexpr uint32_t kSize = 0x10;
    static constexpr uint32_t kFin = 8'000'000;
    static constexpr int kIdleBit = 2;  // CLKCON.IDLE

    SysCtl(Clock &clock, Log &log);

    std::string_view name() const override { return "clock and power"; }
    std::span<const Register> registers() const override;
    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, unsigned size, uint32_t value) override;
    void reset() override;
    void state(StateIo &io) override;

    bool clock_on(int clkcon_bit) const { return ((clkcon_ >> clkcon_bit) & 1u) != 0; }
    uint32_t clkcon() const { return clkcon_; }
    // Gate changes and mclk changes.
    void on_clock_change(std::function<void()> fn) { listeners_.push_back(std::move(fn)); }
    // The core's IDLE line: set by a CLKCON write with IDLE, it stops the
    // core's clock until an interrupt request; the CPU that runs the firmware
    // polls it and calls wake() when a request arrives (IDLE then reads 0).
    bool idle() const { return clock_on(kIdleBit); }
    void wake();

private:
    void update_mclk();
    void changed();

    Clock &clock_;
    Log &log_;
    RegisterFile regs_;
    uint32_t &pllcon_, &clkcon_, &clkslow_;
    bool pll_programmed_ = false;
    std::vector<std::function<void()>> listeners_;
};

// System configuration, window 0x01c00000..0x01c40003: SYSCFG, NCACHBE0/1 and
// SBUSCON (at +0x40000). Registers hold their values (SBUSCON's current
// order, bits 15..8, is read-only); the cache is not modelled (SYSCFG cache
// modes other than 00 are logged: the on-chip SRAM stays usable as memory).
class SysConfig : public Device {
public:
    static constexpr uint32_t kBase = 0x01c00000;
    static constexpr uint32_t kSize = 0x40004;

    explicit SysConfig(Log &log);
    std::string_view name() const override { return "system configuration"; }
    std::span<const Register> registers() const override;
    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, unsigned size, uint32_t value) override;
    void reset() override;
    void state(StateIo &io) override;

private:
    Log &log_;
    RegisterFile regs_;
};

}  // namespace vboard
