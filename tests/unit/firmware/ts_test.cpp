// Touch-screen driver on the touch panel and ADC models: the calibration walk
// on the LCD, the sample conversion, reads and time-outs.
#include "input_fixture.h"
#include "lcd.h"
#include "lcd_panel.h"
#include "s3c44b0x.h"
#include "s3cev40.h"
#include "timers.h"
#include "ts.h"

#include <map>
#include <ostream>
#include <vector>

namespace {

using vboard::CalibrationOptions;
using vboard::LcdFrame;
using vboard::millis;
using vboard::Picos;
using vboard::TouchPanel;

// A panel whose codes are exact multiples of the pixel: with its corners as
// the calibration's extremes every point converts back to itself.
constexpr TouchPanel::Settings kExactPanel{.left = 0, .right = 957, .top = 717, .bottom = 0};

class TsTest : public InputTest {
protected:
    // The driver counts its time limits on a hardware timer, so the timers are set up before a
    // test touches it. The panel itself is left uncalibrated and off.
    TsTest() { call(timers_init); }

    // Calibrates with the first pass's cross touched at `check`; if the
    // firmware starts over, the next pass touches the targets themselves.
    // Returns the number of passes.
    int calibrate_missing_cross(CalibrationOptions::Point check, const TouchPanel::Settings &second_pass_panel) {
        // Target 0 appears once in a pass, so its appearances count the passes: 1 means the cross
        // was accepted, 2 that the walk started over.
        auto count = [this](int target, const LcdFrame &) {
            if (target == 0) ++passes;
        };
        // Both corners are touched at the screen's outermost pixels, so on a panel with distinct
        // extremes the outcome hangs on where the cross is touched.
        CalibrationOptions first{.points = {{{0, 0}, {319, 239}, check}}};
        first.on_target = count;
        input.calibrate(
            [this, count, second_pass_panel] {
                // The settings change before the next touches are arranged, so the second pass
                // measures its corners on the new panel. The test with equal extremes needs this,
                // because its first panel could never pass the check.
                board.touch_panel.set_settings(second_pass_panel);
                CalibrationOptions again;
                again.on_target = count;
                input.calibrate({}, again);
            },
            first);
        // ts_init runs the whole calibration before it returns, so the touches have to be arranged
        // before this call.
        call(ts_init, vboard::seconds(60));
        return passes;
    }

    struct Read {
        uint8 result;
        uint16 x, y;
        Picos took;
    };
    int passes = 0;  // calibration passes seen: appearances of the first target

    Read timeout_getpos(uint16 ms) {
        // 0xdead and 0xbeef lie outside the screen, so a position of 0, 0 in the result proves
        // that the driver stored it.
        Read r{0, 0xdead, 0xbeef, 0};
        r.took = timed([&] { r.result = ts_timeout_getpos(&r.x, &r.y, ms); });
        return r;
    }
    void touch_at(Picos delay, int x, int y, Picos hold) {
        // The touch happens later, while the firmware is running, so the arguments are captured by
        // value: this function has returned by then.
        at(delay, [=, this] { input.touch(x, y, hold); });
    }
};

// The panel set up and calibrated by touching the targets, then switched on.
class CalibratedTs : public TsTest {
protected:
    void SetUp() override {
        // The order matters: calibration leaves the panel switched off, so ts_on has to follow it.
        calibrate();
        call(ts_on);
    }
};

// ---- calibration ---------------------------------------------------------------

void square(LcdFrame &f, int left, int top, uint8_t level) { paint_rect(f, left, top, left + 3, top + 3, level); }
// The arms meet at (160, 120) and reach five pixels each way, which is also the distance by which
// a touch may miss the centre.
void cross(LcdFrame &f, uint8_t level) {
    paint_rect(f, 155, 120, 165, 120, level);
    paint_rect(f, 160, 115, 160, 125, level);
}

TEST_F(TsTest, CalibrationShowsEachPromptTargetAndOk) {
    // What the panel should show, step by step, painted here.
    std::vector<LcdFrame> expected;
    // One frame is carried through all the steps and copied into the list at each one, so whatever
    // a step doesn't paint over must still be on the screen in the next.
    LcdFrame f;
    paint_text(f, 10, 200, 15, "Calibrando la pantalla tactil...");
    paint_text(f, 10, 216, 15, "Pulse la esquina superior izquierda:");
    square(f, 0, 0, 15);
    expected.push_back(f);
    // Level 0 is white, so painting the square again at 0 erases it before the "OK" appears.
    square(f, 0, 0, 0);
    paint_text(f, 304, 216, 15, "OK");
    expected.push_back(f);
    // 39 cells from x = 10: the last blank one runs two pixels past the right
    // edge, onto pixels 0 and 1 of the next rows (white already).
    paint_text(f, 10, 216, 15, "Pulse la esquina inferior derecha:     ");
    square(f, 316, 236, 15);
    expected.push_back(f);
    square(f, 316, 236, 0);
    paint_text(f, 288, 216, 15, "OK");
    expected.push_back(f);
    // A cell is 8 pixels wide, and the trailing blanks run on far enough to wipe the "OK" that the
    // previous step left at x = 288 to 303.
    paint_text(f, 10, 216, 15, "Pulse sobre la cruz:                  ");
    cross(f, 15);
    expected.push_back(f);
    cross(f, 0);
    paint_text(f, 178, 216, 15, "OK");
    expected.push_back(f);

    std::vector<LcdFrame> seen;
    CalibrationOptions options;
    // Each target adds two frames, one when it appears and one during its "OK" pause, which gives
    // the same alternating order as the expected list. If the LCD shows nothing at that moment, a
    // blank frame is stored and the comparison fails.
    options.on_target = [&](int, const LcdFrame &shown) {
        seen.push_back(shown);
        // Half a second after the touch (100 ms) is lifted: the "OK" pause.
        at(millis(600), [&] { seen.push_back(board.lcd.frame().value_or(LcdFrame{})); });
    };
    calibrate(options);
    // The loop below indexes both lists with the same i, so a difference in length has to stop the
    // test here.
    ASSERT_EQ(seen.size(), expected.size());
    for (size_t i = 0; i < seen.size(); ++i) EXPECT_TRUE(same_picture(expected[i], seen[i])) << "step " << i;

    EXPECT_FALSE(board.lcd.showing()) << "the LCD is left off";
    bool white = false;
    call([&] {
        // With the LCD off there is no frame to compare, so the pixels are read through the
        // driver. Their levels are ORed together, and the result stays 0 if no pixel holds ink.
        uint32 ink = 0;
        for (uint16 y = 0; y < LCD_HEIGHT; ++y) {
            for (uint16 x = 0; x < LCD_WIDTH; ++x) ink |= lcd_getpixel(x, y);
        }
        white = ink == 0;
    });
    EXPECT_TRUE(white) << "and cleared";
}

struct CheckCase {
    int x, y;
    // 1 when the touch is near enough to the cross, 2 when it forces a second walk.
    int passes;
};
void PrintTo(const CheckCase &c, std::ostream *os) { *os << "cross touched at (" << c.x << ", " << c.y << ")"; }

class TsCheckPoint : public TsTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(TsCheckPoint, OffByMoreThanFivePixelsStartsOverFromTheFirstCorner) {
    // The limit is tested to the pixel, so conversion must not shift the touch. At 3 codes a
    // pixel, x = 154 gives code 462 and converts back to 154: 6 away from 160 and refused, while
    // 155 is 5 away and accepted.
    board.touch_panel.set_settings(kExactPanel);
    const CheckCase &c = GetParam();
    EXPECT_EQ(calibrate_missing_cross({c.x, c.y}, kExactPanel), c.passes) << "cross touched at " << c.x << ", " << c.y;
}

INSTANTIATE_TEST_SUITE_P(Table, TsCheckPoint,
                         ::testing::Values(CheckCase{155, 115, 1}, CheckCase{165, 125, 1}, CheckCase{160, 120, 1},
                                           CheckCase{154, 120, 2}, CheckCase{166, 120, 2}, CheckCase{160, 126, 2},
                                           CheckCase{160, 114, 2}));

// Equal X extremes: every X converts to an edge without a division, so the check fails.
TEST_F(TsTest, CalibrationWithEqualExtremesStartsOver) {
    // Only the first pass sees this panel. The second gets the default settings, whose left and
    // right differ, and so it ends the walk.
    board.touch_panel.set_settings({.left = 500, .right = 500});
    EXPECT_EQ(calibrate_missing_cross({160, 120}, TouchPanel::Settings{}), 2);
}

// ---- conversion ----------------------------------------------------------------

TEST_F(TsTest, SamplesConvertByTheCalibratedExtremes) {
    // Corners giving Vxmin 100, Vxmax 900, Vymin 120, Vymax 880.
    board.touch_panel.set_settings({.left = 100, .right = 900, .top = 880, .bottom = 120});
    // The extremes come from the corners touched here, so the settings must already be in place. A
    // fixture that calibrates in SetUp would have measured the default panel instead.
    calibrate();
    call(ts_on);
    struct Case {
        uint16_t vx, vy;
        uint16 x, y;
    };
    // Code 500 is 400 of the 800 X codes, half of 320 columns: 160. In Y it is 380 of 760, half of
    // 240 rows, counted from the bottom: 239 - 120 = 119. Fractions are dropped, so 103 gives 3 x
    // 320 / 800 = 1.2, column 1. Samples outside the extremes are held at the edges.
    for (const Case &c : {Case{500, 500, 160, 119}, Case{99, 119, 0, 239}, Case{900, 880, 319, 0},
                          Case{1023, 1023, 319, 0}, Case{899, 879, 319, 0}, Case{100, 120, 0, 239},
                          Case{103, 124, 1, 238}, Case{0, 0, 0, 239}}) {
        input.touch_raw(c.vx, c.vy, millis(100));
        // 0 is a valid answer in several cases, so the variables start at a value no conversion
        // gives.
        uint16 x = 0xffff, y = 0xffff;
        call([&] { ts_getpos(&x, &y); });
        EXPECT_EQ(x, c.x) << "sample (" << c.vx << ", " << c.vy << ")";
        EXPECT_EQ(y, c.y) << "sample (" << c.vx << ", " << c.vy << ")";
    }
}

TEST_F(CalibratedTs, TouchesReadBackWhereTheyWere) {
    for (auto [px, py] : {std::pair{1, 1}, std::pair{40, 90}, std::pair{160, 120}, std::pair{318, 238}}) {
        input.touch(px, py, millis(100));
        uint16 x = 0, y = 0;
        call([&] { ts_getpos(&x, &y); });
        // A pixel becomes a whole-numbered code and is converted back, so rounding may move it by
        // one.
        EXPECT_NEAR(x, px, 1);
        EXPECT_NEAR(y, py, 1);
    }
}

// ---- reads and time-outs ---------------------------------------------------------

TEST_F(CalibratedTs, TimeoutWithoutATouchLeavesZeroZero) {
    const Read r = timeout_getpos(500);
    EXPECT_EQ(r.result, TS_TIMEOUT);
    EXPECT_EQ(r.x, 0);
    EXPECT_EQ(r.y, 0);
    EXPECT_NEAR(static_cast<double>(r.took), static_cast<double>(millis(500)), static_cast<double>(millis(1)));
}

TEST_F(CalibratedTs, TouchHeldPastTheLimitTimesOutWithItsPosition) {
    touch_at(millis(100), 200, 100, millis(600));
    // The touch lasts from 100 to 700 ms and the limit falls at 500. The position is stored
    // although the result is a time-out, so a caller can't take TS_TIMEOUT to mean that nothing
    // was touched.
    const Read r = timeout_getpos(500);
    EXPECT_EQ(r.result, TS_TIMEOUT);
    EXPECT_NEAR(r.x, 200, 1);
    EXPECT_NEAR(r.y, 100, 1);
    EXPECT_NEAR(static_cast<double>(r.took), static_cast<double>(millis(500)), static_cast<double>(millis(1)));
}

TEST_F(CalibratedTs, ShortTouchIsReadAndReturnsAtItsRelease) {
    touch_at(millis(100), 200, 100, millis(100));
    // The pen lands at 100 ms and lifts at 200, well inside the limit. The call returns at the
    // lift, not at the first sample.
    const Read r = timeout_getpos(500);
    EXPECT_EQ(r.result, TS_OK);
    EXPECT_NEAR(r.x, 200, 1);
    EXPECT_NEAR(r.y, 100, 1);
    EXPECT_NEAR(static_cast<double>(r.took), static_cast<double>(millis(200)), static_cast<double>(millis(1)));
}

// A limit of 0 ms has run out before anything can happen: no timer is started.
TEST_F(CalibratedTs, TimeoutOfZeroIsAtOnce) {
    input.touch(100, 100, millis(100));
    // Starting a timer takes a write to TCON, so an unchanged history length shows that none was
    // started.
    const size_t tcon_writes = board.timers.tcon_history().size();
    // The pen is already down, yet the position comes back as 0, 0: the limit is decided before
    // any sample is taken.
    const Read r = timeout_getpos(0);
    EXPECT_EQ(r.result, TS_TIMEOUT);
    EXPECT_EQ(r.x, 0);
    EXPECT_EQ(r.y, 0);
    EXPECT_LT(r.took, vboard::micros(10));
    EXPECT_EQ(board.timers.tcon_history().size(), tcon_writes);
}

// Above 6553 ms the 0.1 ms count would wrap (6554 gives 4 counts): the limit is cut to 6553 ms instead.
class TsLongLimit : public CalibratedTs, public ::testing::WithParamInterface<uint16> {};

TEST_P(TsLongLimit, IsCutTo6553Ms) {
    Read r = timeout_getpos(GetParam());
    EXPECT_EQ(r.result, TS_TIMEOUT);
    EXPECT_NEAR(static_cast<double>(r.took), static_cast<double>(millis(6553)), static_cast<double>(millis(1)));
    // The pen lifts at 6100 ms, inside the 6553 ms limit. A count wrapped to 4 would have ended
    // the wait after 0.4 ms, long before the touch.
    touch_at(millis(6000), 50, 50, millis(100));
    r = timeout_getpos(GetParam());
    EXPECT_EQ(r.result, TS_OK);
}

INSTANTIATE_TEST_SUITE_P(Limits, TsLongLimit, ::testing::Values(uint16{6554}, uint16{65535}));

TEST_F(CalibratedTs, GetpostimeMeasuresTheTouch) {
    touch_at(millis(10), 300, 30, millis(700));
    uint16 x = 0, y = 0, ms = 0;
    call([&] { ts_getpostime(&x, &y, &ms); });
    EXPECT_NEAR(x, 300, 1);
    EXPECT_NEAR(y, 30, 1);
    // The 10 ms before the pen lands are not counted, and a last millisecond that is not quite
    // complete may be dropped, hence 699 or 700.
    EXPECT_GE(ms, 699);
    EXPECT_LE(ms, 700);
}

TEST_F(CalibratedTs, WaitsPollThePenLine) {
    touch_at(millis(50), 10, 10, millis(100));
    Picos t = timed(ts_wait_down);
    // The pen lands at 50 ms and the wait ends 20 ms later, so callers see a touch with that
    // delay.
    EXPECT_NEAR(static_cast<double>(t), static_cast<double>(millis(70)), static_cast<double>(millis(1)));
    // This delay starts when the first wait returns. The touch lands 50 ms from there and lifts at
    // 150, which is when ts_wait_up has to return.
    touch_at(millis(50), 10, 10, millis(100));
    t = timed(ts_wait_up);
    EXPECT_NEAR(static_cast<double>(t), static_cast<double>(millis(150)), static_cast<double>(millis(1)));
}

// ---- state and set-up --------------------------------------------------------------

TEST_F(TsTest, InitLeavesThePanelInStandbyAndOff) {
    // 9 is no status the driver reports, so a call that failed to run would show.
    uint8 before = 9, after_init = 9, on = 9, off = 9;
    call([&] { before = ts_status(); });
    calibrate();
    call([&] {
        after_init = ts_status();
        ts_on();
        on = ts_status();
        ts_off();
        off = ts_status();
    });
    EXPECT_EQ(before, 0);
    EXPECT_EQ(after_init, 0);
    EXPECT_EQ(on, 1);
    EXPECT_EQ(off, 0);
    // Two bits configure each pin: 0x55 in bits 8 to 15 makes the four pins PE4 to PE7 outputs.
    // The data check below expects 0xb0 on them, PE6 low and the other three high.
    EXPECT_EQ(peek(PCONE.address) & 0xff00, 0x5500u);
    EXPECT_EQ(peek(PUPE.address) & 0xf0, 0xf0u);
    EXPECT_EQ(peek(PCONG.address) & 0x30, 0x30u);
    EXPECT_EQ(peek(EXTINT.address) & 0x700, 0x200u);
    EXPECT_EQ(peek(PDATE.address) & 0xf0, 0xb0u);
    EXPECT_TRUE(board.adc.asleep());
    EXPECT_EQ(peek(CLKCON.address) & (1u << 12), 0u) << "ADC unclocked";
    EXPECT_NE(peek(INTMSK.address) & BIT_TS, 0u) << "the touch interrupt stays masked";
}

// The handler is a plain function that can't capture anything, so its count lives outside the
// fixture and each test must reset it.
int touch_irqs = 0;
void count_touch_irq() {
    ++touch_irqs;
    // The pending bit has to be cleared here, or the same touch would interrupt again as soon as
    // the handler returned.
    I_ISPC = BIT_TS;
}

TEST_F(CalibratedTs, OpenTakesTheTouchInterruptAndCloseGivesItBack) {
    touch_irqs = 0;
    call([] { ts_open(count_touch_irq); });
    EXPECT_EQ(peek(INTMSK.address) & (BIT_GLOBAL | BIT_TS), 0u);
    touch_at(millis(1), 100, 100, millis(50));
    // The touch lands and lifts within this wait, at 1 and 51 ms, so a count of 1 also shows that
    // lifting the pen raises no second interrupt.
    call([] { sw_delay_ms(100); });
    EXPECT_EQ(touch_irqs, 1);
    call(ts_close);
    EXPECT_NE(peek(INTMSK.address) & BIT_TS, 0u);
    // The vector must hold the dummy handler after closing, so that count_touch_irq is no longer
    // reachable through it.
    EXPECT_EQ(peek(0x0c7fff7c), static_cast<uint32_t>(ISR_ADDR(isr_TS_dummy)));
}

}  // namespace
