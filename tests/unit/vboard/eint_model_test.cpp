// External interrupts on port G: the EXTINT triggers as the interrupt
// controller sees them. An edge requests once; a level keeps requesting while
// the pin stays at it, so INTPND pends again right after I_ISPC; EINT4..7
// request through EXTINTPND, which a handler must clear before I_ISPC.
#include "board/board.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

using vboard::Intc;
using vboard::Ports;

constexpr uint32_t kPcong = Ports::kBase + 0x40, kExtint = Ports::kBase + 0x50, kExtintpnd = Ports::kBase + 0x54;
constexpr uint32_t kIntpnd = Intc::kBase + 0x04, kIispc = Intc::kBase + 0x24;
constexpr uint32_t kLowLevel = 0, kHighLevel = 1, kFalling = 2, kRising = 4, kBothEdges = 6;

class Eint : public ::testing::Test {
protected:
    // PGn in its EINT function with `trigger`.
    void configure(int n, uint32_t trigger) {
        poke(kPcong, 3u << (2 * n));
        poke(kExtint, trigger << (4 * n));
    }
    void poke(uint32_t addr, uint32_t v) { board.bus.store(addr, 4, v); }
    uint32_t peek(uint32_t addr) { return board.bus.load(addr, 4); }
    bool pending(int source) { return (peek(kIntpnd) & Intc::bit(source)) != 0; }
    void acknowledge(int source) { poke(kIispc, Intc::bit(source)); }
    void pin(int n, bool high) { board.ports.drive(Ports::G, n, high); }

    vboard::Board board;
};

struct TriggerCase {
    const char *what;
    int eint;
    uint32_t trigger;
    bool drive_low;           // the pin driven low after the set-up (else left high: pull-up)
    bool at_first;       // INTPND after the set-up and the drive
    bool after_ack;      // after I_ISPC, the pin as it is
    bool after_release;  // the pin back high
    bool after_last_ack; // and a second I_ISPC
};

void PrintTo(const TriggerCase &c, std::ostream *os) { *os << c.what; }

class EintTriggers : public Eint, public ::testing::WithParamInterface<TriggerCase> {};

TEST_P(EintTriggers, LevelsRequestAgainAfterTheAcknowledgeEdgesDoNot) {
    const TriggerCase &c = GetParam();
    const int source = Intc::EINT0 - c.eint;
    configure(c.eint, c.trigger);
    if (c.drive_low) pin(c.eint, false);
    EXPECT_EQ(pending(source), c.at_first) << c.what;
    acknowledge(source);
    EXPECT_EQ(pending(source), c.after_ack) << c.what;
    pin(c.eint, true);
    EXPECT_EQ(pending(source), c.after_release) << c.what;
    acknowledge(source);
    EXPECT_EQ(pending(source), c.after_last_ack) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, EintTriggers,
    ::testing::Values(
        TriggerCase{"EINT0 low level, held low: pends again", 0, kLowLevel, true, true, true, true, false},
        TriggerCase{"EINT3 low level, pin high: no request", 3, kLowLevel, false, false, false, false, false},
        TriggerCase{"EINT3 high level, pin high: it goes on requesting", 3, kHighLevel, false, true, true, true, true},
        TriggerCase{"EINT1 falling edge, held low: once", 1, kFalling, true, true, false, false, false},
        TriggerCase{"EINT2 rising edge: at the release only", 2, kRising, true, false, false, true, false},
        TriggerCase{"EINT1 both edges: at each", 1, kBothEdges, true, true, false, true, false}));

TEST_F(Eint, ALowLevelStopsRequestingWhenThePinLeavesIt) {
    configure(0, kLowLevel);
    pin(0, false);
    acknowledge(Intc::EINT0);
    EXPECT_TRUE(pending(Intc::EINT0));
    poke(kExtint, kFalling);  // the trigger changed while low: no level any more
    acknowledge(Intc::EINT0);
    EXPECT_FALSE(pending(Intc::EINT0));
}

TEST_F(Eint, Eint4567PendsWhileAnExtintpndBitIsSetSoItIsClearedFirst) {
    configure(7, kFalling);
    pin(7, false);
    EXPECT_EQ(peek(kExtintpnd), 1u << 3);
    ASSERT_TRUE(pending(Intc::EINT4567));

    acknowledge(Intc::EINT4567);  // the wrong order: I_ISPC first
    poke(kExtintpnd, 1u << 3);
    EXPECT_EQ(peek(kExtintpnd), 0u);
    EXPECT_TRUE(pending(Intc::EINT4567)) << "pended again before EXTINTPND was cleared";

    acknowledge(Intc::EINT4567);  // now clear: nothing more
    EXPECT_FALSE(pending(Intc::EINT4567));
    pin(7, true);
    pin(7, false);
    poke(kExtintpnd, 1u << 3);  // the right order
    acknowledge(Intc::EINT4567);
    EXPECT_FALSE(pending(Intc::EINT4567));
}

TEST_F(Eint, ALowLevelOnEint6KeepsItsExtintpndBitUntilThePinRises) {
    configure(6, kLowLevel);
    pin(6, false);
    poke(kExtintpnd, 1u << 2);
    EXPECT_EQ(peek(kExtintpnd), 1u << 2) << "set again at once while the pin is low";
    pin(6, true);
    poke(kExtintpnd, 1u << 2);
    acknowledge(Intc::EINT4567);
    EXPECT_EQ(peek(kExtintpnd), 0u);
    EXPECT_FALSE(pending(Intc::EINT4567));
}

}  // namespace
