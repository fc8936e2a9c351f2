// The snapshots of a debugger's recording, each at its position in the run:
// the core's cycles at an instruction boundary, which only grow as the core
// runs (an interrupt's entry spends cycles too).
//
// Memory: a snapshot is kept as pages of its state; a page equal to the same
// page of the snapshot before it is shared, not copied, so a snapshot costs
// the pages the machine changed since the one before (the first costs the
// whole machine). What the pages take is kept under a budget of bytes: past
// it the oldest snapshots go, and the recording then starts later.
#pragma once

#include "machine/clock.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <vector>

namespace vboard::gdb {

class History {
public:
    static constexpr size_t kPageSize = 4096;

    struct Snapshot {
        uint64_t position = 0;
        Picos time = 0;
        size_t size = 0;  // of the state, in bytes
        std::vector<std::shared_ptr<const std::vector<uint8_t>>> pages;
        size_t own = 0;  // bytes of the pages it does not share with the snapshot before it
    };

    explicit History(size_t budget) : budget_(budget) {}

    // A snapshot at `position` (not before the last one's; at the same
    // position it takes the last one's place), then the oldest ones dropped
    // while the pages take more than the budget (never the newest).
    void add(uint64_t position, Picos time, std::span<const uint8_t> state);
    void clear();

    bool empty() const { return snapshots_.empty(); }
    size_t size() const { return snapshots_.size(); }
    const Snapshot &first() const { return snapshots_.front(); }
    const Snapshot &last() const { return snapshots_.back(); }
    // The latest snapshot at or before `position`, nullptr when there is none.
    const Snapshot *at_or_before(uint64_t position) const;
    // The latest snapshot before `position`, and the earliest one after it.
    const Snapshot *before(uint64_t position) const;
    const Snapshot *after(uint64_t position) const;
    // The state a snapshot holds (into `out`, whose room it reuses).
    std::vector<uint8_t> state(const Snapshot &snapshot) const;
    void state(const Snapshot &snapshot, std::vector<uint8_t> &out) const;
    // Bytes the pages take, and the budget they are kept under.
    size_t bytes() const { return bytes_; }
    size_t budget() const { return budget_; }

private:
    void drop_first();

    size_t budget_;
    size_t bytes_ = 0;
    std::deque<Snapshot> snapshots_;
};

}  // namespace vboard::gdb
