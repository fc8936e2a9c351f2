// Virtual time of the board and its event queue.
//
// Time is kept in picoseconds rather than in CPU cycles so that a change of
// the PLL (mclk) does not rescale what is already scheduled; one cycle at
// 64 MHz is exactly 15625 ps. Devices never read the host clock: they schedule
// their future (a timer reaching 0, a FIFO slot draining) as events.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vboard {

using Picos = uint64_t;

constexpr Picos kPicosPerSecond = 1'000'000'000'000ULL;
constexpr Picos kPicosPerMs = 1'000'000'000ULL;
constexpr Picos kPicosPerUs = 1'000'000ULL;

// The end of time: an event there never comes.
constexpr Picos kNever = UINT64_MAX;

// s seconds, rounded down: 0 for what is not above 0 (NaN too), kNever for what lies beyond.
constexpr Picos seconds(double s) {
    if (!(s > 0)) return 0;
    const double ps = s * static_cast<double>(kPicosPerSecond);
    return ps >= 18446744073709551616.0 ? kNever : static_cast<Picos>(ps);
}
constexpr Picos millis(uint64_t ms) { return ms * kPicosPerMs; }
constexpr Picos micros(uint64_t us) { return us * kPicosPerUs; }
// t + delay, or kNever when that lies beyond the end of time: a deadline far
// off must not wrap round to one that has passed.
constexpr Picos after(Picos t, Picos delay) { return delay > kNever - t ? kNever : t + delay; }
// "1.234567 s": a time of the run in messages, to the microsecond.
std::string seconds_text(Picos t);

// Cycles of a clock of `hz` as picoseconds and back: a multiply when a cycle
// is a whole number of picoseconds (15625 ps at 64 MHz), the exact 128-bit
// division otherwise. Default: no clock yet (hz 0), which converts nothing.
class CycleTime {
public:
    CycleTime() = default;
    explicit CycleTime(uint32_t hz)
        : hz_(hz),
          picos_per_cycle_(kPicosPerSecond % hz == 0 ? kPicosPerSecond / hz : 0),
          exact_cycles_(picos_per_cycle_ != 0 ? UINT64_MAX / picos_per_cycle_ : 0) {}

    uint32_t hz() const { return hz_; }
    // n cycles, rounded down to the picosecond.
    Picos picos(uint64_t n) const {
        if (n <= exact_cycles_) return n * picos_per_cycle_;  // the product fits
        return static_cast<Picos>((static_cast<unsigned __int128>(n) * kPicosPerSecond) / hz_);
    }
    // The fewest whole cycles that last at least `span`.
    uint64_t cycles_covering(Picos span) const {
        if (picos_per_cycle_ != 0) {
            // 2^64 / picos_per_cycle_ is also the reciprocal: at most one short.
            uint64_t n = static_cast<uint64_t>((static_cast<unsigned __int128>(span) * exact_cycles_) >> 64);
            while (n * picos_per_cycle_ < span) ++n;
            return n;
        }
        const auto wide = (static_cast<unsigned __int128>(span) * hz_ + kPicosPerSecond - 1) / kPicosPerSecond;
        return static_cast<uint64_t>(wide);
    }

private:
    uint32_t hz_ = 0;
    Picos picos_per_cycle_ = 0;  // 0: a cycle is no whole number of picoseconds
    uint64_t exact_cycles_ = 0;  // the most cycles that picos_per_cycle_ times n holds
};

class Clock;
class StateIo;

// Looks at each event from outside the machine (one no state walk has met: a
// script's step, an input held) as it runs: before() just before, after()
// just after, true when the event changed the machine.
class OutsideWatch {
public:
    virtual ~OutsideWatch() = default;
    virtual void before() = 0;
    virtual bool after() = 0;
};

// A re-armable event owned by a device (or a test). Destroying it cancels it.
class Event {
public:
    Event(Clock &clock, std::function<void()> fn);
    ~Event();
    Event(const Event &) = delete;
    Event &operator=(const Event &) = delete;

    void schedule_at(Picos when);
    void schedule_in(Picos delay);
    void cancel();
    bool pending() const { return pending_; }
    Picos when() const { return when_; }

    // Re-armed as saved: due at `when`, at place `seq` among events due then.
    void restore(bool pending, Picos when, uint64_t seq);
    // A model of the machine owns it: a walk of the machine's state
    // (StateIo) has met it.
    bool owned() const { return owned_; }

private:
    friend class Clock;
    friend class StateIo;
    Clock &clock_;
    std::function<void()> fn_;
    bool pending_ = false;
    bool owned_ = false;
    Picos when_ = 0;
    uint64_t seq_ = 0;
};

class Clock {
public:
    explicit Clock(uint32_t mclk_hz = 8'000'000) { set_mclk(mclk_hz); }

    Picos now() const { return now_; }
    uint32_t mclk() const { return mclk_.hz(); }
    void set_mclk(uint32_t hz) { mclk_ = CycleTime(hz); }

    // Duration of n cycles of mclk, or of a clock of `hz`.
    Picos cycles(uint64_t n) const { return mclk_.picos(n); }
    static Picos cycles_of(uint64_t n, uint64_t hz) {
        return static_cast<Picos>((static_cast<unsigned __int128>(n) * kPicosPerSecond) / hz);
    }

    // Time of the earliest pending event, or UINT64_MAX when none.
    Picos next_event() const { return queue_.empty() ? UINT64_MAX : queue_.back().when; }
    // Moves time forward to t (never back) without running anything.
    void advance_to(Picos t) {
        if (t > now_) now_ = t;
    }
    // Runs, in time order, every event due at or before now. Returns true if any ran.
    bool run_due();
    // Advances to t, running every event on the way at its own time.
    void run_until(Picos t);

    // Events from outside, looked at by `watch` (nullptr: none) while it is set.
    void set_outside_watch(OutsideWatch *watch) { watch_ = watch; }
    bool watched() const { return watch_ != nullptr; }
    // Events from outside that changed the machine, while watched.
    uint64_t outside_changes() const { return outside_changes_; }
    // The earliest pending event a model of the machine owns, or kNever.
    Picos next_owned_event() const;
    // As run_until(t), but stops after an event from outside that changed
    // the machine (while watched), time then standing at that event.
    void run_until_changed(Picos t);

    // Drops every pending event (board reset); time goes on.
    void reset();

    // Time, mclk and the queue's numbering; the events are their owners' to
    // save (StateIo). Restoring drops every pending event first.
    void state(StateIo &io);
    size_t pending_events() const { return queue_.size(); }

    // Called after every event has run (a trace of the pins); none by default.
    void set_observer(std::function<void()> observer) { observer_ = std::move(observer); }

private:
    friend class Event;
    struct Entry {
        Picos when;
        uint64_t seq;
        Event *event;
        // Later first: the queue is sorted so that the next event is at its back.
        bool operator<(const Entry &o) const { return when != o.when ? when > o.when : seq > o.seq; }
    };
    void insert(Event &e);
    void insert_entry(Event &e);
    void remove(Event &e);

    Picos now_ = 0;
    CycleTime mclk_;
    uint64_t next_seq_ = 0;
    std::vector<Entry> queue_;  // few events: a sorted vector, no allocation per schedule
    std::function<void()> observer_;
    OutsideWatch *watch_ = nullptr;
    uint64_t outside_changes_ = 0;
};

}  // namespace vboard
