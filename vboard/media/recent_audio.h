// The audio the DAC played lately, as the probes of a run look at it: the
// frames in a ring that grows as frames come, up to the longest window
// asked for at the frame rate: a run of any length holds no more, and a long
// window asked for holds no more than the run has played.
//
// The level of a window is heard as a musician hears it, without its DC
// part: the largest distance of a sample from its channel's mean over the
// window, so a line standing still at any value (a DAC stuck at -32768) is
// silence.
#pragma once

#include "media/audio_file.h"
#include "machine/clock.h"
#include "machine/snapshot.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace vboard {

class RecentAudio {
public:
    explicit RecentAudio(Picos longest_window) : longest_(longest_window) {}

    void add(const StereoFrame &frame, uint32_t rate);

    struct Level {
        int level = 0;  // the largest distance of a sample from its channel's mean
        int dc = 0;     // the mean (rounded) of the channel standing furthest from 0
    };
    // Over the frames of the last `window` at the latest rate (all that is
    // held when fewer were played or kept).
    Level level(Picos window) const;

    // How many of the last `period` frames differ from the frame `period`
    // before each; nullopt while fewer than 2 x period frames are held.
    std::optional<size_t> differences(size_t period) const;

    // The frames held, oldest first, and the rate (for snapshots).
    void state(StateIo &io);

private:
    void resize(size_t capacity);
    const StereoFrame &ago(size_t i) const { return ring_[(next_ + ring_.size() - i) % ring_.size()]; }  // 1: the last

    Picos longest_;
    uint32_t rate_ = 0;
    size_t most_ = 0;  // frames of the longest window at rate_
    std::vector<StereoFrame> ring_;
    size_t next_ = 0, count_ = 0;
};

}  // namespace vboard
