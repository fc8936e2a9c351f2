// A picture of a run's sound: the left and the right channel of what the DAC
// played as their envelopes, one column for every 10 ms (more when the run
// is long), over the sequencer's step grid: a line where each step began (as
// the mixer counts ticks, 125 ms of the line's frames a step, from its first
// tick), brighter every
// 8 steps (a quarter of the pattern) and in colour every 32 (the pattern
// starting over), and a mark at every second of the run's clock along the
// top, labelled in seconds (the picture starts with audio.wav's first frame,
// which the run's clock puts at `start`; picture()). While the mixer
// stands still (a touch, a recording) the grid stretches with it. The frames
// are taken one by one as they are played; what is kept is the columns, at
// most kMostColumns of them (two merged into one when there would be more).
#pragma once

#include "media/animation.h"
#include "media/audio_file.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vboard {

struct WaveformLayout {
    static constexpr Picos kColumn = millis(10);
    static constexpr size_t kMostColumns = 8192;
    static constexpr int kLaneHeight = 96, kMargin = 8, kRuler = 8, kLabels = 16;
    static constexpr int kHeight = kLabels + kRuler + 2 * kLaneHeight + 3 * kMargin;
    static constexpr int lane_top(int channel) {
        return kLabels + kRuler + 2 * kMargin + channel * (kLaneHeight + kMargin);
    }
    enum Colour : uint8_t { kBackground, kLane, kCentre, kWave, kStep, kQuarter, kPattern, kSecond };
    static std::vector<Rgb> palette();
};

class Waveform {
public:
    // `ticks` is the count of mixer ticks served so far, from which the next ones are counted.
    explicit Waveform(uint64_t ticks) : ticks_(ticks) {}

    // The next frame the DAC played at `rate`, with the mixer's ticks served
    // by then (the frame of a tick leaves the FIFO a few frames after it: a
    // line sits at the frame that went out as its tick was served).
    void add(const StereoFrame &frame, uint32_t rate, uint64_t ticks_served);
    // `start`: the run's time of the first frame; `font` (8 x 16, 256 glyphs)
    // letters the seconds' marks, none: marks only.
    using Font = std::span<const uint8_t, 4096>;
    IndexedPicture picture(Picos start = 0, std::optional<Font> font = std::nullopt) const;

private:
    struct Column {
        std::array<int16_t, 2> lo{}, hi{};
        uint8_t line = 0;  // the grid's strongest line in it: 0 none, else a WaveformLayout colour
    };
    void merge_pairs();

    uint64_t ticks_;       // served when the last frame came
    uint64_t step_ticks_ = 0;  // ticks counted from the mixer's first
    uint32_t rate_ = 0;
    uint64_t ticks_per_step_ = 1;
    uint64_t column_frames_ = 0, frames_in_column_ = 0;
    uint64_t lines_ = 0;  // grid lines so far
    std::vector<Column> columns_;
};

}  // namespace vboard
