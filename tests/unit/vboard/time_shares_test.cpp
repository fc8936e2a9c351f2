// Time by where it went: a handler's own time leaves out the handlers that
// interrupted it and its waits for FIFO room; its core cycles leave out the
// nested handlers'; runs are kept by their cycles for the worst and the
// typical one, also between two totals.
#include "board/time_shares.h"

#include <gtest/gtest.h>

namespace {

using vboard::Picos;
using vboard::TimeShares;

struct Shares : ::testing::Test {
    Picos fifo = 0;
    TimeShares shares{[this] { return fifo; }};
};

TEST_F(Shares, NestedHandlerAndFifoWaitLeftOutOfTheOuterOne) {
    shares.enter("IRQ", 100, 1000);
    shares.name("EINT2");               // the source, once acknowledged
    shares.enter("IRQ", 150, 1040);     // TIMER0 interrupts it
    shares.name("TIMER0");
    fifo += 30;                         // and waits for room
    shares.leave(200, 1060);            // 50 of time, 30 of them waiting; 20 cycles
    shares.leave(400, 1100);            // 300 of time, 50 of them TIMER0's; 100 cycles, 20 of them TIMER0's
    shares.idled(400, 450);
    const TimeShares::Totals t = shares.totals();
    EXPECT_EQ(t.handlers.at("TIMER0").time, 20u);
    EXPECT_EQ(t.handlers.at("EINT2").time, 250u);
    EXPECT_EQ(t.handlers.at("TIMER0").worst(), 20u);
    EXPECT_EQ(t.handlers.at("EINT2").worst(), 80u);
    EXPECT_EQ(t.idle, 50u);
    EXPECT_EQ(t.fifo_wait, 30u);
    EXPECT_EQ(t.handlers.count("IRQ"), 0u);
}

TEST_F(Shares, WorstAndTypicalRunBetweenTwoTotals) {
    const auto tick = [&](uint64_t cycles) {
        shares.enter("TIMER0", 0, 0);
        shares.leave(10, cycles);
    };
    tick(5000);  // before the window: not among its runs
    const TimeShares::Totals before = shares.totals();
    for (uint64_t c : {800u, 900u, 850u, 1700u, 820u}) tick(c);
    const TimeShares::Totals d = TimeShares::between(before, shares.totals());
    const TimeShares::Handler &h = d.handlers.at("TIMER0");
    EXPECT_EQ(h.runs, 5u);
    EXPECT_EQ(h.worst(), 1700u);
    EXPECT_EQ(h.median(), 850u);
    EXPECT_EQ(h.time, 50u);
}

TEST_F(Shares, ReturnWithoutEntryAndDroppedHandlersCountNothing) {
    shares.leave(10, 10);  // entered before the count began
    shares.enter("TIMER0", 20, 0);
    shares.drop_handlers();  // a reset: it never returns
    shares.leave(90, 70);
    EXPECT_TRUE(shares.totals().handlers.empty());
}

}  // namespace
