// The mixer tick: step clock, starts and ends, the mix and its output.
#include "board_fixture.h"
#include "proyecto.h"
#include "s3cev40.h"
#include "system.h"

#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kIiscon = 0x01d18000, kIismod = 0x01d18004, kIispsr = 0x01d18008, kIisfcon = 0x01d1800c;
constexpr uint32_t kIntmsk = 0x01e0000c;
constexpr uint32_t kSoundArea = 0x0c600000;  // free SDRAM for test sounds
constexpr uint16_t kRate = 15625;  // the line's frames a second at 64 MHz: the mixer's ticks
// The division is exact: a tick lasts 64 microseconds, or 64000000 picoseconds. No rounding error
// builds up between ticks and the line's frames over long runs.
constexpr vboard::Picos kTickPeriod = vboard::kPicosPerSecond / kRate;
// 15625 * 0.125 is 1953.125, so the step is rounded down here and the pattern runs very slightly
// fast.
constexpr int kStep = 1953;  // ticks in 125 ms at kRate, to the nearest tick

class MixerTest : public BoardTest {
protected:
    MixerTest() {
        // The interface as iis_init(IIS_POLLING) leaves it, at 64 MHz.
        poke(0x01d30000, 0);  // watchdog off, as sys_init does
        poke(0x01d80000, 0x38021);
        poke(kIispsr, 0x77);
        poke(kIismod, 0xc9);
        poke(kIisfcon, 0x300);
        poke(kIiscon, 3);
        // The tap collects what really leaves the line. Frames sent while the transmit queue is
        // empty are flagged as underruns and skipped, so waiting for the queue to drain adds no
        // extra samples to out.
        board.iis.add_tx_tap([this](int16_t l, int16_t r, bool underrun) {
            if (!underrun) {
                EXPECT_EQ(l, r) << "both channels carry the mix";
                out.push_back(l);
            }
        });
        // The track table is shared firmware state. Switching every track off here means that a
        // test hears only the tracks it sets up itself.
        for (track_t &t : tracks) t.on = 0;
        mixer_set_rate(kRate);
    }

    // A sound of `frames` frames whose channel 0 is value(i); channel 1 holds a marker the mixer must not read.
    fix16 *sound(uint32_t frames, int16_t (*value)(uint32_t)) {
        auto *p = reinterpret_cast<fix16 *>(static_cast<uintptr_t>(next_sound_));
        for (uint32_t i = 0; i < frames; ++i) {
            // Frames are interleaved, with two samples to each. A mixer that read the wrong
            // channel or advanced by one sample would bring 12345 into the output.
            p[2 * i] = value(i);
            p[2 * i + 1] = 12345;
        }
        // A frame is 4 bytes, and 64 more are left free after each sound, so several sounds made
        // in one test do not overlap.
        next_sound_ += frames * 4 + 64;
        return p;
    }
    fix16 *constant_sound(uint32_t frames, int16_t v) {
        // A plain function pointer cannot capture v, so the level goes through a static. This
        // works for several sounds in one test because sound() fills its buffer before it returns.
        static int16_t level;
        level = v;
        return sound(frames, [](uint32_t) { return level; });
    }
    // This prepares a track without switching it on; conmutarPistas does that afterwards. The end
    // address is one past the last frame, and the null caddr means that a start has to set the
    // position itself.
    void use(int i, fix16 *s, uint32_t frames, uint8 loop) {
        tracks[i].saddr = s;
        tracks[i].eaddr = s + 2 * frames;
        tracks[i].caddr = nullptr;
        tracks[i].loop = loop;
        tracks[i].playing = 0;
        std::memset(tracks[i].slot, 0, NUM_SLOTS);
    }

    // n mixer ticks, one every frame period of the line; returns the output samples they produced, once
    // the line has sent them all.
    std::vector<int16_t> ticks(uint32_t n) {
        // Clearing first limits the result to this call, and the drain below leaves nothing for
        // the next one. The size check then holds the mixer to exactly one frame per tick.
        out.clear();
        for (uint32_t i = 0; i < n; ++i) {
            call([] { isr_timer0(); });
            board.clock.run_until(board.clock.now() + kTickPeriod);
        }
        drain();
        EXPECT_EQ(out.size(), n);
        return out;
    }
    void drain() {
        // The transmit count is in samples, two to a frame. One further frame period is added so
        // that the last frame has also gone out.
        board.clock.run_until(board.clock.now() + (board.iis.tx_count() / 2 + 1) * board.iis.frame_period());
    }
    int16_t tick() { return ticks(1).at(0); }

    std::vector<int16_t> out;

private:
    uint32_t next_sound_ = kSoundArea;
};

TEST_F(MixerTest, SilenceIsStillOneFramePerTick) {
    for (int16_t s : ticks(5)) EXPECT_EQ(s, 0);
}

struct MixCase {
    const char *what;
    int tracks;
    int16_t sample;
    int16_t expected;
};

class MixOutput : public MixerTest, public ::testing::WithParamInterface<MixCase> {};

TEST_P(MixOutput, FloorsTheSumByFourAndSaturates) {
    const MixCase &c = GetParam();
    // All the tracks start together and play the same value, so the first tick sees sample times
    // the number of tracks.
    for (int i = 0; i < c.tracks; ++i) {
        use(i, constant_sound(10, c.sample), 10, 0);
        conmutarPistas(static_cast<uint8>(i));
    }
    EXPECT_EQ(tick(), c.expected) << c.what;
}

// Five tracks at 32767 sum to 163835, a quarter of which is 40958, so the output is held at 32767.
// Five at 26214 give 131070 / 4 = 32767.5, which floors to the top value without clamping. For -5
// the floor is -2, where C division would give -1.
INSTANTIATE_TEST_SUITE_P(Table, MixOutput,
                         ::testing::Values(MixCase{"1000 / 4", 1, 1000, 250}, MixCase{"floor of -1/4", 1, -1, -1},
                                           MixCase{"floor of -5/4", 1, -5, -2},
                                           MixCase{"four full scale fit", 4, 32767, 32767},
                                           MixCase{"five full scale clamp high, no wrap", 5, 32767, 32767},
                                           MixCase{"five negative full scale clamp low", 5, -32768, -32768},
                                           MixCase{"sixteen negative full scale", 16, -32768, -32768},
                                           MixCase{"just inside", 5, 26214, 32767},
                                           MixCase{"exactly at the top", 4, 32767, 32767}));

TEST_F(MixerTest, StepsRunDownwardsAndTheFirstStepStartIsStep30OnTick1953) {
    fix16 *s = constant_sound(50, 400);
    use(0, s, 50, 1);
    tracks[0].slot[30] = 1;
    use(1, constant_sound(50, 800), 50, 1);
    tracks[1].slot[29] = 1;
    conmutarPistas(0);
    conmutarPistas(1);
    std::vector<int16_t> v = ticks(2 * kStep + 1);
    // Index i holds the output of tick i + 1, so tick 1953 is v[kStep - 1]. The 50 frames that
    // start there end at index kStep + 48.
    for (int i = 0; i < kStep - 1; ++i) ASSERT_EQ(v[static_cast<size_t>(i)], 0) << "tick " << i + 1;
    EXPECT_EQ(v[kStep - 1], 100) << "tick 1953 starts step 30";
    EXPECT_EQ(v[kStep + 48], 100);
    EXPECT_EQ(v[kStep + 49], 0) << "50 frames, then the pattern track waits";
    EXPECT_EQ(tracks[0].on, 1);
    EXPECT_EQ(tracks[0].playing, 0);
    EXPECT_EQ(v[2 * kStep - 2], 0);
    EXPECT_EQ(v[2 * kStep - 1], 200) << "tick 3906 starts step 29";
}

// A step is 125 ms of ticks at the rate the mixer is set to, to the nearest tick.
struct StepCase {
    uint16_t rate;
    int ticks_per_step;
};

class StepLength : public MixerTest, public ::testing::WithParamInterface<StepCase> {};

TEST_P(StepLength, FollowsTheRate) {
    const StepCase &c = GetParam();
    mixer_set_rate(c.rate);
    EXPECT_EQ(FS, c.rate);
    EXPECT_EQ(TPS, c.ticks_per_step);
    // A sound of one frame gives a single non-zero sample per start, so the positions of the
    // non-zero samples are the start ticks themselves.
    use(0, constant_sound(1, 400), 1, 1);
    tracks[0].slot[30] = 1;
    tracks[0].slot[29] = 1;
    conmutarPistas(0);
    std::vector<int16_t> v = ticks(static_cast<uint32_t>(2 * c.ticks_per_step));
    std::vector<int> starts;
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] != 0) starts.push_back(static_cast<int>(i) + 1);
    }
    EXPECT_EQ(starts, (std::vector<int>{c.ticks_per_step, 2 * c.ticks_per_step})) << c.rate << " ticks a second";
}

// Steps are rounded to the nearest tick: 7812 * 0.125 = 976.5 becomes 977, while 31250 * 0.125 =
// 3906.25 becomes 3906.
INSTANTIATE_TEST_SUITE_P(Table, StepLength,
                         ::testing::Values(StepCase{15625, 1953}, StepCase{31250, 3906}, StepCase{16000, 2000},
                                           StepCase{7812, 977}));

TEST_F(MixerTest, ASetStepRestartsASoundingTrackFromItsFirstFrame) {
    // Frame i holds 4 * (i + 1), and the mix divides by four, so one track alone outputs i + 1.
    // The output therefore tells which frame was played. At 5000 frames the largest sample is
    // 20000, which still fits in 16 bits.
    fix16 *s = sound(5000, [](uint32_t i) { return static_cast<int16_t>(4 * (i + 1)); });
    use(0, s, 5000, 1);
    tracks[0].slot[30] = 1;
    tracks[0].slot[29] = 1;
    conmutarPistas(0);
    std::vector<int16_t> v = ticks(2 * kStep + 2);
    EXPECT_EQ(v[kStep - 1], 1);
    // The sound is longer than a step, so it is still playing when step 29 comes. Without the
    // restart, the next output would be 1954 instead of 1.
    EXPECT_EQ(v[2 * kStep - 2], kStep) << "frame 1952 on the tick before the next step";
    EXPECT_EQ(v[2 * kStep - 1], 1) << "restarted";
    EXPECT_EQ(v[2 * kStep], 2);
}

TEST_F(MixerTest, TheStepClockCyclesIn62496Ticks) {
    use(0, constant_sound(4, 40), 4, 1);
    tracks[0].slot[31] = 1;
    conmutarPistas(0);
    // 32 steps of 1953 ticks make 62496. The first step to start is 30, so step 31 comes round
    // last and its start falls on index 62495.
    std::vector<int16_t> v = ticks(62497);
    for (size_t i = 0; i < 62495; ++i) ASSERT_EQ(v[i], 0) << "step 31 is first consulted 32 steps later, tick " << i + 1;
    EXPECT_EQ(v[62495], 10) << "tick 62496 (3.9997 s) is the first start of step 31";
}

TEST_F(MixerTest, OneShotPlaysItsFramesOnceAndSwitchesItselfOff) {
    fix16 *s = sound(3, [](uint32_t i) { return static_cast<int16_t>(100 * (i + 1)); });
    use(8, s, 3, 0);
    tracks[8].slot[30] = 1;  // never started by its pattern
    conmutarPistas(8);
    std::vector<int16_t> v = ticks(5);
    EXPECT_EQ(v, (std::vector<int16_t>{25, 50, 75, 0, 0}));
    EXPECT_EQ(tracks[8].on, 0);
    EXPECT_EQ(tracks[8].playing, 0);
    for (int16_t x : ticks(kStep + 5)) ASSERT_EQ(x, 0) << "a one-shot track is not started by its pattern";
}

TEST_F(MixerTest, OneShotSwitchedAgainRestartsFromTheBeginning) {
    fix16 *s = sound(10, [](uint32_t i) { return static_cast<int16_t>(4 * (i + 1)); });
    use(3, s, 10, 0);
    conmutarPistas(3);
    // Four of the ten frames have been played. Switching a sounding one-shot again must restart
    // it: stopping it would give 0 on the next tick, and carrying on would give 5.
    ticks(4);
    conmutarPistas(3);
    EXPECT_EQ(tick(), 1);
}

TEST_F(MixerTest, PatternTrackPausedMidSoundResumesWhereItStopped) {
    fix16 *s = sound(3000, [](uint32_t i) { return static_cast<int16_t>(4 * (i + 1)); });
    use(5, s, 3000, 1);
    tracks[5].slot[30] = 1;
    conmutarPistas(5);
    // Tick 1953 plays frame 0, and the nine ticks after it reach frame 9. Pausing keeps both
    // playing and the position, so the first tick after the pause plays frame 10, which outputs
    // 11.
    ticks(kStep + 9);  // started at tick 1953: frames 0..9 mixed
    conmutarPistas(5);
    EXPECT_EQ(tracks[5].playing, 1);
    for (int16_t x : ticks(20)) EXPECT_EQ(x, 0);
    conmutarPistas(5);
    EXPECT_EQ(tick(), 11) << "frame 10, not a restart";
}

TEST_F(MixerTest, PatternTrackWithoutSoundStartsAndEndsOnTheSameTick) {
    use(7, nullptr, 0, 1);
    // With equal start and end addresses there is no frame to mix, so the tick must notice the end
    // before it reads through the null pointer. The track stays on because it follows its pattern.
    tracks[7].saddr = tracks[7].eaddr = nullptr;
    tracks[7].slot[30] = 1;
    conmutarPistas(7);
    std::vector<int16_t> v = ticks(kStep + 1);
    EXPECT_EQ(v[kStep - 1], 0);
    EXPECT_EQ(tracks[7].on, 1);
    EXPECT_EQ(tracks[7].playing, 0);
}

TEST_F(MixerTest, EmptyOneShotProducesNothingAndIsOffAfterTheNextTick) {
    use(11, nullptr, 0, 0);
    tracks[11].saddr = tracks[11].eaddr = nullptr;
    conmutarPistas(11);
    EXPECT_EQ(tick(), 0);
    EXPECT_EQ(tracks[11].on, 0);
}

TEST_F(MixerTest, EachTickMasksTheTouchInterruptThenUnmasksItAndAcknowledges) {
    // A set mask bit blocks its source. Bit 23 starts clear, so the first recorded write has to
    // set it and the last has to clear it again.
    poke(kIntmsk, 0x07ffffff & ~(1u << 23));
    std::vector<std::pair<uint32_t, uint32_t>> writes;
    cpu.set_access_hook([&](uint32_t addr, bool is_write, uint32_t value) {
        if (is_write && (addr == kIntmsk || addr == 0x01e00024)) writes.emplace_back(addr, value);
    });
    tick();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0].first, kIntmsk);
    EXPECT_NE(writes[0].second & (1u << 23), 0u) << "touch masked first";
    EXPECT_EQ(writes[1], (std::pair<uint32_t, uint32_t>{0x01e00024, 1u << 13})) << "timer 0 acknowledged";
    EXPECT_EQ(writes[2].first, kIntmsk);
    EXPECT_EQ(writes[2].second & (1u << 23), 0u) << "touch unmasked last";
}

// The one-shot start stores caddr, playing and on one by one; a tick that
// comes between any two of them must see either the old state or a start
// from saddr.
class OneShotWindow : public MixerTest, public ::testing::WithParamInterface<int> {};

TEST_P(OneShotWindow, ATickBetweenTheStoresNeverPlaysAStalePosition) {
    fix16 *s = sound(100, [](uint32_t i) { return static_cast<int16_t>(4 * (i + 1)); });
    use(8, s, 100, 0);
    conmutarPistas(8);
    // The finished sound leaves caddr at the end of the buffer. That is the stale position a tick
    // would use if the track were marked as running before caddr had been reset.
    ticks(100);  // played to the end: caddr == eaddr, off
    ASSERT_EQ(tracks[8].on, 0);

    // Table of the pISR vector and an unmasked timer-0 request delivered at the chosen store gap.
    pISR_TIMER0 = ISR_ADDR(isr_timer0);
    poke(0x01e00000, 1);                       // vectored IRQ
    // Bits 26 and 13 are cleared so that the timer 0 request gets through, while the other sources
    // stay masked and cannot add a second interrupt.
    poke(kIntmsk, 0x07ffffff & ~((1u << 26) | (1u << 13)));
    int gap = 0;
    cpu.set_preempt_hook([&] {
        // The hook counts its calls and raises the request only at the one chosen by the test
        // parameter, so each run places a single tick in a known gap.
        if (++gap == GetParam()) board.intc.request(13);
    });
    out.clear();
    call([] {
        SET_IRQFLAG(0);
        conmutarPistas(8);
        SET_IRQFLAG(1);
    });
    cpu.set_preempt_hook(nullptr);
    drain();
    std::vector<int16_t> during = out;
    // One more tick is run after the switch has finished. It shows whether the start still takes
    // effect after the interruption.
    std::vector<int16_t> next = ticks(1);
    ASSERT_EQ(during.size(), 1u) << "the interrupting tick";
    // Frame 0 outputs 1 and frame 1 outputs 2. A sum of 1 therefore means that one of the two
    // ticks was silent and the other played frame 0.
    EXPECT_EQ(during[0] + next[0], 1) << "frame 0 is played exactly once, right at the start";
    EXPECT_EQ(tracks[8].on, 1) << "the start is not lost";
}

// Three stores have two gaps between them, hence the values 1 and 2.
INSTANTIATE_TEST_SUITE_P(BetweenStores, OneShotWindow, ::testing::Values(1, 2));

}  // namespace
