/*
 * Frames go into a ring: next_ is the slot to write, count_ the frames held, and level() and
 * differences() read backwards from the newest through ago(). add() sets the rate and its limit
 * before it writes, and grows a full ring before it overwrites anything. state() lays the frames
 * out oldest first and, on a restore, takes that vector as the ring.
 */
#include "media/recent_audio.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vboard {

namespace {

uint64_t frames_in(Picos t, uint32_t rate) {
    // The product needs 128 bits: at 15625 frames a second, 64 bits would overflow at about 1180
    // s.
    return static_cast<uint64_t>(static_cast<unsigned __int128>(t) * rate / kPicosPerSecond);
}

}  // namespace

void RecentAudio::add(const StereoFrame &frame, uint32_t rate) {
    constexpr size_t kFirstRing = 4096;
    if (rate != rate_) {
        rate_ = rate;
        most_ = static_cast<size_t>(frames_in(longest_, rate)) + 1;
    }
    // With a longest window of 1 s at 15625 frames a second, most_ is 15626 and the ring grows
    // from 0 to 4096, 8192 and 15626.
    if (count_ == ring_.size() && ring_.size() < most_) resize(std::min(most_, std::max(kFirstRing, 2 * ring_.size())));
    ring_[next_] = frame;
    next_ = (next_ + 1) % ring_.size();
    count_ = std::min(count_ + 1, ring_.size());
}

void RecentAudio::resize(size_t capacity) {
    std::vector<StereoFrame> grown(capacity);
    for (size_t i = 0; i < count_; ++i) grown[i] = ring_[(next_ + ring_.size() - count_ + i) % ring_.size()];
    ring_ = std::move(grown);
    next_ = count_ % capacity;
}

RecentAudio::Level RecentAudio::level(Picos window) const {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(frames_in(window, rate_), count_));
    if (n == 0) return {};
    double mean[2] = {0, 0};
    for (size_t i = 1; i <= n; ++i)
        for (size_t c = 0; c < 2; ++c) mean[c] += ago(i)[c];
    for (double &m : mean) m /= static_cast<double>(n);
    double furthest = 0;
    for (size_t i = 1; i <= n; ++i)
        for (size_t c = 0; c < 2; ++c) furthest = std::max(furthest, std::abs(ago(i)[c] - mean[c]));
    const double dc = std::abs(mean[0]) >= std::abs(mean[1]) ? mean[0] : mean[1];
    return {static_cast<int>(std::lround(furthest)), static_cast<int>(std::lround(dc))};
}

std::optional<size_t> RecentAudio::differences(size_t period) const {
    if (period == 0 || count_ < 2 * period) return std::nullopt;
    size_t differing = 0;
    for (size_t i = 1; i <= period; ++i) differing += ago(i) != ago(i + period) ? 1 : 0;
    return differing;
}

void RecentAudio::state(StateIo &io) {
    io.mark("recent audio");
    io(rate_);
    io(most_);
    std::vector<StereoFrame> held(count_);
    for (size_t i = 0; i < count_; ++i) held[i] = ago(count_ - i);
    io(held);
    if (io.restoring()) {
        if (held.size() > most_) throw SnapshotError("snapshot: more recent audio than its window holds");
        count_ = held.size();
        ring_ = std::move(held);
        // The restored ring is full and its oldest frame is in slot 0, so that slot is the next to
        // be written.
        next_ = 0;
    }
}

}  // namespace vboard
