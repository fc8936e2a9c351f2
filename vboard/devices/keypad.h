// The board's 4 x 4 keypad: a read-only matrix on external bank 3
// (0x06000000..0x07ffffff, chip select nGCS3 = PB8) and the any-key line on
// PG1 (EINT1 when PG1 is in its EINT function; Ports raises it on the edge
// that EXTINT selects).
//
// Models: key k in row k / 4, column k % 4. A byte read at offset o drives
// every row whose address line is low (A1 for row 0 .. A4 for row 3; the bank
// decodes no other address bit) and returns the columns of those rows active
// low in bits 3..0, bit 3 being column 0; bits 7..4 read 1 (the data bus
// pull-ups). Several keys may be down at once; rows driven together merge.
// PG1 is held low while any contact is closed.
// The matrix answers byte reads only (an 8-bit device on the external bus);
// the bus refuses writes and other widths (the data bus floats: 0xff).
// With PB8 a plain output the memory controller still runs the bus cycle but
// no chip select reaches the keypad: a read returns the floating data bus
// (0xff), logged as a guest error (as for the seven-segment latch on nGCS1).
// Every read that reaches the matrix is counted, and a key whose closed
// contact showed in one since the key went down counts as read: a stroke that
// ends unread is one the firmware never saw.
// Contact bounce: each change of a key chatters for a while before it settles
// (Bounce; a board's keys do so for a few milliseconds, the firmware waits
// KEYPAD_KEYDOWN_DELAY and KEYPAD_KEYUP_DELAY out), drawn from a seed so that
// a run is the same every time. Fault injection: the level of the undriven
// data lines D7..D4.
// Not modelled: ghosting of three-key combinations through the matrix.
#pragma once

#include "machine/clock.h"
#include "machine/device.h"
#include "devices/ports.h"
#include "machine/log.h"

#include <array>
#include <cstdint>
#include <memory>

namespace vboard {

class Keypad : public Device {
public:
    static constexpr uint32_t kBase = 0x06000000;
    static constexpr uint32_t kSize = 0x02000000;  // the whole of bank 3
    static constexpr int kKeys = 16;
    static constexpr int kChipSelectPin = 8;  // PB8, nGCS3
    static constexpr int kAnyKeyPin = 1;      // PG1, EINT1

    // How the contacts chatter: after each change, for a time drawn from
    // [shortest, longest], the contact flips at intervals drawn from
    // [fastest, slowest], then takes the key's state. longest 0: no bounce.
    struct Bounce {
        Picos shortest = 0, longest = 0;
        Picos fastest = 0, slowest = 0;
        uint64_t seed = 1;
    };
    // A board's keys: 1 to 6 ms of chatter, flips 50 us to 1 ms apart
    // (switch data in general give 1 to 10 ms).
    static Bounce typical_bounce(uint64_t seed = 0x6b657973);

    Keypad(Clock &clock, Ports &ports, Log &log);

    std::string_view name() const override { return "keypad"; }
    std::span<const Register> registers() const override;
    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t, unsigned, uint32_t) override {}  // read-only: the bus refuses writes
    // The keys are the user's: a reset of the board leaves them as they are.
    void reset() override {}
    void state(StateIo &io) override;

    // The user presses (down = true) or lets go of key 0..15. With bounce on,
    // the contact chatters before it follows.
    void set_key(int key, bool down);
    bool key_down(int key) const { return keys_[index(key)]; }   // what the user does
    bool contact(int key) const { return contacts_[index(key)]; } // what the matrix sees
    bool any_contact() const;

    void set_bounce(const Bounce &bounce);
    // Flips every `period` until `duration` has passed (a fixed chatter).
    void set_bounce(Picos duration, Picos period) { set_bounce(Bounce{duration, duration, period, period}); }
    // Bits 7..4 of every matrix read (default 0xf0: pulled up).
    void set_upper_lines(uint8_t bits) { upper_ = bits & 0xf0; }

    uint64_t reads() const { return reads_; }
    // Whether a matrix read has shown the key's contact closed since it went down.
    bool read_since_pressed(int key) const { return read_[index(key)]; }

private:
    static size_t index(int key);
    bool selected() const { return ports_.in_function(Ports::B, kChipSelectPin); }
    void set_contact(int key, bool closed);
    void chatter(int key);
    void update_line();
    Picos draw(Picos lo, Picos hi);  // uniform in [lo, hi] from rng_

    Clock &clock_;
    Ports &ports_;
    Log &log_;
    std::array<bool, kKeys> keys_{}, contacts_{}, read_{};
    std::array<Picos, kKeys> settle_at_{};
    std::array<std::unique_ptr<Event>, kKeys> chatter_;
    Bounce bounce_;
    uint64_t rng_ = 1;  // xorshift64 state
    uint8_t upper_ = 0xf0;
    uint64_t reads_ = 0;
};

}  // namespace vboard
