#include "devices/ports.h"

namespace vboard {

namespace {

constexpr Register con(std::string_view name, uint32_t offset, uint32_t bits, uint32_t reset = 0) {
    return {.name = name, .offset = offset, .writable = bits, .reset = reset};
}
constexpr Register kSpucr{.name = "SPUCR", .offset = 0x4c, .writable = 0x7, .reset = 0x4};
constexpr Register kExtint{.name = "EXTINT", .offset = 0x50, .writable = 0x77777777};
constexpr Register kExtintpnd{.name = "EXTINTPND", .offset = 0x54, .writable = 0, .clear_on_one = 0xf};
// Per port: PCONx (the bits of its pins' codes), PDATx and PUPx (one bit a pin).
// PDATx holds the output latch; its read gives the pins' levels.
// clang-format off
constexpr std::array kRegisters = {
    con("PCONA", 0x00, 0x3ff, 0x3ff), con("PDATA", 0x04, 0x3ff),
    con("PCONB", 0x08, 0x7ff, 0x7ff), con("PDATB", 0x0c, 0x7ff),
    con("PCONC", 0x10, 0xffffffff, 0xaaaaaaaa), con("PDATC", 0x14, 0xffff), con("PUPC", 0x18, 0xffff),
    con("PCOND", 0x1c, 0xffff), con("PDATD", 0x20, 0xff), con("PUPD", 0x24, 0xff),
    con("PCONE", 0x28, 0x3ffff), con("PDATE", 0x2c, 0x1ff), con("PUPE", 0x30, 0x1ff),
    con("PCONF", 0x34, 0x3fffff), con("PDATF", 0x38, 0x1ff), con("PUPF", 0x3c, 0x1ff),
    con("PCONG", 0x40, 0xffff), con("PDATG", 0x44, 0xff), con("PUPG", 0x48, 0xff),
    kSpucr, kExtint, kExtintpnd,
};
// clang-format on

constexpr std::array<int, Ports::kPortCount> kWidth = {10, 11, 16, 8, 9, 9, 8};

// The port registers before SPUCR: A and B have CON and DAT, C..G CON, DAT, UP.
enum class Kind { Con, Dat, Up };
struct Slot {
    Ports::Port port;
    Kind kind;
};
constexpr Slot slot_of(uint32_t offset) {
    const uint32_t i = offset / 4;
    if (i < 4) return {static_cast<Ports::Port>(i / 2), i % 2 == 0 ? Kind::Con : Kind::Dat};
    return {static_cast<Ports::Port>(2 + (i - 4) / 3), static_cast<Kind>((i - 4) % 3)};
}
constexpr const Register &register_of(Ports::Port port, Kind kind) {
    const uint32_t i =
        port < Ports::C ? 2 * port + static_cast<uint32_t>(kind) : 4 + 3 * (port - 2) + static_cast<uint32_t>(kind);
    return kRegisters[i];
}
static_assert(register_of(Ports::G, Kind::Up).name == "PUPG" && slot_of(0x44).port == Ports::G);

// EXTINT: the trigger of EINTn in bits 4n+2..4n.
constexpr Field trigger(int n) { return bits(4 * static_cast<unsigned>(n) + 2, 4 * static_cast<unsigned>(n)); }
enum Trigger : uint32_t { kLowLevel = 0, kHighLevel = 1, kFalling = 2, kRising = 4, kBothEdges = 6 };  // 01x, 10x, 11x
constexpr uint32_t kEintCode = 3;  // PCONG code of a pin in its EINT function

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

Ports::Ports(Clock &clock) : clock_(clock), regs_(kRegisters), extint_(regs_[kExtint]), extintpnd_(regs_[kExtintpnd]) {
    reset();
}

std::span<const Register> Ports::registers() const { return kRegisters; }

uint32_t Ports::con(Port port) const { return regs_[register_of(port, Kind::Con)]; }
uint32_t Ports::latch(Port port) const { return regs_[register_of(port, Kind::Dat)]; }

void Ports::reset() {
    regs_.reset();
    history_.clear();
    for (int p = 0; p < kPortCount; ++p) update_outputs(static_cast<Port>(p));
    update_irq();
}

void Ports::update_outputs(Port port) {
    uint32_t mask = 0;
    for (int pin = 0; pin < kWidth[port]; ++pin) {
        if (is_output(port, pin) || port == A || port == B) mask |= 1u << pin;
    }
    outputs_[port] = mask;
}

bool Ports::is_output(Port port, int pin) const {
    if (port == A || port == B) {
        return ((con(port) >> pin) & 1u) == 0;
    }
    return pin_code(port, con(port), pin) == 1;
}

bool Ports::in_function(Port port, int pin) const {
    if (port == A || port == B) {
        return ((con(port) >> pin) & 1u) != 0;
    }
    return pin_code(port, con(port), pin) == 2;
}

bool Ports::external_level(Port port, int pin) const {
    if ((driven_[port] >> pin) & 1u) {
        return ((drive_level_[port] >> pin) & 1u) != 0;
    }
    return true;  // pull-up, or the board's own pull resistor
}

bool Ports::level(Port port, int pin) const {
    if (is_output(port, pin) || port == A || port == B) {
        return ((latch(port) >> pin) & 1u) != 0;
    }
    return external_level(port, pin);
}

// Each pin's level(): its latch where it is an output, else what drives it (high when nothing does).
uint32_t Ports::levels(Port port) const {
    const uint32_t external = drive_level_[port] | ~driven_[port];
    return ((latch(port) & outputs_[port]) | (external & ~outputs_[port])) & ((1u << kWidth[port]) - 1);
}

uint32_t Ports::read(uint32_t offset, unsigned) {
    if (offset < kSpucr.offset && slot_of(offset).kind == Kind::Dat) return levels(slot_of(offset).port);
    return regs_.read(offset);
}

void Ports::write(uint32_t offset, unsigned, uint32_t value) {
    regs_.write(offset, value);
    switch (offset) {
        case kSpucr.offset: return;
        case kExtint.offset:
        case kExtintpnd.offset: update_irq(); return;
        default: break;
    }
    const Slot s = slot_of(offset);
    switch (s.kind) {
        case Kind::Con:
            update_outputs(s.port);
            if (s.port == G) update_irq();
            notify(s.port);
            return;
        case Kind::Up: return;
        case Kind::Dat:
            history_.push(DataWrite{clock_.now(), s.port, value});
            notify(s.port);
            return;
    }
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
    if (port == G) eint_edge(pin, before, level(port, pin));
}

void Ports::release(Port port, int pin) {
    const bool before = level(port, pin);
    driven_[port] &= ~(1u << pin);
    if (port == G) eint_edge(pin, before, level(port, pin));
}

bool Ports::eint_pin(int n) const { return pin_code(G, con(G), n) == kEintCode; }

bool Ports::level_held(int n) const {
    const uint32_t t = trigger(n).of(extint_);
    return eint_pin(n) && t <= kHighLevel && level(G, n) == (t == kHighLevel);
}

// A change of PGn: an edge trigger that matches requests once.
void Ports::eint_edge(int n, bool old_level, bool new_level) {
    const uint32_t t = trigger(n).of(extint_) & ~1u;  // 01x, 10x, 11x
    const bool falling = old_level && !new_level, rising = !old_level && new_level;
    const bool fire = eint_pin(n) && ((t == kFalling && falling) || (t == kRising && rising) ||
                                      (t == kBothEdges && (falling || rising)));
    if (fire && n < 4) lines_[static_cast<size_t>(kEint0 + n)].pulse();
    if (fire && n >= 4) extintpnd_ |= 1u << (n - 4);
    update_irq();
}

// The lines that follow state (the level triggers and EXTINTPND), from the
// pins, EXTINT and EXTINTPND. The edge triggers pulse in eint_edge().
void Ports::update_irq() {
    for (int n = 4; n < 8; ++n) {
        if (level_held(n)) extintpnd_ |= 1u << (n - 4);
    }
    for (int n = 0; n < 4; ++n) lines_[static_cast<size_t>(kEint0 + n)].set(level_held(n));
    lines_[kEint4567].set(extintpnd_ != 0);
}

void Ports::state(StateIo &io) {
    io.mark("ports");
    regs_.state(io);
    io(driven_);
    io(drive_level_);
    io(outputs_);
    history_.state(io);
}

}  // namespace vboard
