// Timers and delays on the native CPU with the timer model: calibration of the
// software delays, timer-3 delays, measurements and time-outs, timer 0.
#include "board_fixture.h"
#include "s3c44b0x.h"
#include "s3cev40.h"
#include "system.h"
#include "timers.h"

#include <cmath>
#include <functional>
#include <ostream>
#include <vector>

namespace {

using vboard::Picos;

// Drives the firmware's timer code against a modelled timer block whose clock advances only in
// simulated time, so durations can be checked to the cycle. Each test picks a core clock, which
// sets both the PLL model and the firmware's mclk, then runs firmware functions through call or
// run_for and reads registers, elapsed time or an interrupt count. Calibrated software delays need
// timers_init first, since it measures the loop with timer 3. The timer 3 delays, measurements and
// time-outs share that one timer, so a later start replaces an earlier one. Timer 0 tests count
// interrupts in tick_count, which the fixture zeroes for each test.
constexpr uint32_t kPllcon = 0x01d80000;
// Fields 0x38, 0x02 and 0x1 give (56 + 8) x 8 MHz / ((2 + 2) x 2) = 64 MHz.
constexpr uint32_t kPll64MHz = 0x38021;
constexpr uint32_t kLoopCycles = vboard::NativeCpu::kLoopCycles;
// The resolution of timer 3 measurements and time-outs; a 16-bit count of these spans 6.5535 s.
constexpr Picos kUnit = 100 * vboard::kPicosPerUs;  // 0.1 ms

uint32_t tick_count = 0;
// Writing the bit to I_ISPC clears the pending request; without that the same interrupt would be
// taken again as soon as the handler returned.
void count_tick() {
    I_ISPC = BIT_TIMER0;
    ++tick_count;
}
// Exists only to be replaced, so that OpeningAgainReprograms can tell the second handler from the
// first. It does not acknowledge its interrupt and must not be left installed while IRQs run.
void other_isr() {}

class TimersTest : public BoardTest {
protected:
    TimersTest() {
        tick_count = 0;
        // These tests run for simulated seconds, while the power-on watchdog would reset the board
        // after about 8.5 s at 8 MHz and about 1.06 s at 64 MHz.
        poke(WTCON.address, 0);  // watchdog off, as sys_init leaves it
    }

    // The core clock from PLLCON (0: the 8 MHz of reset), and the firmware
    // told of it as sys_init does.
    void set_clock(uint32_t pllcon, uint32_t hz) {
        if (pllcon != 0) poke(kPllcon, pllcon);
        // Confirms that the PLL value really yields the stated clock before the firmware is told
        // of it. A mismatch leaves only this helper, with mclk unchanged.
        ASSERT_EQ(board.clock.mclk(), hz);
        mclk = hz;
    }
    void at_64mhz() { set_clock(kPll64MHz, 64000000); }

    // The limit is in simulated time and keeps a delay that never ends from hanging the test;
    // delays above 30 s must pass a larger one.
    Picos timed(const std::function<void()> &fn, Picos limit = vboard::seconds(30)) {
        const Picos t0 = board.clock.now();
        call(fn, limit);
        return board.clock.now() - t0;
    }
    // Delay-loop iterations that fill `d` at the current mclk.
    uint64_t iterations(Picos d) const {
        // One pass is kLoopCycles cycles, so 1 ms at 64 MHz is 64000 cycles or 16000 passes.
        // Rounding to the nearest pass absorbs the picosecond truncation at clocks such as 48 MHz.
        const double cycles = static_cast<double>(d) * board.clock.mclk() / static_cast<double>(vboard::kPicosPerSecond);
        return static_cast<uint64_t>(std::llround(cycles / kLoopCycles));
    }

    // Runs the firmware with IRQs on (vectored) for `d`, idling in the delay loop.
    void idle_with_irqs(Picos d) {
        // The value 1 selects vectored IRQs with FIQ off, so the handler is reached through its
        // pISR word.
        poke(INTCON.address, 1);
        auto outcome = run_for(
            [] {
                SET_IRQFLAG(0);
                // The longest loop lasts about 268 s at 64 MHz, far more than any run here, so the
                // deadline is what ends it.
                platform::delay_loop(UINT32_MAX);
            },
            d);
        ASSERT_EQ(outcome.stop, vboard::NativeCpu::Stop::Deadline) << outcome.detail;
    }

    // Bits 3:0 of every TCON write since `from`.
    std::vector<uint32_t> timer0_tcon_writes(size_t from = 0) const {
        std::vector<uint32_t> v;
        const auto &h = board.timers.tcon_history();
        for (size_t i = from; i < h.size(); ++i) v.push_back(h[i].value & 0xf);
        return v;
    }
};

TEST_F(TimersTest, SoftwareDelaysBeforeTimersInitReturnAtOnce) {
    at_64mhz();
    // Exactly zero elapsed time means not even one loop pass ran: the counts per millisecond and
    // per second come from the calibration, which has not happened yet.
    EXPECT_EQ(timed([] { sw_delay_ms(1000); }), 0u);
    EXPECT_EQ(timed([] { sw_delay_s(30); }), 0u);
}

TEST_F(TimersTest, InitClearsEveryTimerAndLoadsTheClearedBuffers) {
    at_64mhz();
    poke(CLKCON.address, 0x7ff0);  // timer clock off: timers_init powers it
    poke(TCFG0.address, 0x00123456);
    poke(TCFG1.address, 0x00111111);
    // Timers 0 to 4 sit 0xc apart as count buffer, compare buffer and observed count. Timer 5 has
    // no compare buffer, so it falls outside the stride and is handled separately.
    for (uint32_t a = TCNTB0.address; a < TCNTB5.address; a += 0xc) {
        poke(a, 0x1234);      // TCNTBn
        poke(a + 4, 0x4321);  // TCMPBn
    }
    poke(TCNTB5.address, 0x1234);
    // Sets the manual-update bit of all six timers, which copies the dirty buffers into the
    // counters. Otherwise the observed counts would be 0 already and the checks below would prove
    // nothing.
    poke(TCON.address, 0x2222202);
    poke(TCON.address, 0);
    board.timers.clear_tcon_history();

    call([] { timers_init(); });
    EXPECT_EQ(peek(CLKCON.address), 0x7ff8u);
    // The mask leaves out bits 15:8, the prescaler that timer 3 uses; the TCFG1 mask likewise
    // leaves out timer 3's field, bits 15:12.
    EXPECT_EQ(peek(TCFG0.address) & 0xffff00ffu, 0u) << "only timer 3's prescaler is set again, by the calibration";
    EXPECT_EQ(peek(TCFG1.address) & 0xffff0fffu, 0u);
    for (uint32_t a = TCNTB0.address; a < TCNTB5.address; a += 0xc) {
        if (a == TCNTB3.address) continue;  // the calibration's count
        EXPECT_EQ(peek(a), 0u) << std::hex << a;
        EXPECT_EQ(peek(a + 4), 0u) << std::hex << a + 4;
        EXPECT_EQ(peek(a + 8), 0u) << std::hex << a + 8;
    }
    EXPECT_EQ(peek(TCMPB3.address), 0u);
    EXPECT_EQ(peek(TCNTB5.address), 0u);
    EXPECT_EQ(peek(TCNTO5.address), 0u);
    const auto &h = board.timers.tcon_history();
    ASSERT_GE(h.size(), 2u);
    // Clearing the buffers is not enough, because a counter takes its buffer only on a manual
    // update. The first write requests it for all timers and the second drops the bits again.
    EXPECT_EQ(h[0].value, 0x2222202u);
    EXPECT_EQ(h[1].value, 0u);
    EXPECT_EQ(peek(TCON.address), 0u) << "the calibration leaves timer 3 stopped";
}

struct CalibrationCase {
    const char *what;
    uint32_t pllcon;
    uint32_t hz;
    // If 10^6 passes take t units of 0.1 ms, one second holds 10^6 x 10^4 / t passes. At 48 MHz t
    // is 83.33 ms cut to 833, giving 12004801 and then 12004.
    uint32_t loop_s, loop_ms;  // 10^10 / t and loop_s / 1000 for the t this clock measures
};

void PrintTo(const CalibrationCase &c, std::ostream *os) { *os << c.what; }

class Calibration : public TimersTest, public ::testing::WithParamInterface<CalibrationCase> {};

// The delay loop costs kLoopCycles a pass, so 10^6 passes take 4 x 10^6 cycles.
TEST_P(Calibration, DelaysRunTheCountsOfTheMeasuredLoop) {
    const CalibrationCase &c = GetParam();
    set_clock(c.pllcon, c.hz);
    call([] { timers_init(); });
    EXPECT_EQ(iterations(timed([] { sw_delay_ms(1); })), c.loop_ms);
    // A delay multiplies the already truncated per-millisecond count, so at 48 MHz 7 ms is 7 x
    // 12004 = 84028 passes and the error grows with the argument.
    EXPECT_EQ(iterations(timed([] { sw_delay_ms(7); })), 7ull * c.loop_ms);
    EXPECT_EQ(iterations(timed([] { sw_delay_s(1); })), c.loop_s);
    EXPECT_EQ(iterations(timed([] { sw_delay_s(2); })), 2ull * c.loop_s);
    EXPECT_EQ(timed([] { sw_delay_ms(0); }), 0u);
    EXPECT_EQ(timed([] { sw_delay_s(0); }), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Calibration,
    ::testing::Values(CalibrationCase{"1.6 MHz: 2.5 s, t = 25000", 0x260, 1600000, 400000, 400},
                      CalibrationCase{"8 MHz: t = 5000", 0, 8000000, 2000000, 2000},
                      CalibrationCase{"48 MHz: t = 833, both divisions truncate", 0x28021, 48000000, 12004801, 12004},
                      CalibrationCase{"64 MHz: t = 625", kPll64MHz, 64000000, 16000000, 16000}));

TEST_F(TimersTest, SoftwareDelaysLastWhatTheySayAt64MHz) {
    at_64mhz();
    call([] { timers_init(); });
    // Within one unit of the 625 the calibration measures at 64 MHz.
    constexpr double kTolerance = 1.0 / 625;
    EXPECT_NEAR(static_cast<double>(timed([] { sw_delay_ms(250); })), 250e9, 250e9 * kTolerance);
    EXPECT_NEAR(static_cast<double>(timed([] { sw_delay_s(3); })), 3e12, 3e12 * kTolerance);
}

TEST_F(TimersTest, SoftwareDelayCountIsA32BitProduct) {
    at_64mhz();
    call([] { timers_init(); });
    // 4800000000 wraps to 505032704 passes, about 31.6 s instead of 300 s. That is still above the
    // default 30 s limit, hence the explicit one.
    const uint64_t wrapped = (300ull * 16000000ull) & 0xffffffffull;
    EXPECT_EQ(iterations(timed([] { sw_delay_s(300); }, vboard::seconds(300))), wrapped);
}

// The timer clock cut right after timers_init powers it: timer 3 holds 65535
// and the calibration measures 0 units, taken as one (10^10 truncated to 32 bits).
TEST_F(TimersTest, CalibrationMeasuringZeroUnitsCountsAsOneUnit) {
    at_64mhz();
    // Runs as a separate event, so that the write which powers the timer clock completes before
    // the clock is cut again.
    vboard::Event cut(board.clock, [this] { poke(CLKCON.address, peek(CLKCON.address) & ~(1u << 3)); });
    bool armed = true;
    board.sysctl.on_clock_change([&] {
        // Disarming comes first because the cut changes CLKCON too. The poke below also reaches
        // this hook, but with the clock off it does not trigger it.
        if (armed && board.sysctl.clock_on(3)) {
            armed = false;
            cut.schedule_in(0);
        }
    });
    poke(CLKCON.address, 0x7ff0);
    call([] { timers_init(); });
    ASSERT_FALSE(armed);
    // 10^10 modulo 2^32 is 1410065408, so a 1 ms delay runs 1410065 passes here.
    const uint32_t loop_s = static_cast<uint32_t>(10000000000ull);
    EXPECT_EQ(iterations(timed([] { sw_delay_ms(1); })), loop_s / 1000);
}

struct Timer3DelayCase {
    const char *what;
    uint32_t pllcon, hz;
    void (*delay)(uint16);
    uint16_t n;
    // The lower bound on the time taken; it follows from the truncated timer count and may fall
    // slightly short of the nominal delay, as in the 3906 x 256 us = 0.999936 s case.
    Picos expected;
};

void PrintTo(const Timer3DelayCase &c, std::ostream *os) { *os << c.what; }

class Timer3Delay : public TimersTest, public ::testing::WithParamInterface<Timer3DelayCase> {};

TEST_P(Timer3Delay, RunsNOneShotsOfTheUnit) {
    const Timer3DelayCase &c = GetParam();
    set_clock(c.pllcon, c.hz);
    const Picos d = timed([&] { c.delay(c.n); });
    EXPECT_GE(d, c.expected) << c.what;
    // The allowance scales with n, so for n = 0 both bounds meet at 0 and the delay has to return
    // without taking any time.
    EXPECT_LE(d, c.expected + c.n * vboard::micros(10)) << c.what << ": the set-up of each one-shot costs cycles";
}

INSTANTIATE_TEST_SUITE_P(
    Table, Timer3Delay,
    ::testing::Values(Timer3DelayCase{"ms at 64 MHz", kPll64MHz, 64000000, timer3_delay_ms, 5, vboard::millis(5)},
                      Timer3DelayCase{"ms at 8 MHz", 0, 8000000, timer3_delay_ms, 3, vboard::millis(3)},
                      Timer3DelayCase{"s at 64 MHz", kPll64MHz, 64000000, timer3_delay_s, 2, vboard::seconds(2)},
                      Timer3DelayCase{"s at 8 MHz: 8000000 >> 11 = 3906 counts of 256 us", 0, 8000000,
                                      timer3_delay_s, 1, 3906 * vboard::micros(256)},
                      Timer3DelayCase{"ms, n = 0", kPll64MHz, 64000000, timer3_delay_ms, 0, 0},
                      Timer3DelayCase{"s, n = 0", kPll64MHz, 64000000, timer3_delay_s, 0, 0}));

struct MeasureCase {
    const char *what;
    uint32_t pllcon, hz;
    Picos held;
    uint16_t units;
};

void PrintTo(const MeasureCase &c, std::ostream *os) { *os << c.what; }

class Timer3Measure : public TimersTest, public ::testing::WithParamInterface<MeasureCase> {};

TEST_P(Timer3Measure, CountsTenthsOfAMillisecondAndSaturates) {
    const MeasureCase &c = GetParam();
    set_clock(c.pllcon, c.hz);
    call([] { timer3_start(); });
    // The timer runs while no firmware code executes, so the held time is exact apart from the few
    // cycles of the two calls.
    board.clock.run_until(board.clock.now() + c.held);
    uint16 units = 0;
    call([&] { units = timer3_stop(); });
    EXPECT_EQ(units, c.units) << c.what;
}

// Cases near a boundary leave room for those cycles: 99 us must still read 0, and 2550 us sits
// mid-unit to read 25. The last two show the one-shot count stopping at its 16-bit end instead of
// wrapping.
INSTANTIATE_TEST_SUITE_P(
    Table, Timer3Measure,
    ::testing::Values(MeasureCase{"stopped right away", kPll64MHz, 64000000, 0, 0},
                      MeasureCase{"just under one unit", kPll64MHz, 64000000, kUnit - vboard::micros(1), 0},
                      MeasureCase{"one unit", kPll64MHz, 64000000, kUnit, 1},
                      MeasureCase{"2.5 ms", kPll64MHz, 64000000, vboard::micros(2550), 25},
                      MeasureCase{"1 s at 8 MHz", 0, 8000000, vboard::seconds(1), 10000},
                      MeasureCase{"65534 units", kPll64MHz, 64000000, 65534 * kUnit + vboard::micros(50), 65534},
                      MeasureCase{"6.5535 s", kPll64MHz, 64000000, 65535 * kUnit, 65535},
                      MeasureCase{"10 s saturates", kPll64MHz, 64000000, vboard::seconds(10), 65535}));

class Timer3Timeout : public TimersTest, public ::testing::WithParamInterface<uint16_t> {};

TEST_P(Timer3Timeout, RunsOutAfterNUnitsAndStaysRunOut) {
    const uint16_t n = GetParam();
    at_64mhz();
    call([&] { timer3_start_timeout(n); });
    const Picos started = board.clock.now();
    // Starts at 9, neither answer the function gives here, so a call that failed to store a result
    // would be noticed.
    uint16 out = 9;
    call([&] { out = timer3_timeout(); });
    EXPECT_EQ(out, 0);
    // `started` is taken after the call returns, slightly later than the real start, so the check
    // before expiry needs the 1 us margin while the one at expiry does not.
    board.clock.run_until(started + n * kUnit - vboard::micros(1));
    call([&] { out = timer3_timeout(); });
    EXPECT_EQ(out, 0);
    board.clock.run_until(started + n * kUnit);
    call([&] { out = timer3_timeout(); });
    EXPECT_EQ(out, 1);
    // Longer than the full 6.5535 s range, so a counter that reloaded or wrapped would have had
    // time to show a running count again.
    board.clock.run_until(board.clock.now() + vboard::seconds(7));
    call([&] { out = timer3_timeout(); });
    EXPECT_EQ(out, 1) << "the one-shot stays at 0";
}

INSTANTIATE_TEST_SUITE_P(Table, Timer3Timeout, ::testing::Values(1, 2, 5000, 65535));

// A time-out of 0 would wait for ever for a count that never shows; it has
// run out at once instead.
TEST_F(TimersTest, TimeoutOfZeroHasRunOutAtOnce) {
    at_64mhz();
    uint16 out = 9;
    call([&] {
        timer3_start_timeout(0);
        out = timer3_timeout();
    }, vboard::millis(1));
    EXPECT_EQ(out, 1);
}

TEST_F(TimersTest, LastStartOfTimer3Wins) {
    at_64mhz();
    call([] { timer3_start_timeout(5); });
    call([] { timer3_start(); });
    // 10.5 units is past the 5 of the first start, so an answer of 0 shows that the time-out was
    // replaced. The extra half unit keeps the measured 10 away from a boundary.
    board.clock.run_until(board.clock.now() + 10 * kUnit + vboard::micros(50));
    uint16 out = 9, units = 0;
    call([&] {
        out = timer3_timeout();
        units = timer3_stop();
    });
    EXPECT_EQ(out, 0);
    EXPECT_EQ(units, 10);
}

struct TickCase {
    uint16_t tps;
    // The count is 64000000 / ((prescaler + 1) x division x tps), truncated, where divider code 4
    // divides by 32, 3 by 16 and 0 by 2. For 11 ticks: 64000000 / (5 x 32 x 11) = 36363.
    uint32_t tcntb0, prescaler, divider;
};

void PrintTo(const TickCase &c, std::ostream *os) { *os << c.tps << " ticks/s"; }

class Timer0Tick : public TimersTest, public ::testing::WithParamInterface<TickCase> {};

TEST_P(Timer0Tick, PicksTheRangeAndLeavesTheOtherFields) {
    const TickCase &c = GetParam();
    // Recognisable values in the neighbouring fields: only the low byte here and the low nibble of
    // TCFG1 may change, as the rest belongs to other timers.
    poke(TCFG0.address, 0x00ab12ee);
    poke(TCFG1.address, 0x00054327);
    poke(TCON.address, 0x100);  // timer 1 started (at count 0: it stands)
    board.timers.clear_tcon_history();
    call([&] { timer0_open_tick(count_tick, c.tps); });
    EXPECT_EQ(peek(TCNTB0.address), c.tcntb0);
    EXPECT_EQ(peek(TCNTO0.address), c.tcntb0) << "loaded by the manual update";
    EXPECT_EQ(peek(TCFG0.address), 0x00ab1200u | c.prescaler);
    EXPECT_EQ(peek(TCFG1.address), 0x00054320u | c.divider);
    // The first write loads the count with a manual update and the second starts the timer with
    // that bit dropped; both keep auto-reload so the tick repeats.
    EXPECT_EQ(timer0_tcon_writes(), (std::vector<uint32_t>{0b1010, 0b1001}));
    for (const auto &w : board.timers.tcon_history()) EXPECT_EQ(w.value & ~0xfu, 0x100u);
    EXPECT_EQ(pISR_TIMER0, ISR_ADDR(count_tick));
    EXPECT_EQ(peek(INTMSK.address) & (BIT_GLOBAL | BIT_TIMER0), 0u);
    EXPECT_EQ(peek(CLKCON.address) & 0x88u, 0x88u);
}

// The rates pair up around 10, 100 and 1000, where the range changes. Slower rates need more
// division to fit 16 bits: 1 tick/s needs 40000 counts even after dividing by 1600.
INSTANTIATE_TEST_SUITE_P(Table, Timer0Tick,
                         ::testing::Values(TickCase{1, 40000, 0x31, 4}, TickCase{10, 4000, 0x31, 4},
                                           TickCase{11, 36363, 4, 4}, TickCase{100, 4000, 4, 4},
                                           TickCase{101, 39603, 0, 3}, TickCase{1000, 4000, 0, 3},
                                           TickCase{1001, 31968, 0, 0}, TickCase{16000, 2000, 0, 0},
                                           TickCase{15625, 2048, 0, 0}, TickCase{31250, 1024, 0, 0}));

TEST_F(TimersTest, TickRateZeroKeepsThePreviousRate) {
    poke(TCFG0.address, 0x12);
    poke(TCFG1.address, 0x3);
    poke(TCNTB0.address, 777);
    // A rate of 0 leaves prescaler, divider and count alone, yet the timer is still started with
    // whatever was programmed before.
    call([] { timer0_open_tick(count_tick, 0); });
    EXPECT_EQ(peek(TCFG0.address), 0x12u);
    EXPECT_EQ(peek(TCFG1.address), 0x3u);
    EXPECT_EQ(peek(TCNTB0.address), 777u);
    EXPECT_EQ(peek(TCON.address) & 0xf, 0b1001u);
}

// The runs below end half a period past the interrupt they count, so that the
// count does not hang on which side of the deadline an interrupt falls.
constexpr Picos kHalfMixerPeriod = vboard::kPicosPerSecond / 15625 / 2;

TEST_F(TimersTest, MixerRateIsExactly15625InterruptsASecondAt64MHz) {
    at_64mhz();
    call([] { timer0_open_tick(count_tick, 15625); });
    // 64000000 / 2 / 2048 is exactly 15625, so no rounding error builds up; the second run keeps
    // the half-period offset and must add the same number.
    idle_with_irqs(vboard::seconds(1) + kHalfMixerPeriod);
    EXPECT_EQ(tick_count, 15625u);
    idle_with_irqs(vboard::seconds(1));
    EXPECT_EQ(tick_count, 31250u);
}

TEST_F(TimersTest, OpenMsIntervalInterruptsEveryPeriod) {
    at_64mhz();
    board.timers.clear_tcon_history();
    call([] { timer0_open_ms(count_tick, 500, TIMER_INTERVAL); });
    EXPECT_EQ(peek(TCNTB0.address), 5000u);
    // 0xc7 divides by 200 and code 4 by 32, so a count is 6400 cycles or 0.1 ms at 64 MHz, and 500
    // ms needs 5000 of them.
    EXPECT_EQ(peek(TCFG0.address) & 0xff, 0xc7u);
    EXPECT_EQ(peek(TCFG1.address) & 0xf, 4u);
    EXPECT_EQ(timer0_tcon_writes(), (std::vector<uint32_t>{0b1010, 0b1001}));
    idle_with_irqs(vboard::millis(2100));
    EXPECT_EQ(tick_count, 4u);
}

TEST_F(TimersTest, OpenMsOneShotInterruptsOnceAndStaysOpen) {
    at_64mhz();
    board.timers.clear_tcon_history();
    call([] { timer0_open_ms(count_tick, 500, TIMER_ONE_SHOT); });
    // The same load and start pair as for an interval, but without the auto-reload bit, so the
    // count stops at 0.
    EXPECT_EQ(timer0_tcon_writes(), (std::vector<uint32_t>{0b0010, 0b0001}));
    idle_with_irqs(vboard::millis(499));
    EXPECT_EQ(tick_count, 0u);
    idle_with_irqs(vboard::millis(2));
    EXPECT_EQ(tick_count, 1u);
    idle_with_irqs(vboard::seconds(2));
    EXPECT_EQ(tick_count, 1u);
    // Firing does not close the timer: the handler stays installed and the line unmasked until
    // timer0_close.
    EXPECT_EQ(pISR_TIMER0, ISR_ADDR(count_tick));
    EXPECT_EQ(peek(INTMSK.address) & BIT_TIMER0, 0u);
}

TEST_F(TimersTest, OpeningAgainReprograms) {
    at_64mhz();
    call([] { timer0_open_tick(other_isr, 10); });
    call([] { timer0_open_tick(count_tick, 1000); });
    EXPECT_EQ(pISR_TIMER0, ISR_ADDR(count_tick));
    // Half a 1 ms period beyond the 100th tick. Had the first setting of 10 ticks/s survived, at
    // most one interrupt would have arrived.
    idle_with_irqs(vboard::millis(100) + vboard::micros(500));
    EXPECT_EQ(tick_count, 100u);
}

TEST_F(TimersTest, CloseStopsMasksAndPutsTheDefaultHandlerBack) {
    at_64mhz();
    call([] { timer0_open_tick(count_tick, 16000); });
    // At 16000 ticks/s the period is 62.5 us, so the 16th interrupt falls at 1 ms and the 17th at
    // 1.0625 ms, after this run ends at 1.032 ms.
    idle_with_irqs(vboard::millis(1) + kHalfMixerPeriod);
    ASSERT_EQ(tick_count, 16u);
    const size_t before = board.timers.tcon_history().size();
    call([] { timer0_close(); });
    // The manual update copies the zeroed buffer into the counter, which is why TCNTO0 reads 0
    // below; the second write then leaves the timer stopped.
    EXPECT_EQ(timer0_tcon_writes(before), (std::vector<uint32_t>{0b0010, 0}));
    EXPECT_EQ(pISR_TIMER0, ISR_ADDR(isr_TIMER0_dummy));
    EXPECT_EQ(peek(INTMSK.address) & (BIT_GLOBAL | BIT_TIMER0), static_cast<uint32_t>(BIT_TIMER0))
        << "BIT_TIMER0 masked, BIT_GLOBAL left as it was";
    EXPECT_EQ(peek(TCNTB0.address), 0u);
    EXPECT_EQ(peek(TCMPB0.address), 0u);
    EXPECT_EQ(peek(TCNTO0.address), 0u);
    EXPECT_EQ(peek(CLKCON.address) & 0x8u, 0x8u) << "the timer clock stays on";
    // Another 10 ms would bring 160 more interrupts if the timer were still running.
    idle_with_irqs(vboard::millis(10));
    EXPECT_EQ(tick_count, 16u);
}

}  // namespace
