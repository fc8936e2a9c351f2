// The audio the DAC played lately, as the probes of a run look at it: the
// magnitude of each frame (the larger of its two samples) in a ring that
// grows as frames come, up to the longest window asked for at the frame
// rate: a run of any length holds no more, and a long window asked for
// holds no more than the run has played.
#pragma once

#include "media/audio_file.h"
#include "machine/clock.h"

#include <cstdint>
#include <vector>

namespace vboard {

class RecentAudio {
public:
    explicit RecentAudio(Picos longest_window) : longest_(longest_window) {}

    void add(const StereoFrame &frame, uint32_t rate);
    // The peak magnitude over the frames of the last `window` at the latest
    // rate (all that is held when fewer were played or kept).
    int peak(Picos window) const;

private:
    void resize(size_t capacity);

    Picos longest_;
    uint32_t rate_ = 0;
    size_t most_ = 0;  // frames of the longest window at rate_
    std::vector<uint16_t> ring_;
    size_t next_ = 0, count_ = 0;
};

}  // namespace vboard
