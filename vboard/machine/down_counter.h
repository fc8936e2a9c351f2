// A down-counter clocked from mclk through a divider (a prescaler and a
// divider, as the PWM timers and the watchdog have), in virtual time: the
// count is worked out from the time elapsed, and one clock event is
// scheduled for the instant it reaches 0, never one per count.
//
// Rate changes (of mclk, of the divider, the clock gated off or on) keep the
// counts made so far and the mclk cycles already counted towards the next
// one; from the change on, counts come at the new rate. At 0 the owner's
// handler runs at that very instant and returns the count to go on from (a
// reload; 0 stands at 0). A counter at 0 does not count.
#pragma once

#include "machine/clock.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace vboard {

class DownCounter {
public:
    using OnZero = std::function<uint32_t()>;

    DownCounter(Clock &clock, OnZero on_zero);
    DownCounter(const DownCounter &) = delete;
    DownCounter &operator=(const DownCounter &) = delete;

    // mclk cycles per count from now on, at the clock's current mclk; 0: no
    // count clock (stopped or gated off), the counter holds where it is.
    // Call it again, with the same value, when mclk changes.
    void set_rate(uint64_t mclk_cycles_per_count);
    // A new count from now, nothing yet counted towards its first decrement.
    void load(uint32_t count);
    // The divider runs freely from time 0 (shared with other counters, never
    // restarted): the next count comes at its next edge, edges lying at whole
    // multiples of the count period since time 0 at the current mclk.
    void align_to_free_running_clock();
    // Back to 0, standing, nothing pending.
    void clear();

    // Count, rate, progress and the zero event.
    void state(StateIo &io);

    // The count now.
    uint32_t count();
    // When it reaches 0 next; empty while it stands.
    std::optional<Picos> zero_time() const;

private:
    using Wide = unsigned __int128;

    Wide unit() const { return static_cast<Wide>(cycles_) * kPicosPerSecond; }
    void catch_up();  // counts (and zeros) from since_ to now at hz_
    void resume();    // hz_ from now, and the zero event

    Clock &clock_;
    OnZero on_zero_;
    Event zero_;
    uint32_t count_ = 0;
    uint64_t cycles_ = 0;  // mclk cycles per count; 0: no count clock
    // Counting since `since_` at mclk `hz_` (0: standing). Progress towards
    // the next count in units of 10^-12 mclk cycles (picoseconds x Hz).
    Picos since_ = 0;
    uint32_t hz_ = 0;
    Wide progress_ = 0;
};

}  // namespace vboard
