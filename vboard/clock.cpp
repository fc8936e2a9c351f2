/*
 * Runs callbacks in the order of virtual time. An Event queues itself with its Clock and leaves
 * the queue when destroyed, so the clock must outlive it. run_until() moves the time from one due
 * event to the next, and run_due() also runs what callbacks add for the same moment.
 */
#include "clock.h"

#include <stdexcept>

namespace vboard {

Event::Event(Clock &clock, std::function<void()> fn) : clock_(clock), fn_(std::move(fn)) {}

Event::~Event() { cancel(); }

void Event::schedule_at(Picos when) {
    cancel();
    when_ = when < clock_.now() ? clock_.now() : when;
    clock_.insert(*this);
}

void Event::schedule_in(Picos delay) { schedule_at(clock_.now() + delay); }

void Event::cancel() {
    if (pending_) {
        clock_.remove(*this);
    }
}

void Clock::insert(Event &e) {
    e.seq_ = next_seq_++;
    e.pending_ = true;
    queue_.insert(Entry{e.when_, e.seq_, &e});
}

void Clock::remove(Event &e) {
    // The key is rebuilt from when_ and seq_, so neither may change while queued.
    queue_.erase(Entry{e.when_, e.seq_, &e});
    e.pending_ = false;
}

Picos Clock::next_event() const { return queue_.empty() ? UINT64_MAX : queue_.begin()->when; }

void Clock::advance_to(Picos t) {
    if (t > now_) {
        now_ = t;
    }
}

bool Clock::run_due() {
    bool ran = false;
    while (!queue_.empty() && queue_.begin()->when <= now_) {
        Event *e = queue_.begin()->event;
        // Dequeued before the call, so that the callback can schedule the event again.
        queue_.erase(queue_.begin());
        e->pending_ = false;
        e->fn_();
        if (observer_) observer_();
        ran = true;
    }
    return ran;
}

void Clock::run_until(Picos t) {
    while (!queue_.empty() && queue_.begin()->when <= t) {
        advance_to(queue_.begin()->when);
        run_due();
    }
    advance_to(t);
}

void Clock::reset() {
    for (const Entry &entry : queue_) {
        entry.event->pending_ = false;
    }
    queue_.clear();
}

}  // namespace vboard
