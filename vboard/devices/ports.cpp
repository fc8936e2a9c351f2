/*
 * Keeps the port registers and the levels the board drives, and derives each pin's level from
 * both. Guest writes to a configuration or data register are stored first and then announced to
 * the observers, which can therefore query the new state. Board models act through drive() and
 * release(), which compare the pin's level before and after; on a port G pin in its EINT function
 * the change goes to eint_edge(), which applies the EXTINT trigger and raises a request at the
 * interrupt controller.
 */
#include "devices/ports.h"

namespace vboard {

namespace {

constexpr std::array<int, Ports::kPortCount> kWidth = {10, 11, 16, 8, 9, 9, 8};
constexpr size_t kHistoryLimit = 1u << 20;
constexpr uint32_t kSpucr = 0x4c, kExtint = 0x50, kExtintpnd = 0x54;

// Register offsets of each port's CON, DAT, UP (UP: none for A and B).
struct Regs {
    uint32_t con, dat, up;
};
constexpr std::array<Regs, Ports::kPortCount> kRegs = {{
    {0x00, 0x04, 0xffff}, {0x08, 0x0c, 0xffff}, {0x10, 0x14, 0x18}, {0x1c, 0x20, 0x24},
    {0x28, 0x2c, 0x30}, {0x34, 0x38, 0x3c}, {0x40, 0x44, 0x48},
}};

constexpr uint32_t width_mask(Ports::Port p) { return (1u << kWidth[p]) - 1; }

// Two-bit pin codes of ports C..G; port F pins 5..8 have three bits.
uint32_t pin_code(Ports::Port port, uint32_t con, int pin) {
    if (port == Ports::F && pin >= 5) {
        // Pins 0..4 fill bits 9..0, so the three-bit codes start at bit 10; pin 6 is in bits
        // 15..13.
        return (con >> (10 + 3 * (pin - 5))) & 7u;
    }
    return (con >> (2 * pin)) & 3u;
}

}  // namespace

Ports::Ports(Clock &clock, Intc &intc, Log &log) : clock_(clock), intc_(intc), log_(log) { reset(); }

// The levels driven by the board and the registered observers survive, since they belong to the
// outside of the chip. Observers are not notified.
void Ports::reset() {
    con_ = {0x3ff, 0x7ff, 0xaaaaaaaa, 0, 0, 0, 0};
    dat_ = {};
    pup_ = {};
    spucr_ = 0x4;
    extint_ = 0;
    extintpnd_ = 0;
    history_.clear();
}

bool Ports::is_output(Port port, int pin) const {
    if (port == A || port == B) {
        return ((con_[port] >> pin) & 1u) == 0;
    }
    return pin_code(port, con_[port], pin) == 1;
}

bool Ports::in_function(Port port, int pin) const {
    if (port == A || port == B) {
        return ((con_[port] >> pin) & 1u) != 0;
    }
    return pin_code(port, con_[port], pin) == 2;
}

bool Ports::external_level(Port port, int pin) const {
    if ((driven_[port] >> pin) & 1u) {
        return ((drive_level_[port] >> pin) & 1u) != 0;
    }
    return true;  // pull-up, or the board's own pull resistor
}

bool Ports::level(Port port, int pin) const {
    // Ports A and B show their latch even in their bus function, so drive() does not alter their
    // level.
    if (is_output(port, pin) || port == A || port == B) {
        return ((dat_[port] >> pin) & 1u) != 0;
    }
    return external_level(port, pin);
}

uint32_t Ports::read(uint32_t offset, unsigned) {
    for (int p = 0; p < kPortCount; ++p) {
        const Port port = static_cast<Port>(p);
        const Regs &r = kRegs[port];
        if (offset == r.con) return con_[port];
        if (offset == r.up) return pup_[port];
        if (offset == r.dat) {
            uint32_t v = 0;
            // Built pin by pin, because one port can mix outputs showing the latch with inputs
            // showing the board's level.
            for (int pin = 0; pin < kWidth[port]; ++pin) {
                v |= static_cast<uint32_t>(level(port, pin)) << pin;
            }
            return v;
        }
    }
    switch (offset) {
        case kSpucr: return spucr_;
        case kExtint: return extint_;
        case kExtintpnd: return extintpnd_;
        default: break;
    }
    log_.guest_error("ports", "read of undefined register " + hex(kBase + offset));
    return 0;
}

void Ports::write(uint32_t offset, unsigned, uint32_t value) {
    for (int p = 0; p < kPortCount; ++p) {
        const Port port = static_cast<Port>(p);
        const Regs &r = kRegs[port];
        if (offset == r.con) {
            con_[port] = value;
            notify(port);
            return;
        }
        if (offset == r.up) {
            pup_[port] = value & width_mask(port);
            return;
        }
        if (offset == r.dat) {
            dat_[port] = value & width_mask(port);
            if (history_.size() == kHistoryLimit) history_.pop_front();
            // The history keeps the value as written, while the latch holds only the bits the port
            // has.
            history_.push_back(DataWrite{clock_.now(), port, value});
            notify(port);
            return;
        }
    }
    switch (offset) {
        case kSpucr: spucr_ = value & 7u; return;
        case kExtint: extint_ = value & 0x77777777u; return;
        case kExtintpnd:
            // Writing a 1 clears that bit. EINT4..7 share source 21, so if others remain it is
            // requested again: with 0x3 pending, writing 0x1 leaves 0x2 and a new request.
            extintpnd_ &= ~(value & 0xfu);
            if (extintpnd_ != 0) intc_.request(21);
            return;
        default: break;
    }
    log_.guest_error("ports", "write to undefined register " + hex(kBase + offset));
}

void Ports::notify(Port port) {
    // Observers run inside the guest's write, in order of registration. One must not call
    // on_change() from here, as growing the vector can invalidate this loop.
    for (auto &observer : observers_) observer(port);
}

void Ports::drive(Port port, int pin, bool lvl) {
    const bool before = level(port, pin);
    driven_[port] |= 1u << pin;
    if (lvl) {
        drive_level_[port] |= 1u << pin;
    } else {
        drive_level_[port] &= ~(1u << pin);
    }
    const bool after = level(port, pin);
    if (port == G && pin_code(G, con_[G], pin) == 3) {
        eint_edge(pin, before, after);
    }
}

void Ports::release(Port port, int pin) {
    // An undriven pin reads high, so letting go of a line held low counts as a rising edge.
    const bool before = level(port, pin);
    driven_[port] &= ~(1u << pin);
    const bool after = level(port, pin);
    if (port == G && pin_code(G, con_[G], pin) == 3) {
        eint_edge(pin, before, after);
    }
}

void Ports::eint_edge(int n, bool old_level, bool new_level) {
    // Each pin has a nibble in EXTINT with the mode in its low three bits: 0x20 gives pin 1 mode
    // 2, a falling edge.
    const uint32_t mode = (extint_ >> (4 * n)) & 7u;
    bool fire = false;
    if (mode == 0) {
        fire = old_level && !new_level;  // low level: entering it
    } else if (mode == 1) {
        fire = !old_level && new_level;  // high level: entering it
    } else if (mode == 2 || mode == 3) {
        fire = old_level && !new_level;  // falling edge
    } else if (mode == 4 || mode == 5) {
        fire = !old_level && new_level;  // rising edge
    } else {
        fire = old_level != new_level;  // both edges
    }
    if (!fire) return;
    if (mode <= 1) {
        log_.unimplemented("ports", "EINT" + std::to_string(n) + " level trigger: requested once, not held");
    }
    if (n < 4) {
        // EINT0..3 have sources of their own, counting down from 25, so EINT1 requests 24. EINT5
        // instead sets bit 1 of the pending register, which tells the handler of source 21 which
        // pin fired.
        intc_.request(25 - n);
    } else {
        extintpnd_ |= 1u << (n - 4);
        intc_.request(21);
    }
}

}  // namespace vboard
