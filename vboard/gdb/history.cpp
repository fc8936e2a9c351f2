/*
 * Keeps the recording's snapshots in a deque ordered by position, with each state cut into pages
 * that neighbouring snapshots share by pointer. add() appends at the back and then trims the front
 * while the byte total is above the budget; the lookups are binary searches that rely on the
 * order, and state() joins the pages into one buffer again. bytes_ stays the sum of the snapshots'
 * `own` counts, so adding or dropping a snapshot has to adjust both.
 */
#include "gdb/history.h"

#include <algorithm>
#include <cstring>

namespace vboard::gdb {

void History::add(uint64_t position, Picos time, std::span<const uint8_t> state) {
    if (!snapshots_.empty() && snapshots_.back().position == position) {
        // The replaced snapshot goes before `before` is chosen, so the new one shares with, and
        // counts its own bytes against, the snapshot that will really stand in front of it.
        bytes_ -= snapshots_.back().own;
        snapshots_.pop_back();
    }
    const Snapshot *before = snapshots_.empty() ? nullptr : &snapshots_.back();
    Snapshot s;
    s.position = position;
    s.time = time;
    s.size = state.size();
    for (size_t at = 0; at < state.size(); at += kPageSize) {
        const std::span<const uint8_t> bytes = state.subspan(at, std::min(kPageSize, state.size() - at));
        const size_t page = at / kPageSize;
        if (before != nullptr && page < before->pages.size()) {
            const auto &old = before->pages[page];
            if (old->size() == bytes.size() && std::memcmp(old->data(), bytes.data(), bytes.size()) == 0) {
                s.pages.push_back(old);
                continue;
            }
        }
        s.pages.push_back(std::make_shared<const std::vector<uint8_t>>(bytes.begin(), bytes.end()));
        s.own += bytes.size();
    }
    bytes_ += s.own;
    snapshots_.push_back(std::move(s));
    while (bytes_ > budget_ && snapshots_.size() > 1) drop_first();
}

void History::drop_first() {
    Snapshot &gone = snapshots_.front();
    Snapshot &next = snapshots_[1];
    // The pages the next one shared with it are the next one's own now: only the rest is freed.
    size_t kept = 0;
    for (size_t page = 0; page < next.pages.size() && page < gone.pages.size(); ++page) {
        if (next.pages[page] == gone.pages[page]) kept += next.pages[page]->size();
    }
    // If the first holds two pages of 4096 bytes and the next shares one, kept is 4096: the next
    // one's own count grows by 4096 and the total falls by only 4096.
    next.own += kept;
    bytes_ -= gone.own - kept;
    snapshots_.pop_front();
}

void History::clear() {
    snapshots_.clear();
    bytes_ = 0;
}

const History::Snapshot *History::at_or_before(uint64_t position) const {
    auto it = std::upper_bound(snapshots_.begin(), snapshots_.end(), position,
                               [](uint64_t p, const Snapshot &s) { return p < s.position; });
    return it == snapshots_.begin() ? nullptr : &*std::prev(it);
}

const History::Snapshot *History::before(uint64_t position) const {
    // Without the test for 0 the subtraction would wrap around and find the newest snapshot.
    return position == 0 ? nullptr : at_or_before(position - 1);
}

const History::Snapshot *History::after(uint64_t position) const {
    auto it = std::upper_bound(snapshots_.begin(), snapshots_.end(), position,
                               [](uint64_t p, const Snapshot &s) { return p < s.position; });
    return it == snapshots_.end() ? nullptr : &*it;
}

std::vector<uint8_t> History::state(const Snapshot &snapshot) const {
    std::vector<uint8_t> out;
    state(snapshot, out);
    return out;
}

void History::state(const Snapshot &snapshot, std::vector<uint8_t> &out) const {
    out.clear();
    out.reserve(snapshot.size);
    for (const auto &page : snapshot.pages) out.insert(out.end(), page->begin(), page->end());
}

}  // namespace vboard::gdb
