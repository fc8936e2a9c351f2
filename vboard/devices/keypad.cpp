/*
 * Models the key matrix with two layers of state: keys_ is what the user does and contacts_ is
 * what the hardware sees. set_key() changes the first and starts the second moving; with bounce
 * on, timed chatter() events flip the contact until it settles on the key's state. Each contact
 * change goes through set_contact(), which also drives the any-key line, while read() builds its
 * answer from contacts_ alone.
 */
#include "devices/keypad.h"

#include <stdexcept>
#include <string>

namespace vboard {

namespace {
constexpr std::array<Register, 1> kRegisters = {{{.name = "keypad matrix",
                                                  .offset = 0,
                                                  .widths = kByte,
                                                  .access = Access::ReadOnly,
                                                  .span = Keypad::kSize,
                                                  .floating = 0xff}}};
}  // namespace

std::span<const Register> Keypad::registers() const { return kRegisters; }

Keypad::Keypad(Clock &clock, Ports &ports, Log &log) : clock_(clock), ports_(ports), log_(log) {
    for (int k = 0; k < kKeys; ++k) {
        chatter_[index(k)] = std::make_unique<Event>(clock_, [this, k] { chatter(k); });
    }
}

size_t Keypad::index(int key) {
    if (key < 0 || key >= kKeys) throw std::out_of_range("keypad: no key " + std::to_string(key) + " (keys are 0..15)");
    return static_cast<size_t>(key);
}

bool Keypad::any_contact() const {
    for (bool c : contacts_) {
        if (c) return true;
    }
    return false;
}

uint32_t Keypad::read(uint32_t offset, unsigned) {
    ++reads_;
    if (!selected()) {
        log_.guest_error("keypad", "read with PB8 not in its bus function (nGCS3 off): floating bus");
        return kRegisters[0].floating;
    }
    uint8_t columns = 0xf;  // active low, bit 3 = column 0
    for (int row = 0; row < 4; ++row) {
        // Offset 0x1c has A1 low and A2 to A4 high, so only row 0 is driven; with key 1 closed,
        // bit 2 drops and the default upper lines give 0xfb. Offset 0 drives all four rows at
        // once.
        if ((offset >> (1 + row)) & 1u) continue;  // row not driven
        for (int col = 0; col < 4; ++col) {
            const auto k = static_cast<size_t>(4 * row + col);
            if (!contacts_[k]) continue;
            columns &= static_cast<uint8_t>(~(1u << (3 - col)));
            read_[k] = true;
        }
    }
    return upper_ | columns;
}

Keypad::Bounce Keypad::typical_bounce(uint64_t seed) { return Bounce{millis(1), millis(6), micros(50), millis(1), seed}; }

void Keypad::set_key(int key, bool down) {
    const size_t i = index(key);
    // Repeating the present state neither restarts the chatter nor uses up a random draw.
    if (keys_[i] == down) return;
    keys_[i] = down;
    // Cleared on the press only, so after the release one can still ask whether the stroke was
    // read.
    if (down) read_[i] = false;
    if (bounce_.longest == 0) {
        set_contact(key, down);
        return;
    }
    // The two draws share rng_, so swapping them would change the chatter a given seed produces.
    settle_at_[i] = clock_.now() + draw(bounce_.shortest, bounce_.longest);
    set_contact(key, down);
    chatter_[i]->schedule_in(draw(bounce_.fastest, bounce_.slowest));
}

void Keypad::chatter(int key) {
    const size_t i = index(key);
    // Settling copies the key's state, so the number of flips doesn't matter. For a press with 3
    // ms of chatter and 1 ms flips, the contact closes at 0, opens at 1, closes at 2 and settles
    // closed at 3.
    if (clock_.now() >= settle_at_[i]) {
        set_contact(key, keys_[i]);
        return;
    }
    set_contact(key, !contacts_[i]);
    chatter_[i]->schedule_in(draw(bounce_.fastest, bounce_.slowest));
}

void Keypad::set_bounce(const Bounce &bounce) {
    // A zero interval would keep chatter() rescheduling itself without time passing, and a
    // reversed range would wrap the unsigned span in draw().
    if (bounce.longest != 0 && (bounce.fastest == 0 || bounce.shortest > bounce.longest || bounce.fastest > bounce.slowest)) {
        throw std::invalid_argument("keypad: a bounce needs flips above zero apart and each range low to high");
    }
    bounce_ = bounce;
    // Xorshift never leaves zero, so a zero seed becomes 1.
    rng_ = bounce.seed != 0 ? bounce.seed : 1;
}

Picos Keypad::draw(Picos lo, Picos hi) {
    rng_ ^= rng_ << 13;
    rng_ ^= rng_ >> 7;
    rng_ ^= rng_ << 17;
    return lo + rng_ % (hi - lo + 1);
}

void Keypad::set_contact(int key, bool closed) {
    contacts_[index(key)] = closed;
    update_line();
}

// Looks at all contacts, so opening one key leaves PG1 low while another is closed.
void Keypad::update_line() { ports_.drive(Ports::G, kAnyKeyPin, !any_contact()); }

void Keypad::state(StateIo &io) {
    io.mark("keypad");
    io(keys_);
    io(read_); io(contacts_); io(settle_at_);
    for (auto &event : chatter_) io(*event);
    // Saving rng_ along with the pending events lets a restored run continue the same chatter.
    io(bounce_); io(rng_); io(upper_); io(reads_);
}

}  // namespace vboard
