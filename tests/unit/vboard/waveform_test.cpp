// The picture of a run's sound taken frame by frame: columns of 10 ms, two
// merged into one once there would be more than the picture holds, the step
// grid where the mixer's ticks say, the sound's envelope in its columns.
#include "media/waveform.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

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

// The marks stand at the run's whole seconds, counted from the time of the
// first frame, each with its second written above it.
TEST(Waveform, MarksTheRunsSecondsFromTheTimeOfTheFirstFrame) {
    constexpr uint32_t kRate = 15625;  // 156 frames a 10 ms column
    Waveform w(0);
    for (uint64_t f = 0; f < 3 * kRate; ++f) w.add({0, 0}, kRate, 0);
    // A font whose every glyph is a solid block: a label's cells are all ink.
    std::array<uint8_t, 4096> solid;
    solid.fill(0xff);
    const vboard::Picos start = vboard::millis(3663);  // the codec started 3.663 s into the run
    const vboard::IndexedPicture p = w.picture(start, Waveform::Font(solid));
    const int ruler = L::kMargin + L::kLabels + L::kRuler - 1;  // the bottom row of the ruler
    std::vector<int> marks;
    for (int x = 0; x < p.width; ++x)
        if (p.at(x, ruler) == L::kSecond) marks.push_back(x - L::kMargin);
    // 4 s is 0.337 s of frames in: 5265 frames, column 33; then every 15625 frames.
    const std::vector<int> expected = {5265 / 156, (5265 + 15625) / 156, (5265 + 2 * 15625) / 156};
    ASSERT_EQ(marks, expected);
    for (size_t i = 0; i < marks.size(); ++i) {
        const int x = L::kMargin + marks[i];
        const int width = 16;  // "4s", "5s", "6s": two cells
        EXPECT_EQ(p.at(x, L::kMargin / 2), L::kSecond) << "its label";
        EXPECT_EQ(p.at(x + width - 1, L::kMargin / 2 + 15), L::kSecond) << "its label";
        EXPECT_NE(p.at(x + width, L::kMargin / 2), L::kSecond) << "two characters";
    }
    EXPECT_NE(p.at(L::kMargin, ruler), L::kSecond) << "no mark at the first frame, which is no whole second";
    // Without a font: the marks only.
    const vboard::IndexedPicture bare = w.picture(start);
    EXPECT_EQ(bare.at(L::kMargin + expected[0], ruler), L::kSecond);
    EXPECT_NE(bare.at(L::kMargin + expected[0], L::kMargin / 2), L::kSecond);
}

}  // namespace
