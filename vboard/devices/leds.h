// The board's two LEDs on port B: left on PB9, right on PB10, each lit while
// its pin is an output driven low. No register window, no IRQ line.
//
// Models: which LEDs are lit, read live from the pins, and a timestamped
// history of the changes (history.h), taken when the ports report a write (and by
// refresh() after a board reset). Not modelled: brightness, the LEDs' own
// switching time.
#pragma once

#include "machine/snapshot.h"

#include "machine/clock.h"
#include "devices/ports.h"
#include "machine/history.h"

#include <deque>

namespace vboard {

class Leds {
public:
    enum class Led { Left, Right };
    static constexpr int kLeftPin = 9, kRightPin = 10;

    struct Change {
        Picos time;
        bool left;
        bool right;
    };

    Leds(Clock &clock, Ports &ports);
    Leds(const Leds &) = delete;
    Leds &operator=(const Leds &) = delete;

    bool lit(Led led) const;
    const std::deque<Change> &history() const { return history_.entries(); }
    void clear_history() { history_.clear(); }
    // Looks at the pins again (the ports do not report their own reset).
    void refresh();

    // Saves or restores everything it holds (StateIo).
    void state(StateIo &io);

private:
    Clock &clock_;
    Ports &ports_;
    bool left_ = false, right_ = false;
    History<Change> history_;
};

void state_fields(StateIo &io, Leds::Change &v);

}  // namespace vboard
