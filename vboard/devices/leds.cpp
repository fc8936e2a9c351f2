/*
 * Compares the LEDs' pin state with the last pair seen and logs a timed entry when either differs.
 */
#include "devices/leds.h"

namespace vboard {

namespace {
}

Leds::Leds(Clock &clock, Ports &ports) : clock_(clock), ports_(ports) {
    ports_.on_change([this](Ports::Port port) {
        if (port == Ports::B) refresh();
    });
    // Taken without a history entry, so the history starts at the first change.
    left_ = lit(Led::Left);
    right_ = lit(Led::Right);
}

bool Leds::lit(Led led) const {
    const int pin = led == Led::Left ? kLeftPin : kRightPin;
    // Port B's level() gives the latch even for non-outputs, and PDATB resets to 0: without
    // is_output() both LEDs would light after reset.
    return ports_.is_output(Ports::B, pin) && !ports_.level(Ports::B, pin);
}

void Leds::refresh() {
    const bool left = lit(Led::Left), right = lit(Led::Right);
    if (left == left_ && right == right_) return;
    left_ = left;
    right_ = right;
    history_.push(Change{clock_.now(), left, right});
}

void state_fields(StateIo &io, Leds::Change &v) {
    io(v.time);
    io(v.left);
    io(v.right);
}

void Leds::state(StateIo &io) {
    io.mark("leds");
    io(left_); io(right_);
    history_.state(io);
}

}  // namespace vboard
