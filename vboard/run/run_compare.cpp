/*
 * Finds where two recorded runs part, in sound and in picture. Both comparisons go through
 * everything, count the differences and keep only the place of the first, which is then put into
 * words; an empty result means no difference. Neither changes the records.
 */
#include "run/run_compare.h"

#include "media/step_clock.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace vboard {

namespace {

std::string frame_text(const RunRecord::Tick &t) { return std::to_string(t.left) + "/" + std::to_string(t.right); }

// The index can lie past the list, as it does for a run without actions.
std::string doing(const RunRecord &r, const RunRecord::Tick &t) {
    return t.doing < r.actions.size() ? r.actions[t.doing] : "no action";
}

}  // namespace

std::optional<std::string> first_mixer_divergence(const RunRecord &a, const RunRecord &b, TickWindow window) {
    const uint64_t both = std::min(a.ticks.size(), b.ticks.size());
    // An open end stops at the shorter run: with 900 and 1000 ticks it becomes 900, while a window
    // asked to end at 950 throws. If either run is empty, the default window is 1..0 and throws
    // too, so it does not pass as equal.
    const uint64_t last = window.last == 0 ? both : window.last;
    if (window.first == 0 || window.first > last || last > both) {
        throw std::invalid_argument("ticks " + std::to_string(window.first) + ".." + std::to_string(last) +
                                    ": the runs have " + std::to_string(a.ticks.size()) + " (" + a.name + ") and " +
                                    std::to_string(b.ticks.size()) + " (" + b.name + ") ticks");
    }
    uint64_t first = 0, differing = 0;
    for (uint64_t n = window.first; n <= last; ++n) {
        const RunRecord::Tick &ta = a.ticks[n - 1], &tb = b.ticks[n - 1];
        if (ta.left == tb.left && ta.right == tb.right) continue;
        if (differing++ == 0) first = n;
    }
    if (differing == 0) return std::nullopt;
    const RunRecord::Tick &ta = a.ticks[first - 1], &tb = b.ticks[first - 1];
    // The tick's place within a step, by the first run's line rate: with 100 ticks a step, tick
    // 205 is 5 after a start. The max avoids a division by zero.
    return "tick " + std::to_string(first) + " (" + std::to_string(first % std::max<uint64_t>(1, ticks_per_step(a.line_rate))) +
           " after a step start) differs: " + a.name + " " + frame_text(ta) + ", " + b.name + " " +
           frame_text(tb) + " (" + std::to_string(differing) + " of ticks " + std::to_string(window.first) + ".." +
           std::to_string(last) + " differ)\n  " + a.name + " at " + seconds_text(ta.at) + ", during " + doing(a, ta) +
           "\n  " + b.name + " at " + seconds_text(tb.at) + ", during " + doing(b, tb);
}

std::optional<std::string> screen_difference(const std::string &name_a, const std::optional<LcdFrame> &a,
                                             const std::string &name_b, const std::optional<LcdFrame> &b) {
    // Two blank panels count as the same; only one blank is a difference, and the blank one is
    // named.
    if (!a && !b) return std::nullopt;
    if (!a || !b) return (a ? name_b : name_a) + " shows nothing";
    size_t differing = 0;
    int fx = 0, fy = 0;
    for (int y = 0; y < LcdFrame::kHeight; ++y) {
        for (int x = 0; x < LcdFrame::kWidth; ++x) {
            if (a->at(x, y) == b->at(x, y)) continue;
            // Rows are scanned from y = 0, each from x = 0, so the first is the one with the
            // lowest y, then the lowest x.
            if (differing++ == 0) fx = x, fy = y;
        }
    }
    if (differing == 0) return std::nullopt;
    return std::to_string(differing) + " pixels differ, the first (" + std::to_string(fx) + "," + std::to_string(fy) +
           "): " + name_a + " level " + std::to_string(a->at(fx, fy)) + ", " + name_b + " level " +
           std::to_string(b->at(fx, fy));
}

}  // namespace vboard
