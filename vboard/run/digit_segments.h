// Where the seven-segment digit's segments are drawn, for the pictures of the
// board (the window, the video).
#pragma once

#include "devices/segs_latch.h"

#include <array>
#include <cstdint>
#include <utility>

namespace vboard {

struct Box {
    int x = 0, y = 0, w = 0, h = 0;
};

// The eight segments of a digit drawn `w` x `h` at (x, y) with bars `t`
// thick, `gap` between bars that meet, the point `point_gap` right of it:
// each with its latch bit (SegsLatch::kSegment*).
constexpr std::array<std::pair<uint8_t, Box>, 8> digit_segments(int x, int y, int w, int h, int t, int gap, int point_gap) {
    const int mid = y + h / 2;
    const int upper = mid - t / 2 - (y + t), lower = y + h - t - (mid + t / 2);
    const int bar = w - 2 * t - 2 * gap;
    return {{
        {SegsLatch::kSegmentA, {x + t + gap, y, bar, t}},
        {SegsLatch::kSegmentG, {x + t + gap, mid - t / 2, bar, t}},
        {SegsLatch::kSegmentD, {x + t + gap, y + h - t, bar, t}},
        {SegsLatch::kSegmentF, {x, y + t + gap, t, upper - 2 * gap}},
        {SegsLatch::kSegmentB, {x + w - t, y + t + gap, t, upper - 2 * gap}},
        {SegsLatch::kSegmentE, {x, mid + t / 2 + gap, t, lower - 2 * gap}},
        {SegsLatch::kSegmentC, {x + w - t, mid + t / 2 + gap, t, lower - 2 * gap}},
        {SegsLatch::kSegmentPoint, {x + w + point_gap, y + h - t, t, t}},
    }};
}

}  // namespace vboard
