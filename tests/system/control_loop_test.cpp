// The control loop on the whole board, on both CPUs: the firmware from its
// entry, the touch panel calibrated by a scripted user, then keys, touches
// and codec input from short scenarios, checked on the screen, the
// seven-segment digit, the mixer's ticks, the frames on the IIS line and the
// firmware's own state. Scripts wait for what a person would wait for: the finished screen
// before a check of all of it, or before the next touch (the board image
// takes time to draw, and a touch during the editor's redraw is lost).
#include "built_board.h"
#include "cpus.h"
#include "groove.h"
#include "whole_board.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

using vboard::CpuKind;
using vboard::Picos;

constexpr double kLineRate = 15625;  // frames a second of the IIS line at 64 MHz: ticks served a second

// Calibrates the panel and waits for the whole track screen (marker 15 is
// drawn last): the firmware then waits for the first key.
const std::string kStart =
    "calibrate\n"
    "wait until marker 15 off timeout 3s\n";

// The step a step start of tick n (counted from 1) moves to: 30, 29, ..., 0, 31, ...
constexpr uint64_t kTicksPerStep = groove::kTicksPerStep;
int step_of_tick(uint64_t n) { return static_cast<int>(((31 - static_cast<int64_t>(n / kTicksPerStep)) % 32 + 32) % 32); }

// Ticks in [from, to] that start a pattern track with this pattern.
std::vector<uint64_t> pattern_starts(const char *pattern, uint64_t from, uint64_t to) {
    std::vector<uint64_t> starts;
    for (uint64_t n = (from + kTicksPerStep - 1) / kTicksPerStep * kTicksPerStep; n <= to; n += kTicksPerStep) {
        if (pattern[step_of_tick(n)] == '1') starts.push_back(n);
    }
    return starts;
}

int16_t mixed(int32_t sum) { return static_cast<int16_t>(sum >> 2); }

class ControlLoop : public WholeBoard, public ::testing::TestWithParam<CpuKind> {
protected:
    ControlLoop() : WholeBoard(GetParam()) {}
};

std::vector<int16_t> channel0(const uint8_t *frames, size_t count) {
    std::vector<int16_t> out(count);
    for (size_t i = 0; i < count; ++i) std::memcpy(&out[i], frames + 4 * i, 2);
    return out;
}

// ---- short and long presses -------------------------------------------------

enum class Outcome { Switch, Edit, Record };

struct Hold {
    int key;
    const char *hold;
    Outcome outcome;
};

std::ostream &operator<<(std::ostream &os, const Hold &h) { return os << "key " << h.key << " held " << h.hold; }

// The firmware times a hold from the press it sees to the release it sees
// with timer 3 in tenths of a ms, truncated to whole ms; its prescaler runs
// freely, so the count is the number of timer clock edges in that interval.
// The control loop sees the press and the release when the mixer lets it:
// a tick holds it off for the tick's own few microseconds. So a hold 0.2 ms
// either side of 2000 ms reads on its side of the threshold, whatever the
// ticks' phase. The 100 ms wait after the release is a software delay,
// which the mixer's ticks stretch by the time they take.
class PressLength : public WholeBoard, public ::testing::TestWithParam<std::tuple<Hold, CpuKind>> {
protected:
    PressLength() : WholeBoard(std::get<1>(GetParam())) {}
};

TEST_P(PressLength, ShortSwitchesLongEditsOrRecords) {
    const Hold &h = std::get<0>(GetParam());
    std::string script = kStart + "press " + std::to_string(h.key) + " for " + h.hold + "\nwait 400ms\n";
    switch (h.outcome) {
        case Outcome::Switch: script += "expect not text \"SALIR\" at 122 196\nexpect segs off\n"; break;
        case Outcome::Edit: script += "expect text \"SALIR\" at 122 196\n"; break;
        case Outcome::Record: script += "expect segs shows 8\nwait until segs off timeout 6s\n"; break;
    }
    if (h.key == 5 && h.outcome == Outcome::Switch) script += "expect marker 5 on\n";
    play(script);

    const FirmwareProbe::Track t = probe.track(h.key);
    switch (h.outcome) {
        case Outcome::Switch:
            EXPECT_EQ(probe.modo(), modoTracks);
            if (t.loop != 0) {
                EXPECT_EQ(t.on, 1);
            } else {
                // The empty one-shot is started and ended by the next tick.
                EXPECT_EQ(t.saddr, 0u);
                EXPECT_EQ(t.on, 0);
            }
            break;
        case Outcome::Edit:
            EXPECT_EQ(probe.modo(), modoPistas);
            EXPECT_EQ(probe.num_track(), h.key);
            EXPECT_EQ(t.on, 0);
            break;
        case Outcome::Record:
            EXPECT_EQ(probe.modo(), modoTracks);
            EXPECT_NE(t.saddr, 0u);
            break;
    }
}

const Hold kHolds[] = {{5, "1999ms", Outcome::Switch},   {5, "1999.8ms", Outcome::Switch},
                       {5, "2000.2ms", Outcome::Edit},   {3, "1999.8ms", Outcome::Switch},
                       {3, "2000.2ms", Outcome::Record}};

std::string hold_name(const ::testing::TestParamInfo<std::tuple<Hold, CpuKind>> &info) {
    const Hold &h = std::get<0>(info.param);
    std::string hold = h.hold;
    for (char &c : hold) {
        if (c == '.') c = '_';
    }
    return "Key" + std::to_string(h.key) + "Held" + hold + "_" + std::string(vboard::cpu_kind_name(std::get<1>(info.param)));
}

INSTANTIATE_TEST_SUITE_P(Native, PressLength, ::testing::Combine(::testing::ValuesIn(kHolds), ::testing::Values(CpuKind::Native)),
                         hold_name);
INSTANTIATE_TEST_SUITE_P(Arm, PressLength, ::testing::Combine(::testing::ValuesIn(kHolds), ::testing::Values(CpuKind::Arm)),
                         hold_name);

// ---- track switching --------------------------------------------------------

// The track screen is redrawn whole after a short press: the wallpaper, over
// which every marker cell is a white window, then the sixteen markers.
TEST_P(ControlLoop, PatternTrackMarkerTurnsWhiteAndBack) {
    play(kStart +
         "expect area 140 76 8 16 has black\n"
         "press 5\n"
         "wait until marker 5 on timeout 1s\n"
         "wait until screen stable for 50ms timeout 1s\n"
         "expect area 140 76 8 16 is white\n"
         "expect marker 4 off\n"
         "expect marker 6 off\n"
         "press 5\n"
         "wait until marker 5 off timeout 1s\n"
         "expect text \"X\" at 140 76\n");
    EXPECT_NE(first_on(5), 0u) << "track 5 was never on";
    EXPECT_EQ(probe.track(5).on, 0);
    EXPECT_EQ(probe.modo(), modoTracks);
}

TEST_P(ControlLoop, OneShotPlaysOnceWithItsMarkerUnchanged) {
    constexpr size_t kFrames = 17612;  // track 8's sound, 1.13 s of served ticks
    const std::vector<uint8_t> kit = groove::read_kit(built::kit());
    ASSERT_GE(kit.size(), 0xc0000 + 4 * kFrames) << "sounds.bin is missing or short (built by the kit target)";
    const auto sound = channel0(&kit[0x0c4c0000 - groove::kSoundBase], kFrames);

    play(kStart +
         "press 8\n"
         "wait 500ms\n"
         "expect audio level above 1000 for 200ms\n"
         "expect marker 8 off\n"
         "wait 1.2s\n"
         "expect audio silent for 100ms\n"
         "expect marker 8 off\n");

    const auto all = ticks();
    const auto starts = starts_of(8);
    ASSERT_EQ(starts.size(), 1u) << "track 8 started once";
    const size_t first = starts[0] - 1;
    ASSERT_GE(all.size(), first + kFrames + kLineRate / 10) << "the run covers the sound and 100 ms after it";
    for (size_t i = 0; i < first; ++i) ASSERT_EQ(all[i].sample, 0) << "tick " << i + 1 << " before the press";
    for (size_t i = 0; i < kFrames; ++i) {
        ASSERT_EQ(all[first + i].sample, mixed(sound[i])) << "frame " << i << " of the sound";
    }
    for (size_t i = first + kFrames; i < all.size(); ++i) {
        ASSERT_EQ(all[i].sample, 0) << "tick " << i + 1 << ", " << i - first - kFrames << " after the sound";
    }
    EXPECT_EQ((all[first + kFrames - 2].on >> 8) & 1u, 1u);
    EXPECT_EQ((all[first + kFrames - 1].on >> 8) & 1u, 0u) << "off with its last frame";
}

// ---- recording --------------------------------------------------------------

// The times the seven-segment digit was lit, from the latch's history.
struct Lit {
    Picos from = 0, to = 0;
    char digit = 0;
};

class Recording : public ControlLoop {
protected:
    std::vector<Lit> lit() const {
        std::vector<Lit> out;
        for (const auto &shown : board.segs.history()) {
            const bool on = shown.value != 0xff;
            if (on && (out.empty() || out.back().to != 0)) out.push_back({shown.time, 0, vboard::SegsLatch::decode(shown.value)});
            if (!on && !out.empty() && out.back().to == 0) out.back().to = shown.time;
        }
        return out;
    }
};

TEST_P(Recording, FirstLongPressOnThreeRecordsWithTheMixerStopped) {
    constexpr const char *kPattern12 = "10001000100010001000100010001000";
    // The waits after each press let the control loop take the key before
    // the next one (its 100 ms wait after a release).
    play(kStart +
         "press 12\n"
         "wait 400ms\n"
         "input tone 440 level 0.6\n"
         "press 3 for 2.1s\n"
         "wait until segs shows 8 timeout 1s\n"
         "wait 4s\n"
         "expect segs shows 8\n"
         "wait until segs off timeout 1.5s\n"
         "input silence\n"
         "expect marker 3 off\n"
         "wait 600ms\n"
         "press 12\n"
         "wait 400ms\n"
         "press 3\n"
         "wait 500ms\n"
         "expect audio level above 3000 for 200ms\n"
         "wait 400ms\n");

    const auto shown = lit();
    ASSERT_EQ(shown.size(), 1u) << "one recording";
    const Lit &rec = shown[0];
    EXPECT_EQ(rec.digit, '8');
    EXPECT_NEAR(static_cast<double>(rec.to - rec.from) / vboard::kPicosPerSecond, 80000 / kLineRate, 0.001)
        << "80000 frames at the line's rate";
    for (const Tick &t : ticks()) {
        if (t.at > rec.from && t.at <= rec.to) {
            ADD_FAILURE() << "a mixer tick " << static_cast<double>(t.at - rec.from) / vboard::kPicosPerMs
                          << " ms into the recording";
            break;
        }
    }

    const FirmwareProbe::Track t3 = probe.track(3);
    EXPECT_EQ(t3.saddr, 0x0c700000u);
    EXPECT_EQ(t3.eaddr, 0x0c74E200u);
    EXPECT_EQ(t3.loop, 0);

    // The step clock counts served ticks only: track 12 keeps starting on its
    // steps counted in ticks, and the start after the recording is later in
    // time by the recording's length.
    const auto all = ticks();
    const uint64_t on12 = first_on(12);
    const auto starts12 = starts_of(12);
    ASSERT_NE(on12, 0u);
    ASSERT_FALSE(starts12.empty());
    EXPECT_EQ(starts12, pattern_starts(kPattern12, on12, starts12.back()));
    size_t after = 0;
    while (after < starts12.size() && all[starts12[after] - 1].at < rec.to) ++after;
    ASSERT_GT(after, 0u) << "track 12 started before the recording";
    ASSERT_LT(after, starts12.size()) << "and after it";
    const Picos before_at = all[starts12[after - 1] - 1].at, after_at = all[starts12[after] - 1].at;
    EXPECT_NEAR(static_cast<double>(after_at - before_at) / vboard::kPicosPerSecond,
                4.0 * kTicksPerStep / kLineRate + static_cast<double>(rec.to - rec.from) / vboard::kPicosPerSecond, 0.001)
        << "four steps of served ticks, at the line's rate, and the recording";

    // The short press plays the recording back from its first frame, alone.
    const auto starts3 = starts_of(3);
    ASSERT_EQ(starts3.size(), 1u);
    const auto recorded = channel0(board.bus.sdram().host(0x0c700000), 80000);
    int peak = 0;
    for (int16_t s : recorded) peak = std::max(peak, std::abs(static_cast<int>(s)));
    EXPECT_GT(peak, 19000) << "the tone at 0.6 of full scale was recorded";
    const size_t first = starts3[0] - 1;
    ASSERT_GE(all.size(), first + 8000);
    for (size_t i = 0; i < 8000; ++i) {
        ASSERT_EQ(all[first + i].sample, mixed(recorded[i])) << "frame " << i << " of the recording";
    }
}

// The touch handler holds everything off for as long as a touch lasts; the
// recording holds it off in turn, so a touch in the middle of a take cuts
// nothing out of it. Each codec frame here is numbered: after the four that
// waited in the receive FIFO (iis_rec does not empty it first), the buffer
// must hold consecutive ones to its end. The touch, over when the take ends,
// is then served at once and the mixer goes on.
TEST_P(Recording, ATouchDuringTheTakeLeavesItWhole) {
    uint16_t next = 0;
    board.iis.set_rx_source([&next] {
        const uint16_t k = next++;
        return std::pair<int16_t, int16_t>{static_cast<int16_t>(k), static_cast<int16_t>(k ^ 0x5a5a)};
    });
    play(kStart +
         "press 12\n"
         "wait 400ms\n"
         "press 3 for 2.1s\n"
         "wait until segs shows 8 timeout 1s\n"
         "wait 2s\n"
         "touch 40 90 for 450ms\n"
         "wait until segs off timeout 4s\n"
         "wait 100ms\n");
    const auto shown = lit();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NEAR(static_cast<double>(shown[0].to - shown[0].from) / vboard::kPicosPerSecond, 80000 / kLineRate, 0.001)
        << "the take lasts its 80000 frames, touch or not";

    constexpr uint32_t kWaiting = 4;  // frames the receive FIFO held
    const uint8_t *take = board.bus.sdram().host(0x0c700000);
    auto frame = [take](uint32_t i) {
        std::pair<uint16_t, uint16_t> f;
        std::memcpy(&f.first, take + 4 * i, 2);
        std::memcpy(&f.second, take + 4 * i + 2, 2);
        return f;
    };
    for (uint32_t i = 0; i < 80000; ++i) {
        const uint32_t from = i < kWaiting ? 0 : kWaiting;
        ASSERT_EQ(frame(i).first, static_cast<uint16_t>(frame(from).first + (i - from))) << "frame " << i << " of the take";
        ASSERT_EQ(frame(i).second, static_cast<uint16_t>(frame(i).first ^ 0x5a5a)) << "frame " << i << " of the take";
    }

    Picos resumed = 0;
    for (const Tick &t : ticks()) {
        if (t.at > shown[0].to) {
            resumed = t.at;
            break;
        }
    }
    ASSERT_NE(resumed, 0u);
    EXPECT_LT(resumed - shown[0].to, vboard::millis(1)) << "the touch that ended meanwhile holds nothing off";
}

TEST_P(Recording, SecondLongPressOnThreeOpensItsEditor) {
    play(kStart +
         "press 3 for 2.1s\n"
         "wait until segs shows 8 timeout 1s\n"
         "wait until segs off timeout 6s\n"
         "press 3 for 2.1s\n"
         "wait until text \"SALIR\" at 122 196 timeout 1s\n"
         "wait until screen stable for 50ms timeout 1s\n"
         "expect text \"0\" at 152 16 x2\n"
         "expect text \"1\" at 272 16 x2\n"
         "expect text \"4\" at 112 136 x2\n"
         "expect area 32 16 32 32 is white\n"
         "expect segs off\n");
    EXPECT_EQ(lit().size(), 1u) << "recorded once only";
    EXPECT_EQ(probe.modo(), modoPistas);
    EXPECT_EQ(probe.num_track(), 3);
    EXPECT_EQ(probe.track(3).saddr, 0x0c700000u);
    EXPECT_EQ(probe.track(3).eaddr, 0x0c74E200u);
}

TEST_P(Recording, RecordedPatternTrackSoundsAtItsSteps) {
    constexpr const char *kPattern7 = "10000001000001000000000000000000";  // steps 0, 7, 13
    play(kStart +
         "input tone 440 level 0.6\n"
         "press 7 for 2.1s\n"
         "wait until segs shows 8 timeout 1s\n"
         "wait until segs off timeout 6s\n"
         "input silence\n"
         "press 7\n"
         "wait until marker 7 on timeout 1s\n"
         "wait 4.2s\n");
    ASSERT_EQ(lit().size(), 1u);
    EXPECT_EQ(probe.track(7).saddr, 0x0c74E200u);
    EXPECT_EQ(probe.track(7).eaddr, 0x0c79C400u);

    const auto all = ticks();
    const uint64_t on = first_on(7);
    ASSERT_NE(on, 0u);
    constexpr size_t kHeard = 200;  // frames compared after each start
    ASSERT_GT(all.size(), kHeard);
    const auto expected = pattern_starts(kPattern7, on, all.size() - kHeard);
    std::set<int> steps;
    for (uint64_t n : expected) steps.insert(step_of_tick(n));
    ASSERT_EQ(steps, (std::set<int>{0, 7, 13})) << "the run reaches each set step";
    auto seen = starts_of(7);
    while (!seen.empty() && seen.back() > all.size() - kHeard) seen.pop_back();
    EXPECT_EQ(seen, expected);
    // And it is heard: the recording comes in at each start.
    const auto recorded = channel0(board.bus.sdram().host(0x0c74E200), 80000);
    for (uint64_t n : expected) {
        for (size_t i = 0; i < kHeard; ++i) {
            ASSERT_EQ(all[n - 1 + i].sample, mixed(recorded[i])) << "frame " << i << " after the start at tick " << n;
        }
    }
}

// ---- step editor ------------------------------------------------------------

TEST_P(ControlLoop, QuarterPersistsBetweenEditorVisits) {
    play(kStart +
         "press 0 for 2.1s\n"
         "wait until text \"SALIR\" at 122 196 timeout 1s\n"
         "wait until screen stable for 50ms timeout 1s\n"
         "expect text \"0\" at 152 16 x2\n"
         "touch 280 150\n"
         "wait until text \"1\" at 152 16 x2 timeout 1s\n"
         "wait until screen stable for 50ms timeout 1s\n"
         "touch 280 90\n"
         "wait until text \"2\" at 152 16 x2 timeout 1s\n"
         "press 13\n"
         "wait until not text \"SALIR\" at 122 196 timeout 1s\n"
         "wait until marker 15 off timeout 1s\n"
         "expect marker 0 off\n"
         "press 5 for 2.1s\n"
         "wait until text \"SALIR\" at 122 196 timeout 1s\n"
         "wait until screen stable for 50ms timeout 1s\n"
         "expect text \"2\" at 152 16 x2\n"
         "expect text \"19\" at 192 76 x2\n"
         "expect area 112 76 32 32 is white\n");
    EXPECT_EQ(probe.cuadrante(), 2);
    EXPECT_EQ(probe.num_track(), 5);
    EXPECT_EQ(probe.modo(), modoPistas);
}

// ---- start-up ---------------------------------------------------------------

TEST_P(ControlLoop, SilentUntilTheTrackScreen) {
    Picos last_lift = 0;
    bool touched = false;
    std::optional<uint8> modo_at_first_tick;
    play(kStart + "wait 100ms\n", [&] {
        if (touched && !board.touch_panel.touched()) last_lift = board.clock.now();
        touched = board.touch_panel.touched();
        if (!modo_at_first_tick && board.intc.served(vboard::Intc::TIMER0) > 0) modo_at_first_tick = probe.modo();
    });
    ASSERT_NE(last_lift, 0u);
    const auto all = ticks();
    ASSERT_FALSE(all.empty()) << "the mixer runs on the track screen";
    EXPECT_GT(all.front().at, last_lift) << "a mixer tick during the calibration";
    EXPECT_EQ(modo_at_first_tick, modoTracks) << "the first tick comes with the track screen";
    for (const LineFrame &f : line) {
        if (f.at > last_lift) break;
        ASSERT_EQ(f.sample, 0) << "sound on the line during the calibration";
    }
}

// ---- keys and touches -------------------------------------------------------

// A script starts each action the instant the one before ends: key 1 is
// released as the first touch begins, and the touch handler runs before the
// control loop reads the any-key line again. The next touch waits for the
// screen, so in the gap after the first one the control loop sees key 1 up
// and starts its 100 ms wait after a release. That wait is a software delay:
// the touches hold it off and the mixer's waits for FIFO room stretch it, so
// it ends after the last touch. The exit key, held longer than what is left
// of it, is then read as a stroke of its own (a 200 ms press would be over
// before the control loop looks for the next key).
TEST_P(ControlLoop, KeyAfterTouchBurstLeavesTheEditor) {
    play(kStart +
         "press 5 for 2.1s\n"
         "wait until text \"SALIR\" at 122 196 timeout 1s\n"
         "wait until screen stable for 50ms timeout 1s\n"
         "press 1\n"
         "touch 280 150\n"
         "wait until text \"1\" at 152 16 x2 timeout 1s\n"
         "wait until screen stable for 50ms timeout 1s\n"
         "touch 280 90\n"
         "wait until text \"2\" at 152 16 x2 timeout 1s\n"
         "wait until screen stable for 50ms timeout 1s\n"
         "touch 40 90\n"
         "wait until text \"1\" at 152 16 x2 timeout 1s\n"
         "wait until screen stable for 50ms timeout 1s\n"
         "touch 40 150\n"
         "wait until text \"0\" at 152 16 x2 timeout 1s\n"
         "press 13 for 500ms\n"
         "wait until not text \"SALIR\" at 122 196 timeout 2s\n"
         "expect marker 5 on\n");
    EXPECT_EQ(probe.modo(), modoTracks);
    EXPECT_EQ(probe.track(5).on, 1) << "key 1 played the track";
    EXPECT_EQ(probe.cuadrante(), 0);
}

// The keypad is read by polling the any-key level, and the touch handler
// holds the control loop off for the whole touch (interrupts stay disabled
// while it runs). A key let go and the next one pressed while the handler
// runs leave no gap the control loop could see: it reads one stroke, of the
// first key, ending when the second is let go, and the second key is lost.
// Here key 1 is released as the touch begins and key 13 pressed as it ends
// (as with touches given back to back, which the panel sees as one). The
// contacts close and open cleanly here: a bounce of key 13's press would end
// the stroke at its first flip instead.
TEST_P(ControlLoop, KeysChangedDuringATouchMergeIntoOneStroke) {
    bounce.reset();
    Picos key13_up = 0;
    bool key13 = false;
    play(kStart +
             "press 5 for 2.1s\n"
             "wait until text \"SALIR\" at 122 196 timeout 1s\n"
             "press 1\n"
             "touch 280 150 for 300ms\n"
             "press 13\n"
             "wait 300ms\n"
             "expect text \"SALIR\" at 122 196\n"
             "expect text \"1\" at 152 16 x2\n"
             "press 14\n"
             "wait until not text \"SALIR\" at 122 196 timeout 1s\n",
         [&] {
             if (key13 && !board.keypad.contact(13)) key13_up = board.clock.now();
             key13 = board.keypad.contact(13);
         });
    ASSERT_NE(key13_up, 0u);
    const auto all = ticks();
    const uint64_t on = first_on(5);
    ASSERT_NE(on, 0u) << "key 1 was taken";
    // The stroke ends with key 13's release, and the firmware's 100 ms delay
    // loop follows, stretched by the mixer's waits for FIFO room (about half
    // the CPU's time) and on the ARM core by the mixer's own work too; it is
    // over before key 14 goes down.
    const double after_release = static_cast<double>(all[on - 1].at - key13_up) / vboard::kPicosPerMs;
    EXPECT_GT(after_release, 100) << "key 1's stroke ends with key 13's release and the wait after it";
    EXPECT_LT(after_release, 300) << "key 1's stroke ends with key 13's release and the wait after it";
    EXPECT_EQ(probe.modo(), modoTracks) << "key 14 left the editor";
    EXPECT_EQ(probe.cuadrante(), 1) << "the touch was served";
}

KUVO_ON_BOTH_CPUS(ControlLoop);
KUVO_ON_BOTH_CPUS(Recording);

}  // namespace
