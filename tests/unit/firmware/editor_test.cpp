// The step editor on the whole input chain: keys through the keypad model,
// touches through the panel, ADC and EINT2 into isr_ts, the screen through
// the LCD model; with the mixer ticking where the sound matters.
#include "iis.h"
#include "input_fixture.h"
#include "keypad.h"
#include "lcd.h"
#include "lcd_panel.h"
#include "proyecto.h"
#include "s3c44b0x.h"
#include "s3cev40.h"
#include "timers.h"
#include "ts.h"

#include <cstring>
#include <optional>
#include <ostream>
#include <vector>

namespace {

using vboard::LcdFrame;
using vboard::millis;
using vboard::Picos;

constexpr uint32_t kIspc = 0x01e00024, kIisfcon = 0x01d1800c;
constexpr uint8 kTrack = 0;  // a pattern track with no step set in quarter 0

class EditorTest : public InputTest {
protected:
    // The start-up of the control loop, up to the touch handler (the mixer
    // only where a test starts it), then the editor of kTrack on quarter 0.
    void SetUp() override {
        call(timers_init);
        call(keypad_init);
        calibrate();
        call([] {
            lcd_init();
            lcd_clear();
            lcd_on();
            ts_on();
            cuadrante = 0;
            ts_open(isr_ts);
        });
        open_editor(kTrack);
    }
    void TearDown() override {
        cpu.set_access_hook(nullptr);
        cpu.set_preempt_hook(nullptr);
    }

    void open_editor(uint8 track) {
        call([track] {
            numTrack = track;
            modo = modoPistas;
            lcd_clear();
            lcd_draw_grid();
            lcd_refresh(numTrack, 32, 0);
        });
    }
    // The mixer as main starts it, at the line's rate; or timer 0 at
    // `tick_rate`, faster than the line, so that ticks wait for FIFO room.
    void start_mixer(uint16 tick_rate = 0) {
        call([tick_rate] {
            iis_init(IIS_POLLING);
            mixer_set_rate(iis_line_rate());
            timer0_open_tick(isr_timer0, tick_rate != 0 ? tick_rate : FS);
        });
    }

    LcdFrame screen() {
        auto f = board.lcd.frame();
        EXPECT_TRUE(f.has_value()) << "the LCD shows nothing";
        return f.value_or(LcdFrame{});
    }
    // The editor of `track` as a clean redraw of the present state paints it.
    LcdFrame redrawn_editor(uint8 track) {
        call([track] {
            lcd_clear();
            lcd_draw_grid();
            lcd_refresh(track, 32, 0);
        });
        return screen();
    }
    static bool ink(const LcdFrame &f, int x0, int y0, int x1, int y1) {
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                if (f.at(x, y) != WHITE) return true;
            }
        }
        return false;
    }

    // Key strokes of 100 ms, `gap` apart, the first after `gap`.
    void strokes(std::initializer_list<int> keys, Picos gap = millis(300)) {
        Picos t = 0;
        for (int k : keys) {
            t += gap;
            at(t, [this, k] { input.press(k, millis(100)); });
        }
    }
    // The firmware idles (interrupts on) while `fn` happens after 10 ms.
    void while_idle(Picos duration, std::function<void()> fn) {
        at(millis(10), std::move(fn));
        const uint16 ms = static_cast<uint16>(duration / millis(1));
        call([ms] { sw_delay_ms(ms); });
    }
    void touch_while_idle(int x, int y, Picos hold) {
        while_idle(hold + millis(300), [=, this] { input.touch(x, y, hold); });
    }
};

// ---- keys --------------------------------------------------------------------------

TEST_F(EditorTest, KeysTranslateByTheEditorTable) {
    constexpr uint8 kExpected[16] = {0, 10, 255, 1, 255, 2, 3, 255, 255, 4, 5, 255, 6, 13, 13, 7};
    for (int key = 0; key < 16; ++key) {
        at(millis(10), [this, key] { input.press(key, millis(50)); });
        uint8 r = 0;
        call([&] { r = tecla_pulsada(); });
        EXPECT_EQ(r, kExpected[key]) << "key " << key;
    }
    // A stroke too short to read is read again: the next stroke counts.
    at(millis(10), [this] { input.press(9, millis(10)); });
    at(millis(300), [this] { input.press(12, millis(50)); });
    uint8 r = 0;
    call([&] { r = tecla_pulsada(); });
    EXPECT_EQ(r, 6);
}

TEST_F(EditorTest, AStepKeyTogglesItsStepAndTheCellFollows) {
    std::vector<LcdFrame> shown;
    std::vector<uint8> step;
    auto look = [&] {
        shown.push_back(screen());
        step.push_back(tracks[kTrack].slot[2]);
    };
    strokes({5, 5, 13});
    at(millis(550), look);  // after the first stroke of key 5 (cell 2)
    at(millis(850), look);  // after the second
    call([] { personalizar(kTrack); });
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(step, (std::vector<uint8>{1, 0}));
    EXPECT_TRUE(ink(shown[0], 112, 76, 127, 107)) << "\"2\" at (112, 76)";
    EXPECT_FALSE(ink(shown[0], 128, 76, 143, 107)) << "one digit: the right half white";
    EXPECT_FALSE(ink(shown[1], 112, 76, 143, 107)) << "blank again";

    const LcdFrame cleared = redrawn_editor(kTrack);
    EXPECT_TRUE(same_picture(cleared, shown[1]));
    tracks[kTrack].slot[2] = 1;
    EXPECT_TRUE(same_picture(redrawn_editor(kTrack), shown[0])) << "no other area changed";
}

TEST_F(EditorTest, InTheLastQuarterKey15TogglesStep31) {
    cuadrante = 3;
    open_editor(kTrack);
    strokes({15, 13});
    call([] { personalizar(kTrack); });
    EXPECT_EQ(tracks[kTrack].slot[31], 1);
    const LcdFrame f = screen();
    EXPECT_TRUE(ink(f, 272, 196, 287, 227)) << "\"3\"";
    EXPECT_TRUE(ink(f, 288, 196, 303, 227)) << "\"1\"";
    EXPECT_TRUE(same_picture(redrawn_editor(kTrack), f));
}

TEST_F(EditorTest, UnmappedKeysChangeNothingAndBothExitKeysLeave) {
    uint8 before[NUM_SLOTS];
    std::memcpy(before, tracks[kTrack].slot, NUM_SLOTS);
    const LcdFrame start = screen();
    strokes({2, 4, 7, 8, 11, 14});
    Picos t = timed([] { personalizar(kTrack); });
    EXPECT_GT(t, millis(1800)) << "left at the sixth stroke";
    EXPECT_EQ(std::memcmp(before, tracks[kTrack].slot, NUM_SLOTS), 0);
    EXPECT_TRUE(same_picture(start, screen()));
    strokes({13});
    t = timed([] { personalizar(kTrack); });
    EXPECT_LT(t, millis(700));
}

TEST_F(EditorTest, PlayKeySwitchesTheEditedTrackWithoutRedrawing) {
    const LcdFrame start = screen();
    strokes({1, 13});
    call([] { personalizar(kTrack); });
    EXPECT_EQ(tracks[kTrack].on, 1) << "pattern track switched on";
    EXPECT_TRUE(same_picture(start, screen()));

    open_editor(8);  // a one-shot track
    strokes({1, 13});
    call([] { personalizar(8); });
    EXPECT_EQ(tracks[8].on, 1);
    EXPECT_EQ(tracks[8].playing, 1);
    EXPECT_EQ(tracks[8].caddr, tracks[8].saddr) << "from its first frame";
}

// ---- touches -----------------------------------------------------------------------

struct ZoneCase {
    int x, y;
    uint8 from, to;
};

// The zones, both ends inclusive, and the points just outside. The default
// panel calibrated at its corners reads every one of these points exactly.
constexpr ZoneCase kZones[] = {
    {40, 90, 0, 3},    {280, 150, 3, 0},  {40, 90, 2, 1},    {280, 150, 1, 2},  // the examples
    {1, 60, 1, 0},     {78, 118, 1, 0},   {1, 120, 1, 0},    {78, 178, 1, 0},   // left corners
    {240, 60, 1, 2},   {318, 118, 1, 2},  {240, 120, 1, 2},  {318, 178, 1, 2},  // right corners
    {0, 90, 1, 1},     {79, 90, 1, 1},    {239, 150, 1, 1},  {319, 90, 1, 1},   // beside them
    {40, 119, 1, 1},   {40, 59, 1, 1},    {40, 179, 1, 1},   {280, 119, 1, 1},  // between, above, below
    {280, 59, 1, 1},   {280, 179, 1, 1},  {160, 90, 1, 1},
};

TEST_F(EditorTest, TouchZonesMoveTheQuarterAndEveryTouchRedraws) {
    tracks[kTrack].slot[9] = 1;  // something to see in each quarter
    tracks[kTrack].slot[18] = 1;
    tracks[kTrack].slot[31] = 1;
    for (const ZoneCase &c : kZones) {
        SCOPED_TRACE(::testing::Message() << "touch at (" << c.x << ", " << c.y << ") in quarter " << int{c.from});
        cuadrante = c.from;
        open_editor(kTrack);
        call([] { lcd_draw_box(40, 20, 50, 40, BLACK, 1); });  // a stray mark in cell 0: a redraw blanks it
        touch_while_idle(c.x, c.y, millis(100));
        EXPECT_EQ(cuadrante, c.to);
        const LcdFrame after = screen();
        EXPECT_TRUE(same_picture(redrawn_editor(kTrack), after));
    }
}

TEST_F(EditorTest, TouchOnTheTrackScreenChangesNothing) {
    call([] {
        modo = modoTracks;
        lcd_clear();
        lcd_draw_grid();
    });
    const LcdFrame before = screen();
    touch_while_idle(40, 90, millis(100));
    EXPECT_EQ(cuadrante, 0);
    EXPECT_EQ(modo, modoTracks);
    EXPECT_EQ(numTrack, kTrack);
    EXPECT_TRUE(same_picture(before, screen()));
}

TEST_F(EditorTest, TouchHeldPastHalfASecondIsIgnoredWhileTheSoundPauses) {
    start_mixer();
    std::vector<Picos> ticks;
    cpu.set_access_hook([&](uint32_t addr, bool is_write, uint32_t value) {
        if (is_write && addr == kIspc && value == BIT_TIMER0) ticks.push_back(now());
    });
    const LcdFrame before = screen();
    const Picos touched = now() + millis(10);
    touch_while_idle(40, 90, millis(800));
    EXPECT_EQ(cuadrante, 0);
    EXPECT_TRUE(same_picture(before, screen()));

    Picos longest = 0, gap_start = 0;
    for (size_t i = 1; i < ticks.size(); ++i) {
        if (ticks[i] - ticks[i - 1] > longest) {
            longest = ticks[i] - ticks[i - 1];
            gap_start = ticks[i - 1];
        }
    }
    EXPECT_NEAR(static_cast<double>(longest), static_cast<double>(millis(500)), static_cast<double>(millis(2)))
        << "no tick while the handler waits out its limit";
    EXPECT_NEAR(static_cast<double>(gap_start), static_cast<double>(touched), static_cast<double>(millis(1)));
    EXPECT_LT(ticks.back(), now());
    EXPECT_GT(ticks.back(), touched + millis(800)) << "ticking again after it";
}

// A pen-down pulse after a touch (a resistive panel bouncing as the pen
// lifts) requests EINT2, edge-triggered, for a touch that is gone by the time
// the handler looks: the handler acknowledges it and returns, where it used
// to wait out its whole limit with the mixer held off. Each pulse here comes
// while a mixer tick waits for FIFO room with EINT2 masked (timer 0 runs
// faster than the line here, so that ticks wait), and is over before the
// tick ends. The touch before it is read as ever.
class PenGlitch : public EditorTest, public ::testing::WithParamInterface<Picos> {};

TEST_P(PenGlitch, AfterATouchHoldsNothingOff) {
    start_mixer(16000);
    const Picos pulse = GetParam(), frame = board.iis.frame_period();
    Picos last_frame = 0, pulsed = 0;
    bool armed = false;
    board.iis.add_tx_tap([&](int16_t, int16_t, bool) { last_frame = now(); });
    std::vector<Picos> ticks;
    cpu.set_access_hook([&](uint32_t addr, bool is_write, uint32_t value) {
        if (is_write && addr == kIspc && value == BIT_TIMER0) ticks.push_back(now());
        // A tick waiting for room, the next frame further off than the pulse lasts.
        const bool waiting = !is_write && addr == kIisfcon && ((value >> 4) & 0xf) > 6;
        if (armed && waiting && last_frame + frame > now() + pulse + vboard::micros(2)) {
            armed = false;
            pulsed = now();
            input.touch(280, 150, pulse);
        }
    });
    touch_while_idle(280, 150, millis(100));
    ASSERT_EQ(cuadrante, 1) << "the touch before the pulse is read";
    armed = true;
    call([] { sw_delay_ms(100); });
    ASSERT_NE(pulsed, 0u) << "no tick waited long enough for the pulse";
    Picos longest = 0;
    for (size_t i = 1; i < ticks.size(); ++i) {
        if (ticks[i - 1] + frame >= pulsed) longest = std::max(longest, ticks[i] - ticks[i - 1]);
    }
    EXPECT_LT(longest, 2 * frame) << "a tick for every frame of the line, pulse or not";
    EXPECT_GT(ticks.back(), pulsed + millis(50));
}

INSTANTIATE_TEST_SUITE_P(Pulses, PenGlitch, ::testing::Values(vboard::micros(1), vboard::micros(20)),
                         [](const ::testing::TestParamInfo<Picos> &info) {
                             return std::to_string(info.param / vboard::kPicosPerUs) + "us";
                         });

// ---- timer 3 lent to the touch handler -----------------------------------------------

struct HeldKey {
    const char *what;
    Picos hold;         // the key, pressed 10 ms into the read
    Picos touch_after;  // from the press
    Picos touch_hold;
    uint16 ms_low, ms_high;
};
void PrintTo(const HeldKey &c, std::ostream *os) { *os << c.what; }

class EditorTimer3 : public EditorTest, public ::testing::WithParamInterface<HeldKey> {};

// The touch handler's time counts: the key was held all along.
TEST_P(EditorTimer3, ATouchDuringAHeldKeyDoesNotChangeItsMeasuredHold) {
    const HeldKey &c = GetParam();
    call([] { modo = modoTracks; });  // the control loop measures keys on the track screen
    int touches = 0;
    cpu.set_access_hook([&](uint32_t addr, bool is_write, uint32_t value) {
        if (is_write && addr == kIspc && value == BIT_TS) ++touches;
    });
    at(millis(10), [&] { input.press(6, c.hold); });
    at(millis(10) + c.touch_after, [&] { input.touch(160, 120, c.touch_hold); });
    uint16 ms = 0;
    uint8 key = 0;
    call([&] { key = keypad_getchartime(&ms); });
    EXPECT_EQ(touches, 1) << "the handler ran";
    EXPECT_EQ(key, 6);
    EXPECT_GE(ms, c.ms_low) << c.what;
    EXPECT_LE(ms, c.ms_high) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Holds, EditorTimer3,
    ::testing::Values(HeldKey{"just short", millis(1990), millis(500), millis(300), 1988, 1990},
                      HeldKey{"just long", millis(2010), millis(500), millis(300), 2008, 2010},
                      HeldKey{"the touch times out", millis(1500), millis(300), millis(800), 1498, 1500},
                      HeldKey{"touch in the debounce delay", millis(1000), millis(15), millis(100), 998, 1000},
                      // The release falls inside the handler and is seen when it returns.
                      HeldKey{"released during the touch", millis(1000), millis(900), millis(300), 1199, 1201}));

// A touch served at each register access of a measurement on timer 3 (inside
// timer3_start and timer3_stop, between the halves of their read-modify-writes).
// While the measurement runs and the key is held, the hold reads as it was;
// in the few instructions between seeing the press and starting the timer,
// or between seeing the release and stopping it, the handler's time is left
// out or counted: off by at most that time.
TEST_F(EditorTest, TouchAtEachTimerAccessOfAMeasurementKeepsTheHold) {
    call([] { modo = modoTracks; });
    constexpr uint32_t kTcon = 0x01d50008;
    constexpr Picos kHold = millis(1000);
    auto is_timer = [](uint32_t addr) { return addr >= 0x01d50000 && addr < 0x01d50050; };
    int accesses = 0, raise_at = 0;
    bool raised = false, held_and_running = false;
    Picos pressed = 0, touched = 0, handler_end = 0;
    cpu.set_access_hook([&](uint32_t addr, bool is_write, uint32_t value) {
        if (is_write && addr == kIspc && value == BIT_TS) handler_end = now();
        if (raised || !is_timer(addr)) return;
        if (++accesses == raise_at) {
            raised = true;
            touched = now();
            // The handler is entered before the next access: it sees timer 3 as it is now.
            held_and_running = board.keypad.key_down(6) && (board.bus.load(kTcon, 4) & (1u << 16)) != 0;
            input.touch(160, 120, millis(100));
        }
    });
    auto measure = [&] {
        accesses = 0;
        raised = false;
        pressed = now() + millis(10);
        at(millis(10), [&] { input.press(6, kHold); });
        uint16 ms = 0;
        call([&] { keypad_getchartime(&ms); });
        return ms;
    };
    raise_at = -1;
    EXPECT_GE(measure(), 998);
    const int in_measurement = accesses;
    ASSERT_GT(in_measurement, 8);
    int tight = 0;
    for (raise_at = 1; raise_at <= in_measurement; ++raise_at) {
        SCOPED_TRACE(::testing::Message() << "touch at timer access " << raise_at << " of " << in_measurement);
        const uint16 ms = measure();
        ASSERT_TRUE(raised);
        EXPECT_LT(touched - pressed, kHold + millis(2)) << "within the measurement";
        if (held_and_running) {
            ++tight;
            EXPECT_GE(ms, 998);
            EXPECT_LE(ms, 1000);
        } else {
            const double handler_ms = static_cast<double>(handler_end - touched) / static_cast<double>(millis(1));
            EXPECT_NEAR(ms, 1000, handler_ms + 2);
        }
    }
    EXPECT_GT(tight, 0);
}

TEST_F(EditorTest, TouchDuringAKeyTimeoutLeavesItsLimitWhereItWas) {
    at(millis(100), [&] { input.touch(160, 120, millis(200)); });
    uint8 key = 0;
    const Picos t = timed([&] { key = keypad_timeout_getchar(500); });
    EXPECT_EQ(key, KEYPAD_TIMEOUT);
    EXPECT_NEAR(static_cast<double>(t), static_cast<double>(millis(500)), static_cast<double>(millis(1)));
}

// ---- the touch handler's redraw against the control loop's drawing -------------------

// A touch served at each point where personalizar can be interrupted while it
// handles a step key: the handler never draws while the control loop is
// drawing (it leaves the frame buffer as it found it), and the screen ends up
// as a clean redraw of the editor in the state both left, mixer ticking.
TEST_F(EditorTest, TouchAtEachPointOfAStepKeysDrawingEndsInTheRightScreen) {
    start_mixer();
    int points = 0, raise_at = 0;
    std::optional<LcdFrame> at_touch, at_handler_end;
    cpu.set_preempt_hook([&] {
        if (++points == raise_at) {
            at_touch = screen();
            input.touch(280, 150, millis(100));  // right zone: next quarter
        }
    });
    cpu.set_access_hook([&](uint32_t addr, bool is_write, uint32_t value) {
        if (is_write && addr == kIspc && value == BIT_TS && at_touch && !at_handler_end) at_handler_end = screen();
    });
    auto edit = [&] {
        points = 0;
        at_touch.reset();
        at_handler_end.reset();
        // With the mixer waiting for FIFO room about half the time, the
        // control loop's software delays take about twice as long: the exit
        // key comes well after the touch that key 0's drawing meets.
        strokes({0, 13}, millis(600));
        call([] { personalizar(kTrack); });
    };

    raise_at = -1;
    edit();
    const int in_key = points;
    ASSERT_GE(in_key, 2);
    for (raise_at = 1; raise_at <= in_key; ++raise_at) {
        SCOPED_TRACE(::testing::Message() << "touch at point " << raise_at << " of " << in_key);
        const uint8 from = cuadrante;
        uint8 slots[NUM_SLOTS];
        std::memcpy(slots, tracks[kTrack].slot, NUM_SLOTS);
        edit();
        ASSERT_TRUE(at_handler_end.has_value());
        EXPECT_EQ(cuadrante, (from + 1) % 4);
        // The key toggled step 0 of the quarter it was read in: the old one,
        // or the new one when the touch came first.
        int changed = 0;
        for (int s = 0; s < NUM_SLOTS; ++s) {
            if (slots[s] != tracks[kTrack].slot[s]) {
                ++changed;
                EXPECT_TRUE(s == 8 * from || s == 8 * cuadrante) << "step " << s;
            }
        }
        EXPECT_EQ(changed, 1);
        // Up to the last point the control loop is drawing: the handler defers.
        if (raise_at < in_key) {
            EXPECT_TRUE(same_picture(*at_touch, *at_handler_end)) << "the handler drew";
        } else {
            EXPECT_FALSE(same_picture(*at_touch, *at_handler_end)) << "drawing over: the handler redraws itself";
        }
        const LcdFrame end = screen();
        EXPECT_TRUE(same_picture(redrawn_editor(kTrack), end));
    }
}

}  // namespace
