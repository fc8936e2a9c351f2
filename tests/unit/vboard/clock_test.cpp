// Virtual time at its far end: delays and conversions that would wrap round
// or leave the range of 64 bits end at kNever instead.
#include "machine/clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using vboard::kNever;
using vboard::millis;

TEST(Clock, ADelayPastTheEndOfTimeNeverComesInsteadOfComingAtOnce) {
    vboard::Clock clock;
    clock.run_until(millis(5));
    int ran = 0;
    vboard::Event far(clock, [&] { ++ran; });
    vboard::Event last(clock, [&] { ++ran; });
    far.schedule_in(kNever - millis(1));  // now + delay would wrap to 4 ms
    last.schedule_in(kNever - millis(5));  // exactly the end of time
    EXPECT_EQ(far.when(), kNever);
    EXPECT_EQ(last.when(), kNever);
    clock.run_until(vboard::seconds(1e6));
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(clock.next_event(), kNever);
}

TEST(Clock, SecondsOutOfRangeAreNoneOrNever) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::pair<double, vboard::Picos> cases[] = {
        {1.5, millis(1500)}, {0, 0}, {-1, 0}, {std::nan(""), 0}, {1e30, kNever}, {inf, kNever}, {-inf, 0},
        {18446744.0, 18'446'744 * vboard::kPicosPerSecond},
    };
    for (auto [s, ps] : cases) EXPECT_EQ(vboard::seconds(s), ps) << s;
}

// Cycles to picoseconds rounds down, picoseconds to cycles rounds up to whole
// cycles, exactly, on a clock whose cycle is whole picoseconds and on one whose
// is not, also where n times a cycle's picoseconds no longer fits 64 bits.
TEST(CycleTime, ConvertsExactlyBothWays) {
    using u128 = unsigned __int128;
    for (const uint32_t hz : {64'000'000u, 66'000'000u, 8'000'000u, 3u}) {
        const vboard::CycleTime t(hz);
        for (const uint64_t n : std::initializer_list<uint64_t>{0, 1, 3, 1ull << 40, 1ull << 62, UINT64_MAX / 2}) {
            const u128 exact = static_cast<u128>(n) * vboard::kPicosPerSecond / hz;
            if (exact > UINT64_MAX) continue;
            EXPECT_EQ(t.picos(n), static_cast<vboard::Picos>(exact)) << hz << " Hz, " << n << " cycles";
        }
        for (const vboard::Picos span :
             std::initializer_list<vboard::Picos>{0, 1, 15'625, 15'626, 999'999'999'999, 1ull << 63}) {
            const uint64_t n = t.cycles_covering(span);
            const u128 need = static_cast<u128>(span) * hz;  // n cycles last n * 10^12 / hz ps
            EXPECT_GE(static_cast<u128>(n) * vboard::kPicosPerSecond, need) << hz << " Hz, " << span << " ps";
            if (n > 0) {
                EXPECT_LT(static_cast<u128>(n - 1) * vboard::kPicosPerSecond, need) << hz << " Hz, " << span << " ps";
            }
        }
    }
}

}  // namespace
