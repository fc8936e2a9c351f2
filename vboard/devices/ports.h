// I/O ports A..G, window 0x01d20000..0x01d20057.
//
// Registers: PCONx, PDATx, PUPx (C..G), SPUCR, EXTINT, EXTINTPND.
// IRQ lines, in order: EINT0, EINT1, EINT2, EINT3, EINT4567.
// Models: pin direction and function from PCONx; the level of each pin (an
// output pin shows its latch, any other pin what the board drives onto it,
// high when nothing does: pull-up or the board's own pull resistor);
// reading PDATx gives the pin levels; EINT0..7 on port G pins in their EINT
// function (PCONG code 11) with the EXTINT trigger: an edge trigger pulses
// EINT0..3 at the edge, a level trigger holds EINT0..3 high while the pin is
// at its level (so INTPND pends again right after I_ISPC while it stays
// there); EINT4..7 set their EXTINTPND bit at the edge or, in a level
// trigger, for as long as the level lasts (a write of 1 clears a bit only
// once the level is gone), and EINT4567 is held high while any EXTINTPND bit
// is 1 (clear EXTINTPND before I_ISPC, or INTPND pends again); a timestamped
// history of the data-register writes (history.h), and change observers for the board
// models on the pins (L3 bus, LEDs, touch drive).
// Not modelled: input filtering; an edge made by a PCONG or EXTINT write
// alone (only pin changes trigger edges).
#pragma once

#include "machine/clock.h"
#include "machine/device.h"
#include "machine/history.h"

#include <array>
#include <deque>
#include <functional>
#include <vector>

namespace vboard {

class Ports : public Device {
public:
    static constexpr uint32_t kBase = 0x01d20000;
    static constexpr uint32_t kSize = 0x58;
    enum Port { A, B, C, D, E, F, G, kPortCount };

    struct DataWrite {
        Picos time;
        Port port;
        uint32_t value;
    };

    explicit Ports(Clock &clock);

    std::string_view name() const override { return "ports"; }
    std::span<const Register> registers() const override;
    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, unsigned size, uint32_t value) override;
    void reset() override;
    void state(StateIo &io) override;
    std::span<IrqLine> irq_lines() override { return lines_; }

    bool level(Port port, int pin) const;
    bool is_output(Port port, int pin) const;
    // Pin in its (first) alternate function: A/B bus functions, C..G code 10.
    bool in_function(Port port, int pin) const;
    uint32_t latch(Port port) const;
    uint32_t extint() const { return extint_; }

    // The board drives an input pin (keypad any-key line, touch pen line).
    void drive(Port port, int pin, bool level);
    void release(Port port, int pin);

    const std::deque<DataWrite> &history() const { return history_.entries(); }
    void clear_history() { history_.clear(); }
    // Called after every write to a port's data or configuration register.
    void on_change(std::function<void(Port)> observer) { observers_.push_back(std::move(observer)); }

private:
    enum Line { kEint0, kEint1, kEint2, kEint3, kEint4567, kLines };

    uint32_t con(Port port) const;
    bool external_level(Port port, int pin) const;
    uint32_t levels(Port port) const;  // what a read of PDATx gives
    void update_outputs(Port port);
    bool eint_pin(int n) const;
    bool level_held(int n) const;  // EINTn in a level trigger, at its level
    void eint_edge(int n, bool old_level, bool new_level);
    void update_irq();
    void notify(Port port);

    Clock &clock_;
    std::array<IrqLine, kLines> lines_{};
    RegisterFile regs_;
    uint32_t &extint_, &extintpnd_;
    std::array<uint32_t, kPortCount> driven_{}, drive_level_{};
    std::array<uint32_t, kPortCount> outputs_{};  // pins that show their latch, from PCONx
    History<DataWrite> history_;
    std::vector<std::function<void(Port)>> observers_;
};

}  // namespace vboard
