#include "media/recent_audio.h"

#include <algorithm>
#include <cstdlib>

namespace vboard {

namespace {

uint64_t frames_in(Picos t, uint32_t rate) {
    return static_cast<uint64_t>(static_cast<unsigned __int128>(t) * rate / kPicosPerSecond);
}

uint16_t magnitude(const StereoFrame &f) {
    return static_cast<uint16_t>(std::max(std::abs(static_cast<int>(f[0])), std::abs(static_cast<int>(f[1]))));
}

}  // namespace

void RecentAudio::add(const StereoFrame &frame, uint32_t rate) {
    constexpr size_t kFirstRing = 4096;
    if (rate != rate_) {
        rate_ = rate;
        most_ = static_cast<size_t>(frames_in(longest_, rate)) + 1;
    }
    if (count_ == ring_.size() && ring_.size() < most_) resize(std::min(most_, std::max(kFirstRing, 2 * ring_.size())));
    ring_[next_] = magnitude(frame);
    next_ = (next_ + 1) % ring_.size();
    count_ = std::min(count_ + 1, ring_.size());
}

void RecentAudio::resize(size_t capacity) {
    std::vector<uint16_t> grown(capacity);
    for (size_t i = 0; i < count_; ++i) grown[i] = ring_[(next_ + ring_.size() - count_ + i) % ring_.size()];
    ring_ = std::move(grown);
    next_ = count_ % capacity;
}

int RecentAudio::peak(Picos window) const {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(frames_in(window, rate_), count_));
    int peak = 0;
    for (size_t i = 1; i <= n; ++i) peak = std::max<int>(peak, ring_[(next_ + ring_.size() - i) % ring_.size()]);
    return peak;
}

}  // namespace vboard
