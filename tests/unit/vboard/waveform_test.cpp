// The picture of a run's sound taken frame by frame: columns of 10 ms, two
// merged into one once there would be more than the picture holds, the step
// grid where the mixer's ticks say, the sound's envelope in its columns.
#include "media/waveform.h"

#include <gtest/gtest.h>

namespace {

using vboard::Waveform;
using L = vboard::WaveformLayout;

// The columns (from 0) whose lane top shows a grid line, with the line's colour.
std::vector<std::pair<int, uint8_t>> lines_of(const vboard::IndexedPicture &p) {
    std::vector<std::pair<int, uint8_t>> lines;
    for (int x = L::kMargin; x < p.width - L::kMargin; ++x) {
        const uint8_t c = p.at(x, L::lane_top(0));
        if (c == L::kStep || c == L::kQuarter || c == L::kPattern) lines.emplace_back(x - L::kMargin, c);
    }
    return lines;
}

TEST(Waveform, ColumnsOfTenMillisecondsMergeInPairsPastTheLimit) {
    constexpr uint32_t kRate = 15625;
    struct Case {
        uint64_t frames;
        uint64_t column_frames;  // after the merges
    };
    for (const Case c : {Case{1000, 156}, Case{156 * L::kMostColumns, 156}, Case{156 * L::kMostColumns + 1, 312},
                         Case{156 * L::kMostColumns * 3, 624}}) {
        SCOPED_TRACE(c.frames);
        Waveform w(500);  // 500 ticks served before
        const uint64_t loud = c.frames / 2;
        // One tick a frame from frame 100 on: the mixer starts at frame 100.
        for (uint64_t f = 0; f < c.frames; ++f) {
            const int16_t v = f == loud ? int16_t{-20000} : int16_t{0};
            w.add({v, 0}, kRate, 500 + (f >= 100 ? f - 99 : 0));
        }
        const vboard::IndexedPicture p = w.picture();
        const int columns = static_cast<int>((c.frames + c.column_frames - 1) / c.column_frames);
        ASSERT_EQ(p.width, columns + 2 * L::kMargin);
        ASSERT_EQ(p.height, L::kHeight);
        // Lines at the mixer's first tick (frame 100) and at each 1953rd tick
        // (frame 99 + 1953k): 125 ms of ticks at the line's rate.
        const auto lines = lines_of(p);
        const uint64_t steps = (c.frames - 100) / 1953;
        ASSERT_EQ(lines.size(), 1 + steps);
        for (size_t k = 0; k < lines.size(); ++k) {
            const uint64_t frame = k == 0 ? 100 : 99 + 1953 * k;
            EXPECT_EQ(lines[k].first, static_cast<int>(frame / c.column_frames)) << "line " << k;
            EXPECT_EQ(lines[k].second, k % 32 == 0 ? L::kPattern : k % 8 == 0 ? L::kQuarter : L::kStep) << "line " << k;
        }
        // The loud frame: its column drawn below the left lane's centre line, the right lane silent.
        const int x = L::kMargin + static_cast<int>(loud / c.column_frames);
        const int mid = L::lane_top(0) + L::kLaneHeight / 2;
        EXPECT_EQ(p.at(x, mid + 20), L::kWave);
        EXPECT_NE(p.at(x, mid - 20), L::kWave);
        EXPECT_EQ(p.at(x, L::lane_top(1) + L::kLaneHeight / 2), L::kCentre);
        EXPECT_NE(p.at(x + 2, mid + 20), L::kWave) << "only there";
    }
}

}  // namespace
