/*
 * Runs events in time order from one queue sorted latest first, so the next one is popped off the
 * back. Scheduling or restoring an event queues it; running, cancelling or a clock reset takes it
 * out. Events due together run by ascending sequence number.
 */
#include "machine/clock.h"

#include "machine/snapshot.h"

#include <algorithm>
#include <cstdio>

namespace vboard {

std::string seconds_text(Picos t) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f s", static_cast<double>(t) / kPicosPerSecond);
    return text;
}

Event::Event(Clock &clock, std::function<void()> fn) : clock_(clock), fn_(std::move(fn)) {}

Event::~Event() { cancel(); }

void Event::schedule_at(Picos when) {
    cancel();
    // A time already past becomes now, so the event is due at the next run_due().
    when_ = when < clock_.now() ? clock_.now() : when;
    clock_.insert(*this);
}

void Event::schedule_in(Picos delay) { schedule_at(after(clock_.now(), delay)); }

void Event::cancel() {
    if (pending_) {
        clock_.remove(*this);
    }
}

void Event::restore(bool pending, Picos when, uint64_t seq) {
    cancel();
    if (!pending) return;
    when_ = when;
    // The saved number, not a fresh one, keeps the saved order among events due together.
    seq_ = seq;
    clock_.insert_entry(*this);
}

void Clock::insert(Event &e) {
    e.seq_ = next_seq_++;
    insert_entry(e);
}

void Clock::insert_entry(Event &e) {
    e.pending_ = true;
    const Entry entry{e.when_, e.seq_, &e};
    queue_.insert(std::upper_bound(queue_.begin(), queue_.end(), entry), entry);
}

void Clock::remove(Event &e) {
    const Entry entry{e.when_, e.seq_, &e};
    // The search goes by when_ and seq_, so neither may change while the event is pending.
    queue_.erase(std::lower_bound(queue_.begin(), queue_.end(), entry));
    e.pending_ = false;
}

bool Clock::run_due() {
    bool ran = false;
    while (!queue_.empty() && queue_.back().when <= now_) {
        Event *e = queue_.back().event;
        // Taken off before it runs, so fn_ can re-arm its own event; re-armed for now, it runs
        // again in this loop.
        queue_.pop_back();
        e->pending_ = false;
        if (watch_ != nullptr && !e->owned_) [[unlikely]] {
            watch_->before();
            e->fn_();
            if (watch_->after()) ++outside_changes_;
        } else {
            e->fn_();
        }
        if (observer_) observer_();
        ran = true;
    }
    return ran;
}

void Clock::run_until(Picos t) {
    while (!queue_.empty() && queue_.back().when <= t) {
        advance_to(queue_.back().when);
        run_due();
    }
    advance_to(t);
}

Picos Clock::next_owned_event() const {
    for (auto it = queue_.rbegin(); it != queue_.rend(); ++it) {
        if (it->event->owned_) return it->when;
    }
    return kNever;
}

void Clock::run_until_changed(Picos t) {
    const uint64_t changes = outside_changes_;
    while (!queue_.empty() && queue_.back().when <= t) {
        advance_to(queue_.back().when);
        run_due();
        // Checked only after run_due() has run everything due at this instant.
        if (outside_changes_ != changes) return;
    }
    advance_to(t);
}

void Clock::state(StateIo &io) {
    io.mark("clock");
    // The clock must be restored before the events are, or this would drop them again.
    if (io.restoring()) reset();
    io(now_);
    uint32_t hz = mclk();
    io(hz);
    if (io.restoring()) set_mclk(hz);
    io(next_seq_);
}

void Clock::reset() {
    for (const Entry &entry : queue_) {
        entry.event->pending_ = false;
    }
    queue_.clear();
}

}  // namespace vboard
