// The watchdog through the bus in virtual time: running from power-on, the
// tick of its prescaler and divider, what happens at 0, and mclk changes.
#include "board/board.h"

#include <gtest/gtest.h>

namespace {

using vboard::Picos;

constexpr uint32_t kWtcon = 0x01d30000, kWtdat = 0x01d30004, kWtcnt = 0x01d30008;
constexpr uint32_t kPllcon = 0x01d80000;
constexpr uint32_t kWdtBit = 1u << 15;
constexpr Picos kCycle8 = 125'000;  // one cycle at 8 MHz
// One second is 10^12 ps, so 10^12 / 64,000,000 = 15,625.
constexpr Picos kCycle64 = 15'625;  // at 64 MHz

class WatchdogModel : public ::testing::Test {
protected:
    void poke(uint32_t addr, uint32_t v) { board.bus.store(addr, 4, v); }
    uint32_t peek(uint32_t addr) { return board.bus.load(addr, 4); }
    void advance_to(Picos t) { board.clock.run_until(t); }

    // Chip resets asked for so far (the line stays up until the board is reset).
    uint64_t resets_seen() const { return board.watchdog.resets(); }

    vboard::Board board;
};

TEST_F(WatchdogModel, ResetsTheChipAfterItsPowerOnTimeoutWhenLeftRunning) {
    EXPECT_EQ(peek(kWtcon), 0x8021u);
    EXPECT_EQ(peek(kWtdat), 0x8000u);
    // 0x8000 ticks of 129 x 16 cycles at 8 MHz: about 8.45 s.
    const Picos timeout = 0x8000ULL * 129 * 16 * kCycle8;
    advance_to(timeout - 1);
    EXPECT_EQ(resets_seen(), 0u);
    EXPECT_EQ(peek(kWtcnt), 1u);
    advance_to(timeout);
    EXPECT_EQ(resets_seen(), 1u);
    EXPECT_TRUE(board.watchdog.reset_requested()) << "the reset line is up until the board resets";
    EXPECT_EQ(peek(kWtcnt), 0x8000u) << "reloaded from WTDAT";
    EXPECT_EQ(board.intc.pending() & kWdtBit, 0u) << "the interrupt is off at power-on";
}

TEST_F(WatchdogModel, ClearedWtconStopsTheCount) {
    advance_to(1'000'000 * kCycle8);
    poke(kWtcon, 0);
    const uint32_t frozen = peek(kWtcnt);
    advance_to(100'000'000 * kCycle8);
    EXPECT_EQ(peek(kWtcnt), frozen);
    EXPECT_EQ(resets_seen(), 0u);
    EXPECT_EQ(board.watchdog.time_to_expiry(), UINT64_MAX);
}

struct TickCase {
    const char *what;
    uint32_t wtcon;        // timer and interrupt on, reset off
    // (prescaler + 1) x divider: 0xff24 gives 256 x 16 = 4096.
    uint64_t tick_cycles;  // mclk cycles per count
};

class WatchdogTick : public WatchdogModel, public ::testing::WithParamInterface<TickCase> {};

TEST_P(WatchdogTick, CountsOncePerTickAndInterruptsAtZero) {
    const TickCase &c = GetParam();
    const Picos t0 = board.clock.now();
    poke(kWtdat, 100);
    poke(kWtcnt, 3);
    poke(kWtcon, c.wtcon);
    const Picos tick = c.tick_cycles * kCycle8;
    advance_to(t0 + tick - 1);
    EXPECT_EQ(peek(kWtcnt), 3u) << c.what;
    advance_to(t0 + tick);
    EXPECT_EQ(peek(kWtcnt), 2u) << c.what;
    advance_to(t0 + 3 * tick - 1);
    EXPECT_EQ(board.intc.pending() & kWdtBit, 0u) << c.what;
    advance_to(t0 + 3 * tick);
    EXPECT_NE(board.intc.pending() & kWdtBit, 0u) << c.what;
    EXPECT_EQ(peek(kWtcnt), 100u) << c.what;
    EXPECT_EQ(resets_seen(), 0u) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Dividers, WatchdogTick,
    ::testing::Values(TickCase{"prescaler 0, /16", 0x0024, 16}, TickCase{"prescaler 0, /32", 0x002c, 32},
                      TickCase{"prescaler 0, /64", 0x0034, 64}, TickCase{"prescaler 0, /128", 0x003c, 128},
                      TickCase{"prescaler 255, /16", 0xff24, 256 * 16}));

TEST_F(WatchdogModel, FasterClockShortensTheRemainingTime) {
    // Half of the 8 MHz time-out, then the PLL to 64 MHz: the rest goes 8 times faster.
    const Picos full8 = 0x8000ULL * 129 * 16 * kCycle8;
    const Picos half = 0x4000ULL * 129 * 16 * kCycle8;
    advance_to(half);
    EXPECT_EQ(peek(kWtcnt), 0x4000u);
    poke(kPllcon, 0x38021);
    const Picos rest64 = 0x4000ULL * 129 * 16 * kCycle64;
    advance_to(half + rest64 - 1);
    EXPECT_EQ(resets_seen(), 0u);
    advance_to(half + rest64);
    EXPECT_EQ(resets_seen(), 1u);
    EXPECT_LT(half + rest64, full8);
}

TEST_F(WatchdogModel, BoardResetRestartsItFromItsPowerOnState) {
    poke(kPllcon, 0x38021);
    poke(kWtcon, 0);
    board.reset();
    const Picos t0 = board.clock.now();
    EXPECT_FALSE(board.watchdog.reset_requested());
    EXPECT_EQ(peek(kWtcon), 0x8021u);
    EXPECT_EQ(board.watchdog.time_to_expiry(), 0x8000ULL * 129 * 16 * kCycle8);
    advance_to(t0 + board.watchdog.time_to_expiry());
    EXPECT_EQ(resets_seen(), 1u);
}

}  // namespace
