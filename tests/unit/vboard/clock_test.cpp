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

}  // namespace
