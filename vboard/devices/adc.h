// ADC, window 0x01d40000..0x01d4000b: ADCCON, ADCPSR, ADCDAT.
// IRQ lines, in order: end of conversion (pulsed at the end of every one).
//
// Models: the input multiplexer (ADCCON bits 4..2) in front of eight analog
// inputs given as 10-bit values by the board (the touch panel on AIN0/AIN1);
// the sleep bit; the start bit, which reads 1 from its write until the
// conversion begins one ADC clock later (ADC clock = mclk / (2 x (ADCPSR +
// 1))); the conversion itself, 16 ADC clocks (640 mclk at ADCPSR = 19: 10 us
// at 64 MHz), which samples the selected input as it begins and clears the
// end flag (ADCCON bit 6) until it ends; the 10-bit result in ADCDAT; the
// read-start mode (ADCCON bit 1: a read of ADCDAT starts the next
// conversion). Nothing converts while the ADC clock (CLKCON bit 12) is off
// or the converter sleeps: a started or running conversion waits, keeping
// the time it still needs, and goes on when both allow it.
// Model choices: reset ADCCON = 0x20 (asleep), end flag 0 until the first
// conversion; a start written while a conversion runs begins one ADC clock
// after it ends.
// Fault injection: stray bits read with ADCDAT above the 10-bit result.
// Not modelled: conversion accuracy and reference voltage (inputs are exact
// codes).
#pragma once

#include "machine/clock.h"
#include "machine/device.h"
#include "devices/sysctl.h"

#include <array>
#include <cstdint>
#include <functional>

namespace vboard {

class Adc : public Device {
public:
    static constexpr uint32_t kBase = 0x01d40000;
    static constexpr uint32_t kSize = 0x0c;
    static constexpr int kClockBit = 12;
    static constexpr int kChannels = 8;

    // The code an input converts to now (the board's analog side).
    using Input = std::function<uint16_t(int channel)>;

    Adc(Clock &clock, SysCtl &sysctl);

    std::string_view name() const override { return "adc"; }
    std::span<const Register> registers() const override;
    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, unsigned size, uint32_t value) override;
    void reset() override;
    void state(StateIo &io) override;
    std::span<IrqLine> irq_lines() override { return lines_; }

    void set_input(Input input) { input_ = std::move(input); }
    // Bits ORed into every ADCDAT read above bit 9 (default none).
    void set_stray_bits(uint32_t bits);

    Picos adc_clock_period() const;
    Picos conversion_time() const { return 16 * adc_clock_period(); }
    bool asleep() const;
    int channel() const;
    uint64_t conversions() const { return conversions_; }

private:
    enum class Phase { Idle, Starting, Converting };

    bool can_run() const { return sysctl_.clock_on(kClockBit) && !asleep(); }
    void start();
    void step();   // the Starting or Converting phase has run its time
    void pause_or_resume();

    Clock &clock_;
    SysCtl &sysctl_;
    std::array<IrqLine, 1> lines_{};
    Event event_;
    Input input_;
    RegisterFile regs_;
    uint32_t &con_, &psr_;
    uint32_t stray_ = 0;
    bool restart_ = false;
    Phase phase_ = Phase::Idle;
    Picos remaining_ = 0;  // time the current phase still needs while paused
    uint16_t held_ = 0;    // the input sampled when the conversion began
    uint64_t conversions_ = 0;
};

}  // namespace vboard
