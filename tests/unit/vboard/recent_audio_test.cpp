// The ring the audio probes look back on: the peak over exactly the last
// window of frames, however many were played before, at the latest rate.
#include "media/recent_audio.h"

#include <gtest/gtest.h>

namespace {

using vboard::millis;
using vboard::RecentAudio;

TEST(RecentAudio, PeakOverTheLastWindowAfterTheRingWrapped) {
    RecentAudio recent(millis(10));  // 160 frames at 16 kHz
    EXPECT_EQ(recent.peak(millis(10)), 0) << "nothing played yet";
    // 1000 frames: a loud one long ago, then frame i at i % 100, the last ten quiet.
    recent.add({-32768, 0}, 16000);
    for (int i = 1; i < 990; ++i) recent.add({static_cast<int16_t>(i % 100), static_cast<int16_t>(-(i % 100))}, 16000);
    for (int i = 0; i < 10; ++i) recent.add({1, -2}, 16000);
    struct Case {
        vboard::Picos window;
        int peak;
    };
    for (const Case c : {Case{vboard::micros(62), 0}, Case{vboard::micros(625), 2}, Case{millis(1), 89},
                         Case{millis(10), 99}, Case{vboard::seconds(1), 99}}) {
        EXPECT_EQ(recent.peak(c.window), c.peak) << c.window << " ps";
    }
}

TEST(RecentAudio, AFasterRateGrowsTheRingAndKeepsWhatWasPlayed) {
    RecentAudio recent(millis(1));  // 8 frames at 8 kHz, 32 at 32 kHz
    recent.add({500, 0}, 8000);
    for (int i = 0; i < 7; ++i) recent.add({1, 1}, 8000);
    for (int i = 0; i < 20; ++i) recent.add({2, 2}, 32000);
    EXPECT_EQ(recent.peak(millis(1)), 500) << "the 28 frames played fit the grown ring";
    for (int i = 0; i < 5; ++i) recent.add({2, 2}, 32000);
    EXPECT_EQ(recent.peak(millis(1)), 2) << "32 frames back";
}

// The longest window the parser takes costs nothing until frames come: the
// ring grows with what is played (a ring for all of 1000000 s at 15625
// frames/s would be 31 GB).
TEST(RecentAudio, ALongWindowHoldsOnlyWhatWasPlayed) {
    RecentAudio recent(vboard::seconds(1'000'000));
    for (int i = 0; i < 100'000; ++i) recent.add({static_cast<int16_t>(i % 1000), 0}, 15625);
    EXPECT_EQ(recent.peak(vboard::seconds(1'000'000)), 999);
    EXPECT_EQ(recent.peak(millis(1)), 999) << "15 frames back";
    EXPECT_EQ(recent.peak(vboard::micros(64)), 999) << "the last frame alone";
}

}  // namespace
