// Two runs side by side: the first mixer tick where they part, in a window,
// and the first pixel where two screens do.
#include "run/run_compare.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using vboard::LcdFrame;
using vboard::RunRecord;

// A run of `n` ticks whose tick k (from 1) carries k on both channels, the
// ticks from 101 on during its second action.
RunRecord run(const std::string &name, size_t n) {
    RunRecord r;
    r.name = name;
    r.actions = {"t.kuvo:1: calibrate", "t.kuvo:2: press 0 for 200ms"};
    for (size_t k = 1; k <= n; ++k) {
        const auto v = static_cast<int16_t>(k);
        r.ticks.push_back({v, v, vboard::kPicosPerUs * 100 * k, k > 100 ? 1u : 0u});
    }
    return r;
}

TEST(MixerDivergence, TheSameRunsAgreeAsFarAsBothGo) {
    EXPECT_EQ(vboard::first_mixer_divergence(run("native", 300), run("arm", 250)), std::nullopt);
}

TEST(MixerDivergence, NamesTheFirstTickBothFramesAndWhatEachWasDoing) {
    RunRecord a = run("native", 3000), b = run("arm", 3000);
    b.ticks[2000].right = 7;  // tick 2001: the right channel only
    b.ticks[2500].left = 0;
    EXPECT_EQ(vboard::first_mixer_divergence(a, b),
              "tick 2001 (48 after a step start) differs: native 2001/2001, arm 2001/7 (2 of ticks 1..3000 differ)\n"
              "  native at 0.200100 s, during t.kuvo:2: press 0 for 200ms\n"
              "  arm at 0.200100 s, during t.kuvo:2: press 0 for 200ms");
}

TEST(MixerDivergence, LooksOnlyInsideItsWindow) {
    RunRecord a = run("native", 500), b = run("arm", 500);
    b.ticks[9].left = 0;    // tick 10
    b.ticks[399].left = 0;  // tick 400
    EXPECT_EQ(vboard::first_mixer_divergence(a, b, {11, 399}), std::nullopt);
    const auto d = vboard::first_mixer_divergence(a, b, {11, 400});
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->substr(0, 9), "tick 400 ");
    EXPECT_NE(d->find("(1 of ticks 11..400 differ)"), std::string::npos) << *d;
    EXPECT_THROW(vboard::first_mixer_divergence(a, b, {1, 501}), std::invalid_argument);
    EXPECT_THROW(vboard::first_mixer_divergence(a, b, {0, 10}), std::invalid_argument);
    EXPECT_THROW(vboard::first_mixer_divergence(a, run("arm", 0)), std::invalid_argument);
}

TEST(ScreenDifference, CountsThePixelsAndNamesTheFirst) {
    LcdFrame a, b;
    EXPECT_EQ(vboard::screen_difference("native", a, "arm", b), std::nullopt);
    b.at(319, 239) = 3;
    b.at(7, 200) = 15;
    EXPECT_EQ(vboard::screen_difference("native", a, "arm", b),
              "2 pixels differ, the first (7,200): native level 0, arm level 15");
    EXPECT_EQ(vboard::screen_difference("native", a, "arm", std::nullopt), "arm shows nothing");
    EXPECT_EQ(vboard::screen_difference("native", std::nullopt, "arm", std::nullopt), std::nullopt);
}

}  // namespace
