/*
 * Keeps the count by arithmetic on elapsed time. Apart from clear(), whatever changes or reads the
 * count first runs catch_up(), which settles the past at the old rate, then resume(), which
 * latches the current mclk and moves the zero event. The other order would charge time already
 * past at the new rate.
 */
#include "machine/down_counter.h"

#include "machine/snapshot.h"

namespace vboard {

DownCounter::DownCounter(Clock &clock, OnZero on_zero)
    : clock_(clock), on_zero_(std::move(on_zero)), zero_(clock, [this] {
          catch_up();
          resume();
      }) {}

void DownCounter::catch_up() {
    const Picos now = clock_.now();
    if (hz_ != 0) {
        progress_ += static_cast<Wide>(now - since_) * hz_;
        Wide counts = progress_ / unit();
        progress_ %= unit();
        // One call can pass several zeros: 7 counts due on a count of 3, with a reload of 5, leave
        // 4 after the zero and a count of 1.
        while (counts != 0 && count_ != 0) {
            if (counts < count_) {
                count_ -= static_cast<uint32_t>(counts);
                counts = 0;
            } else {
                counts -= count_;
                count_ = 0;
                count_ = on_zero_();
            }
        }
        if (count_ == 0) progress_ = 0;
    }
    since_ = now;
}

void DownCounter::resume() {
    hz_ = cycles_ != 0 && count_ != 0 ? clock_.mclk() : 0;
    if (hz_ == 0) {
        zero_.cancel();
        return;
    }
    const Wide total = static_cast<Wide>(count_) * unit();
    // Progress kept from a larger divider can exceed all that is now left; the zero is then due at
    // once.
    const Wide left = total > progress_ ? total - progress_ : 0;
    // Rounded up: an event a fraction of a picosecond early would find the last count not yet
    // made.
    zero_.schedule_at(since_ + static_cast<Picos>((left + hz_ - 1) / hz_));
}

void DownCounter::set_rate(uint64_t mclk_cycles_per_count) {
    catch_up();
    cycles_ = mclk_cycles_per_count;
    resume();
}

void DownCounter::load(uint32_t count) {
    catch_up();
    count_ = count;
    progress_ = 0;
    resume();
}

void DownCounter::align_to_free_running_clock() {
    catch_up();
    // With 16 cycles per count at 8 MHz, 5 us is 40 cycles, so 8 are already done towards the next
    // edge.
    if (cycles_ != 0) progress_ = (static_cast<Wide>(clock_.now()) * clock_.mclk()) % unit();
    resume();
}

void DownCounter::clear() {
    zero_.cancel();
    count_ = 0;
    cycles_ = 0;
    hz_ = 0;
    progress_ = 0;
    since_ = clock_.now();
}

uint32_t DownCounter::count() {
    catch_up();
    resume();
    return count_;
}

std::optional<Picos> DownCounter::zero_time() const {
    if (!zero_.pending()) return std::nullopt;
    return zero_.when();
}

void DownCounter::state(StateIo &io) {
    io(zero_);
    io(count_);
    io(cycles_);
    io(since_);
    io(hz_);
    io(progress_);
}

}  // namespace vboard
