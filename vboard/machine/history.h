// What a model saw lately, for tests and probes: the last `Capacity` entries,
// oldest first. A bounded ring, so that a run of any length holds at most
// that many; older entries fall off the front.
#pragma once

#include "machine/snapshot.h"

#include <cstddef>
#include <deque>
#include <utility>

namespace vboard {

template <typename T, size_t Capacity = 4096>
class History {
public:
    void push(T entry) {
        if (entries_.size() == Capacity) entries_.pop_front();
        entries_.push_back(std::move(entry));
    }
    void clear() { entries_.clear(); }
    void state(StateIo &io) { io(entries_); }
    const std::deque<T> &entries() const { return entries_; }

private:
    std::deque<T> entries_;
};

}  // namespace vboard
