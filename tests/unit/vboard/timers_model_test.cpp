// PWM timers through the bus in virtual time: rates, counting, the edges of
// reaching 0, reload, manual update, clock gating and mclk changes.
#include "board/board.h"

#include <gtest/gtest.h>

#include <array>
#include <ostream>

namespace {

using vboard::Picos;

// Programs the PWM timers as a guest would, through TCFG, TCNTB and TCON, then moves virtual time
// and compares the count, the number of expiries and the pending interrupts. The fixture raises
// mclk to 64 MHz, so expected times are whole multiples of a 15625 ps cycle and can be tested one
// picosecond either side of an edge. A timer has to be loaded by a manual update before its start
// bit does anything useful, and the helpers keep to that order. The parameterised tests cover
// rates, zero crossings and periods; the single ones cover changes made in mid-count.
constexpr uint32_t kBase = 0x01d50000;
constexpr uint32_t kTcfg0 = kBase + 0x00, kTcfg1 = kBase + 0x04, kTcon = kBase + 0x08;
constexpr uint32_t kPllcon = 0x01d80000, kClkcon = 0x01d80004;
constexpr Picos kCycle64 = 15625;  // one mclk cycle at 64 MHz

// The TCON field of each timer: start bit and auto-reload bit.
constexpr std::array<uint32_t, 6> kStartBit = {0, 8, 12, 16, 20, 24};
// Timer 5's reload bit sits two above its start bit, where the other timers have it three above,
// so it can't be derived from kStartBit by one offset.
constexpr std::array<uint32_t, 6> kReloadBit = {3, 11, 15, 19, 23, 26};

uint32_t tcntb(int n) { return n < 5 ? kBase + 0x0c + 0x0c * static_cast<uint32_t>(n) : kBase + 0x48; }
// Timers 0 to 4 take three words each: buffer, compare, observed count. Timer 5 has its observed
// count directly after its buffer, at 0x4c, where the stride of the others would give 0x50.
uint32_t tcnto(int n) { return n < 5 ? kBase + 0x14 + 0x0c * static_cast<uint32_t>(n) : kBase + 0x4c; }
uint32_t start_bit(int n) { return 1u << kStartBit[static_cast<size_t>(n)]; }
// The manual update bit is the one just above the start bit, for timer 5 as well.
uint32_t update_bit(int n) { return 2u << kStartBit[static_cast<size_t>(n)]; }
uint32_t reload_bit(int n) { return 1u << kReloadBit[static_cast<size_t>(n)]; }
// The sources run downwards: timer 0 is bit 13, timer 5 is bit 8.
uint32_t irq_of(int n) { return 1u << (13 - n); }

class TimersModel : public ::testing::Test {
protected:
    TimersModel() { poke(kPllcon, 0x38021); }  // 64 MHz

    void poke(uint32_t addr, uint32_t v) { board.bus.store(addr, 4, v); }
    uint32_t peek(uint32_t addr) { return board.bus.load(addr, 4); }
    void advance(Picos d) { board.clock.run_until(board.clock.now() + d); }
    void advance_to(Picos t) { board.clock.run_until(t); }

    // Timer n at 2 mclk cycles a count (prescaler 0, 1/2), loaded with `count` and started.
    void start(int n, uint16_t count, bool reload) {
        // Three writes in a fixed order: the buffer, the manual update that copies it into the
        // counter, then the start with the update bit clear again. Each TCON write replaces the
        // whole register, so starting one timer this way clears the start bits of the others. No
        // virtual time is run in between, so callers can count from the moment this returns.
        poke(tcntb(n), count);
        poke(kTcon, update_bit(n));
        poke(kTcon, start_bit(n) | (reload ? reload_bit(n) : 0));
    }
    uint32_t count(int n) { return peek(tcnto(n)); }
    bool pending(int n) const { return (board.intc.pending() & irq_of(n)) != 0; }

    vboard::Board board;
};

struct RateCase {
    const char *what;
    int timer;
    uint32_t tcfg0, tcfg1;
    // This is (prescaler + 1) times the divider: prescaler byte 0xc7 and 1/32 give 200 * 32 = 6400
    // cycles, which is 10 kHz.
    uint32_t cycles_per_count;  // at 64 MHz
};

void PrintTo(const RateCase &c, std::ostream *os) { *os << c.what; }

class TimerRates : public TimersModel, public ::testing::WithParamInterface<RateCase> {};

TEST_P(TimerRates, CountOncePerPrescaledDividedClockAndRaiseTheirOwnSource) {
    const RateCase &c = GetParam();
    constexpr uint16_t kCount = 300;
    const Picos per_count = c.cycles_per_count * kCycle64;
    poke(kTcfg0, c.tcfg0);
    poke(kTcfg1, c.tcfg1);
    poke(tcntb(c.timer), kCount);
    poke(kTcon, update_bit(c.timer));
    poke(kTcon, start_bit(c.timer));
    const Picos t0 = board.clock.now();

    // One picosecond short of a full timer clock must still show the loaded value; an expectation
    // at the edge alone would let a count that comes too early pass.
    advance_to(t0 + per_count - 1);
    EXPECT_EQ(count(c.timer), kCount) << c.what << ": no count before one full timer clock";
    advance_to(t0 + per_count);
    EXPECT_EQ(count(c.timer), kCount - 1u) << c.what;
    advance_to(t0 + 100 * per_count);
    EXPECT_EQ(count(c.timer), kCount - 100u) << c.what;
    // The same pair of instants at the other end: the count is 1 and nothing is pending until the
    // clock that makes it 0.
    advance_to(t0 + kCount * per_count - 1);
    EXPECT_EQ(count(c.timer), 1u) << c.what;
    EXPECT_EQ(board.intc.pending(), 0u) << c.what;
    advance_to(t0 + kCount * per_count);
    EXPECT_EQ(count(c.timer), 0u) << c.what;
    EXPECT_EQ(board.intc.pending(), irq_of(c.timer)) << c.what << ": only its own source";
}

// The prescaler bytes of the other pairs and the dead-zone byte hold values
// that would show if the wrong field were used.
INSTANTIATE_TEST_SUITE_P(
    Table, TimerRates,
    ::testing::Values(RateCase{"timer 0, /1, 1/2", 0, 0xff3f7f00, 0x00444440, 2},
                      RateCase{"timer 1 shares prescaler 0; 1/4", 1, 0x00121304, 0x00000010, 20},
                      RateCase{"timer 2, /50, 1/8", 2, 0x00053100, 0x00000200, 400},
                      RateCase{"timer 3, /200, 1/32: 10 kHz", 3, 0x0001c700, 0x00004000, 6400},
                      RateCase{"timer 3, code 7 is 1/32 too", 3, 0x00000000, 0x00007000, 32},
                      RateCase{"timer 0, /50, 1/32: 40 kHz", 0, 0x00000031, 0x00000004, 1600},
                      RateCase{"timer 0, /1, 1/16: 4 MHz", 0, 0x00000000, 0x00000003, 16},
                      RateCase{"timer 4, /2, 1/16", 4, 0x00010000, 0x00030000, 32},
                      RateCase{"timer 5, /256, 1/2", 5, 0x00ff0000, 0x00000000, 512}));

struct EdgeCase {
    const char *what;
    bool reload;
    // Each of these lasts two mclk cycles, as start() runs timer 0 with prescaler 0 and 1/2.
    uint32_t counts;  // timer clocks since the start (N = 5)
    uint32_t tcnto;
    uint64_t expiries;
};

void PrintTo(const EdgeCase &c, std::ostream *os) { *os << c.what; }

class ReachingZero : public TimersModel, public ::testing::WithParamInterface<EdgeCase> {};

// A one-shot timer rests at 0 after its single expiry. With auto-reload the 0 is never seen by a
// read: at N = 5 clocks the count is already 5 again, and after 10 clocks there have been two
// expiries.
TEST_P(ReachingZero, RaisesOnTheClockThatMakesItZero) {
    const EdgeCase &c = GetParam();
    start(0, 5, c.reload);
    advance(c.counts * 2 * kCycle64);
    EXPECT_EQ(count(0), c.tcnto) << c.what;
    EXPECT_EQ(board.timers.expiries(0), c.expiries) << c.what;
    // The pending bit holds no number, so two expiries look the same here as one; expiries() tells
    // them apart.
    EXPECT_EQ(pending(0), c.expiries != 0) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Table, ReachingZero,
                         ::testing::Values(EdgeCase{"one-shot, N-1", false, 4, 1, 0},
                                           EdgeCase{"one-shot, N", false, 5, 0, 1},
                                           EdgeCase{"one-shot, N+1 stays 0", false, 6, 0, 1},
                                           EdgeCase{"one-shot, long after", false, 5000, 0, 1},
                                           EdgeCase{"auto-reload, N-1", true, 4, 1, 0},
                                           EdgeCase{"auto-reload, N reloads at once", true, 5, 5, 1},
                                           EdgeCase{"auto-reload, N+1", true, 6, 4, 1},
                                           EdgeCase{"auto-reload, 2N", true, 10, 5, 2}));

TEST_F(TimersModel, OneShotAtZeroDoesNotOperateUntilAManualUpdate) {
    start(0, 5, false);
    advance(vboard::millis(10));
    poke(kTcon, start_bit(0));  // start again without an update: still 0
    advance(vboard::millis(10));
    EXPECT_EQ(count(0), 0u);
    EXPECT_EQ(board.timers.expiries(0), 1u);

    // The update reloads the 5 still in TCNTB0, which was not written again. Only after that does
    // a start lead to a second expiry.
    poke(kTcon, update_bit(0));
    EXPECT_EQ(count(0), 5u);
    poke(kTcon, start_bit(0));
    advance(5 * 2 * kCycle64);
    EXPECT_EQ(board.timers.expiries(0), 2u);
}

struct PeriodCase {
    const char *what;
    int timer;
    uint32_t tcfg0, tcfg1;
    uint16_t tcntb;
    uint64_t per_second;
};

void PrintTo(const PeriodCase &c, std::ostream *os) { *os << c.what; }

class AutoReload : public TimersModel, public ::testing::WithParamInterface<PeriodCase> {};

// A full second shows any drift that one period would hide. For the mixer row, 32 MHz / 2048 gives
// 15625 expiries; the last falls exactly on the second, so one picosecond earlier there is one
// fewer, and on it the counter has just been reloaded.
TEST_P(AutoReload, PeriodIsTcntbCountsExactlyOverOneSecond) {
    const PeriodCase &c = GetParam();
    poke(kTcfg0, c.tcfg0);
    poke(kTcfg1, c.tcfg1);
    poke(tcntb(c.timer), c.tcntb);
    poke(kTcon, update_bit(c.timer) | reload_bit(c.timer));
    poke(kTcon, start_bit(c.timer) | reload_bit(c.timer));
    const Picos t0 = board.clock.now();
    advance_to(t0 + vboard::kPicosPerSecond - 1);
    EXPECT_EQ(board.timers.expiries(c.timer), c.per_second - 1) << c.what;
    advance_to(t0 + vboard::kPicosPerSecond);
    EXPECT_EQ(board.timers.expiries(c.timer), c.per_second) << c.what;
    EXPECT_EQ(count(c.timer), c.tcntb) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Table, AutoReload,
                         ::testing::Values(PeriodCase{"mixer rate: 2048 at 32 MHz", 0, 0, 0, 2048, 15625},
                                           PeriodCase{"5000 at 10 kHz", 0, 0xc7, 4, 5000, 2},
                                           PeriodCase{"timer 3, 1 at 10 kHz", 3, 0xc700, 0x4000, 1, 10000},
                                           PeriodCase{"timer 5 (reload bit 26), 31250 at 1 MHz", 5, 0x1f0000, 0,
                                                      31250, 32}));

TEST_F(TimersModel, ManualUpdateLoadsTheCounterEvenWhileStopped) {
    poke(tcntb(2), 1234);
    poke(kBase + 0x28, 77);  // TCMPB2
    EXPECT_EQ(count(2), 0u) << "writing the buffer does not touch the counter";
    poke(kTcon, update_bit(2));
    EXPECT_EQ(count(2), 1234u);
    // Clears the update bit and leaves every start bit clear, so the time that follows must not
    // move the count.
    poke(kTcon, 0);
    advance(vboard::millis(1));
    EXPECT_EQ(count(2), 1234u) << "stopped: it holds";
    EXPECT_EQ(peek(tcntb(2)), 1234u);
    EXPECT_EQ(peek(kBase + 0x28), 77u);
}

// Of 100 counts 40 have gone when the buffer becomes 10. The running count stays at 60 and
// finishes its old period; the reload at 0 then takes the 10, so the second expiry comes ten
// counts later.
TEST_F(TimersModel, BufferWrittenWhileRunningTakesEffectAtTheReload) {
    start(1, 100, true);
    advance(40 * 2 * kCycle64);
    poke(tcntb(1), 10);
    EXPECT_EQ(count(1), 60u);
    advance(60 * 2 * kCycle64);
    EXPECT_EQ(board.timers.expiries(1), 1u);
    EXPECT_EQ(count(1), 10u);
    advance(10 * 2 * kCycle64);
    EXPECT_EQ(board.timers.expiries(1), 2u);
}

TEST_F(TimersModel, ClearingStartHoldsTheCountWithoutReload) {
    start(0, 100, true);
    advance(30 * 2 * kCycle64);
    // Only the start bit goes away; with auto-reload still set, the stopped timer must neither
    // reload nor expire.
    poke(kTcon, reload_bit(0));
    advance(vboard::millis(5));
    EXPECT_EQ(count(0), 70u);
    EXPECT_EQ(board.timers.expiries(0), 0u);
}

// The pause falls halfway through a count. After 100.5 of 1000 counts the register shows 900 and
// 899.5 remain, which is 899 * 2 + 1 cycles once the clock is back. Dropping the half would move
// the expiry one cycle later.
TEST_F(TimersModel, TimerClockOffPausesTheCountKeepingThePartialCount) {
    start(3, 1000, false);
    advance(100 * 2 * kCycle64 + kCycle64);  // 100.5 counts
    poke(kClkcon, 0x7ff8 & ~(1u << 3));
    advance(vboard::seconds(1));
    EXPECT_EQ(count(3), 900u);
    EXPECT_EQ(board.timers.expiries(3), 0u);
    poke(kClkcon, 0x7ff8);
    const Picos resumed = board.clock.now();
    advance_to(resumed + 899 * 2 * kCycle64 + kCycle64 - 1);
    EXPECT_EQ(count(3), 1u);
    advance_to(resumed + 899 * 2 * kCycle64 + kCycle64);
    EXPECT_EQ(count(3), 0u) << "the half count before the pause still counts";
    EXPECT_TRUE(pending(3));
}

// Uses a board of its own because the fixture would already have set 64 MHz. Half of the 1000
// counts take 125 us at 4 MHz; after the PLL write the other half must take 15.625 us, so an
// expiry planned at the old rate has to be moved.
TEST(TimersClock, FollowsMclkFromTheMomentItChanges) {
    vboard::Board board;  // at reset the core runs from the 8 MHz input clock
    auto poke = [&](uint32_t a, uint32_t v) { board.bus.store(a, 4, v); };
    poke(tcntb(0), 1000);
    poke(kTcon, update_bit(0));
    poke(kTcon, start_bit(0));
    const Picos t0 = board.clock.now();
    board.clock.run_until(t0 + vboard::micros(125));  // 500 counts at 4 MHz
    EXPECT_EQ(board.bus.load(tcnto(0), 4), 500u);
    poke(kPllcon, 0x38021);  // 64 MHz: the remaining counts at 32 MHz
    const Picos t1 = board.clock.now();
    board.clock.run_until(t1 + 500 * 2 * kCycle64 - 1);
    EXPECT_EQ(board.timers.expiries(0), 0u);
    board.clock.run_until(t1 + 500 * 2 * kCycle64);
    EXPECT_EQ(board.timers.expiries(0), 1u);
}

TEST_F(TimersModel, PrescalerChangeWhileRunningAppliesToTheRemainingCounts) {
    start(0, 100, false);
    advance(50 * 2 * kCycle64);
    // The 50 counts already made stay as they are; the remaining 50 now take four cycles each in
    // place of two.
    poke(kTcfg1, 1);  // 1/4
    const Picos t1 = board.clock.now();
    advance_to(t1 + 50 * 4 * kCycle64 - 1);
    EXPECT_EQ(count(0), 1u);
    advance_to(t1 + 50 * 4 * kCycle64);
    EXPECT_EQ(count(0), 0u);
}

TEST_F(TimersModel, RegisterMapAndTheLogOfWhatIsNotModelled) {
    poke(tcnto(0), 5);
    EXPECT_EQ(board.log.count(vboard::Log::Kind::GuestError), 1u) << "TCNTO is read-only";
    EXPECT_EQ(count(0), 0u);
    poke(tcntb(5), 0x12345);
    EXPECT_EQ(peek(tcntb(5)), 0x2345u) << "16-bit buffer";
    poke(kTcon, 0xffffffff);
    // Bits 5 to 7 and 27 to 31 read back as 0.
    EXPECT_EQ(peek(kTcon), 0x07ffff1fu) << "only implemented bits";
    // Stops all the timers that the write of ones has started, before the log is emptied for the
    // checks below.
    poke(kTcon, 0);
    board.log.clear();

    poke(kTcfg1, 0x01000000);  // timer 0 requests DMA instead of its interrupt
    EXPECT_EQ(board.log.count(vboard::Log::Kind::Unimplemented), 1u);
    start(0, 3, false);
    advance(3 * 2 * kCycle64);
    // The expiry is still counted; it just doesn't reach the interrupt controller.
    EXPECT_EQ(board.timers.expiries(0), 1u);
    EXPECT_FALSE(pending(0));

    board.log.clear();
    // Code 4 in timer 4's field selects the external clock, while the same code gives timers 0 and
    // 3 their 1/32. The write also clears the DMA selection made above.
    poke(kTcfg1, 0x00040000);  // timer 4 from its external clock
    EXPECT_EQ(board.log.count(vboard::Log::Kind::Unimplemented), 1u);
    start(4, 3, false);
    advance(vboard::millis(1));
    EXPECT_EQ(count(4), 3u) << "no external clock: it stands";
}

// The buffer holds 10, but without a manual update the counter is still 0 from reset. Auto-reload
// acts on reaching 0, not on standing there, so the timer neither loads nor expires, and the start
// is logged once.
TEST_F(TimersModel, AutoReloadStartedAtCountZeroStandsAndIsLogged) {
    poke(tcntb(0), 10);
    poke(kTcon, start_bit(0) | reload_bit(0));
    advance(vboard::millis(1));
    EXPECT_EQ(count(0), 0u);
    EXPECT_EQ(board.timers.expiries(0), 0u);
    EXPECT_EQ(board.log.count(vboard::Log::Kind::GuestError), 1u);
}

TEST_F(TimersModel, TconHistoryKeepsEveryWriteInOrder) {
    start(0, 10, true);
    const auto &h = board.timers.tcon_history();
    // The two TCON writes of start() are the only ones so far; the fixture's constructor writes
    // just the PLL.
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h[0].value, update_bit(0));
    EXPECT_EQ(h[1].value, start_bit(0) | reload_bit(0));
    board.reset();
    EXPECT_TRUE(board.timers.tcon_history().empty());
    EXPECT_EQ(count(0), 0u);
}

}  // namespace
