// The ring the audio probes look back on: over exactly the last window of
// frames, however many were played before, at the latest rate; the level
// without its DC part, and whether the last period repeats the one before.
#include "media/recent_audio.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using vboard::millis;
using vboard::RecentAudio;

TEST(RecentAudio, LevelOverTheLastWindowWithoutItsDcPart) {
    RecentAudio recent(millis(10));  // 160 frames at 16 kHz
    EXPECT_EQ(recent.level(millis(10)).level, 0) << "nothing played yet";
    // A loud frame long ago, a square wave of +-1000 around 500 on channel 0
    // (channel 1 quiet), then ten frames of a line stuck at -32768.
    recent.add({32767, 32767}, 16000);
    for (int i = 0; i < 990; ++i) recent.add({static_cast<int16_t>(i % 2 == 0 ? 1500 : -500), 0}, 16000);
    for (int i = 0; i < 10; ++i) recent.add({-32768, -32768}, 16000);
    struct Case {
        vboard::Picos window;
        int level, dc;
    };
    for (const Case c : {Case{vboard::micros(625), 0, -32768},     // the ten stuck frames: silence
                         Case{vboard::micros(125), 0, -32768}}) {  // two frames
        const RecentAudio::Level l = recent.level(c.window);
        EXPECT_EQ(l.level, c.level) << c.window << " ps";
        EXPECT_EQ(l.dc, c.dc) << c.window << " ps";
    }
    // 160 frames: 150 of the square wave (mean 500) and the ten stuck ones.
    const RecentAudio::Level both = recent.level(millis(10));
    EXPECT_GT(both.level, 30000) << "the step onto the stuck line is heard";
    RecentAudio square(millis(10));
    for (int i = 0; i < 160; ++i) square.add({static_cast<int16_t>(i % 2 == 0 ? 1500 : -500), 0}, 16000);
    EXPECT_EQ(square.level(millis(10)).level, 1000);
    EXPECT_EQ(square.level(millis(10)).dc, 500);
    EXPECT_EQ(square.level(vboard::seconds(1)).level, 1000) << "a longer window takes what is held";
}

TEST(RecentAudio, AFasterRateGrowsTheRingAndKeepsWhatWasPlayed) {
    RecentAudio recent(millis(1));  // 8 frames at 8 kHz, 32 at 32 kHz
    recent.add({-500, 0}, 8000);
    for (int i = 0; i < 7; ++i) recent.add({0, 0}, 8000);
    for (int i = 0; i < 20; ++i) recent.add({0, 0}, 32000);
    EXPECT_EQ(recent.level(millis(1)).level, 482) << "the 28 frames played fit the grown ring: -500 off a mean of -18";
    for (int i = 0; i < 5; ++i) recent.add({0, 0}, 32000);
    EXPECT_EQ(recent.level(millis(1)).level, 0) << "32 frames back";
}

TEST(RecentAudio, ALoopRepeatsEveryPeriodAndNotEveryOtherLength) {
    RecentAudio recent(millis(100));  // 1600 frames at 16 kHz
    EXPECT_EQ(recent.differences(3), std::nullopt);
    for (int i = 0; i < 100; ++i) recent.add({static_cast<int16_t>(i % 3 * 100), 0}, 16000);
    EXPECT_EQ(recent.differences(3), std::optional<size_t>(0));
    EXPECT_EQ(recent.differences(6), std::optional<size_t>(0)) << "two periods are one too";
    EXPECT_EQ(recent.differences(4), std::optional<size_t>(4)) << "no frame 4 back is the same";
    EXPECT_EQ(recent.differences(50), std::optional<size_t>(50)) << "50 is no multiple of 3";
    EXPECT_EQ(recent.differences(51), std::nullopt) << "102 frames needed";
    recent.add({0, 1}, 16000);  // the channel 1 breaks it
    EXPECT_EQ(recent.differences(3), std::optional<size_t>(1));
}

// The longest window the parser takes costs nothing until frames come: the
// ring grows with what is played (a ring for all of 1000000 s at 15625
// frames/s would be 31 GB).
TEST(RecentAudio, ALongWindowHoldsOnlyWhatWasPlayed) {
    RecentAudio recent(vboard::seconds(1'000'000));
    for (int i = 0; i < 100'000; ++i) recent.add({static_cast<int16_t>(i % 1000), 0}, 15625);
    EXPECT_EQ(recent.level(vboard::seconds(1'000'000)).level, 500) << "all of the ramps 0..999, around 499.5";
    EXPECT_EQ(recent.level(millis(1)).level, 7) << "15 frames back: 985..999";
    EXPECT_EQ(recent.level(vboard::micros(64)).level, 0) << "the last frame alone";
    EXPECT_EQ(recent.level(vboard::micros(64)).dc, 999);
}

}  // namespace
