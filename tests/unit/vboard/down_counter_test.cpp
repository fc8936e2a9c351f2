// The down-counter of the PWM timers and the watchdog on its own: the edges
// of reaching 0, reload, holding, a change of mclk in the middle of a count,
// and the free-running divider.
#include "machine/down_counter.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

using vboard::Picos;

constexpr Picos kCycle8 = 125'000;  // one mclk cycle at 8 MHz
constexpr Picos kCycle64 = 15'625;  // at 64 MHz

struct Counted {
    vboard::Clock clock{8'000'000};
    uint32_t reload = 0;
    int zeros = 0;
    vboard::DownCounter counter{clock, [this] {
                                    ++zeros;
                                    return reload;
                                }};
};

struct EdgeCase {
    const char *what;
    uint32_t reload;
    Picos after;  // from the load, in picoseconds (5 counts of 4 cycles: 0 at 20 cycles)
    uint32_t count;
    int zeros;
};

void PrintTo(const EdgeCase &c, std::ostream *os) { *os << c.what; }

class CounterReachingZero : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(CounterReachingZero, TheHandlerRunsAtTheInstantOfZeroAndItsReloadCountsOn) {
    const EdgeCase &c = GetParam();
    Counted t;
    t.reload = c.reload;
    t.counter.set_rate(4);
    t.counter.load(5);
    t.clock.run_until(c.after);
    EXPECT_EQ(t.counter.count(), c.count) << c.what;
    EXPECT_EQ(t.zeros, c.zeros) << c.what;
}

constexpr Picos kZero = 20 * kCycle8;

INSTANTIATE_TEST_SUITE_P(
    Table, CounterReachingZero,
    ::testing::Values(EdgeCase{"one count before: N-1 counts made", 0, kZero - 4 * kCycle8, 1, 0},
                      EdgeCase{"a picosecond before 0", 0, kZero - 1, 1, 0},
                      EdgeCase{"at 0, no reload: it stands at 0", 0, kZero, 0, 1},
                      EdgeCase{"long after, no reload: still 0, one zero", 0, 100 * kZero, 0, 1},
                      EdgeCase{"at 0 with reload 3: 3 at once", 3, kZero, 3, 1},
                      EdgeCase{"a count after, with reload 3", 3, kZero + 4 * kCycle8, 2, 1},
                      EdgeCase{"the reload reaching 0", 3, kZero + 12 * kCycle8, 3, 2}));

TEST(DownCounter, ZeroTimeIsExactAndNoClockHoldsTheCount) {
    Counted t;
    t.counter.set_rate(4);
    t.counter.load(5);
    ASSERT_TRUE(t.counter.zero_time().has_value());
    EXPECT_EQ(*t.counter.zero_time(), kZero);
    t.clock.run_until(9 * kCycle8);  // two counts and a quarter
    t.counter.set_rate(0);
    EXPECT_FALSE(t.counter.zero_time().has_value());
    t.clock.run_until(1000 * kCycle8);
    EXPECT_EQ(t.counter.count(), 3u);
    t.counter.set_rate(4);  // the cycle counted before the stop still counts
    EXPECT_EQ(*t.counter.zero_time(), 1000 * kCycle8 + 11 * kCycle8);
}

TEST(DownCounter, AnMclkChangeKeepsTheCountsAndTheCyclesTowardsTheNext) {
    Counted t;
    t.counter.set_rate(4);
    t.counter.load(10);
    t.clock.run_until(22 * kCycle8);  // 5 counts and 2 cycles at 8 MHz
    EXPECT_EQ(t.counter.count(), 5u);
    t.clock.set_mclk(64'000'000);
    t.counter.set_rate(4);
    const Picos changed = t.clock.now();
    // 18 cycles left, now at 64 MHz: the next count after 2 cycles.
    t.clock.run_until(changed + 2 * kCycle64 - 1);
    EXPECT_EQ(t.counter.count(), 5u);
    t.clock.run_until(changed + 2 * kCycle64);
    EXPECT_EQ(t.counter.count(), 4u);
    t.clock.run_until(changed + 18 * kCycle64 - 1);
    EXPECT_EQ(t.zeros, 0);
    t.clock.run_until(changed + 18 * kCycle64);
    EXPECT_EQ(t.zeros, 1);
}

TEST(DownCounter, AFreeRunningDividerCountsAtItsNextEdge) {
    Counted t;
    t.clock.run_until(6 * kCycle8);  // 1.5 periods of the 4-cycle divider since time 0
    t.counter.set_rate(4);
    t.counter.load(2);
    t.counter.align_to_free_running_clock();
    t.clock.run_until(8 * kCycle8 - 1);
    EXPECT_EQ(t.counter.count(), 2u);
    t.clock.run_until(8 * kCycle8);
    EXPECT_EQ(t.counter.count(), 1u) << "the divider's edge at 8 cycles, half a period after the start";
    t.clock.run_until(12 * kCycle8);
    EXPECT_EQ(t.zeros, 1);
}

}  // namespace
