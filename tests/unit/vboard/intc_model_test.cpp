// The interrupt controller through its registers: latching, masks, the line
// to the core, acknowledge and the fixed priorities.
#include "devices/intc.h"
#include "machine/log.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr uint32_t kIntcon = 0x00, kIntpnd = 0x04, kIntmod = 0x08, kIntmsk = 0x0c, kIpslv = 0x10, kIispr = 0x20,
                   kIispc = 0x24, kFispc = 0x3c;
// Bit numbers, shared by the pending, mask, mode, in-service and clear registers. Bit 26 serves
// here only as a mask bit that holds back all sources.
constexpr int kAdc = 0, kRtc = 1, kUtxd0 = 3, kUrxd0 = 7, kTimer3 = 10, kTimer1 = 12, kTimer0 = 13, kWdt = 15,
              kBdma0 = 17, kEint2 = 23, kEint1 = 24, kEint0 = 25, kGlobal = 26;

class IntcTest : public ::testing::Test {
protected:
    // Reset leaves all sources masked and both lines off, so without these two writes no request
    // would raise a line.
    IntcTest() {
        intc.write(kIntcon, 4, 1);  // vectored, IRQ line on, FIQ off
        intc.write(kIntmsk, 4, 0);
    }
    // Replaces the whole mask, so sources left out become unmasked: mask({}) opens all of them,
    // and mask({kTimer0}) writes 0x2000, which blocks bit 13 alone.
    void mask(std::vector<int> bits) {
        uint32_t v = 0;
        for (int b : bits) v |= 1u << b;
        intc.write(kIntmsk, 4, v);
    }
    // Must stay ahead of intc: members are built in declaration order and the controller takes the
    // log in its constructor.
    vboard::Log log;
    vboard::Intc intc{log};
};

TEST_F(IntcTest, ResetMasksEverythingWithTheLinesOff) {
    vboard::Intc fresh{log};
    EXPECT_EQ(fresh.read(kIntcon, 4), 0x7u);
    EXPECT_EQ(fresh.read(kIntmsk, 4), 0x07ffffffu);
    fresh.request(kTimer0);
    EXPECT_EQ(fresh.read(kIntpnd, 4), 1u << kTimer0);
    EXPECT_FALSE(fresh.irq_line());
}

TEST_F(IntcTest, ARequestWhileMaskedStaysPendingAndIsServedOnceWhenUnmasked) {
    mask({kTimer0});
    intc.request(kTimer0);
    intc.request(kTimer0);  // one latch, not a count
    EXPECT_EQ(intc.read(kIntpnd, 4), 1u << kTimer0);
    EXPECT_FALSE(intc.irq_line());
    // Lifting the mask raises the line from the latched request; no new request is made.
    mask({});
    ASSERT_TRUE(intc.irq_line());
    EXPECT_EQ(intc.acknowledge_irq(), kTimer0);
    EXPECT_EQ(intc.read(kIispr, 4), 1u << kTimer0);
    // One write to the clear register ends the service: the pending and in-service bits both read
    // 0 after it.
    intc.write(kIispc, 4, 1u << kTimer0);
    EXPECT_EQ(intc.read(kIntpnd, 4), 0u);
    EXPECT_EQ(intc.read(kIispr, 4), 0u);
    EXPECT_FALSE(intc.irq_line());
    EXPECT_EQ(intc.served(kTimer0), 1u);
}

TEST_F(IntcTest, TheGlobalBitAndTheIrqEnableOfIntconKeepTheLineQuiet) {
    intc.request(kEint2);
    mask({kGlobal});
    EXPECT_FALSE(intc.irq_line());
    mask({});
    intc.write(kIntcon, 4, 1 | 2);  // IRQ line off
    EXPECT_FALSE(intc.irq_line());
    intc.write(kIntcon, 4, 1);
    EXPECT_TRUE(intc.irq_line());
}

TEST_F(IntcTest, ClearingOnlyTouchesTheBitsWrittenAsOne) {
    intc.request(kTimer0);
    intc.request(kEint2);
    intc.write(kIispc, 4, 1u << kEint2);
    EXPECT_EQ(intc.read(kIntpnd, 4), 1u << kTimer0);
    intc.write(kIntpnd, 4, 0);  // read only
    EXPECT_EQ(intc.read(kIntpnd, 4), 1u << kTimer0);
}

TEST_F(IntcTest, FiqSourcesDriveTheFiqLineNotTheIrqLine) {
    intc.write(kIntcon, 4, 0);  // both lines on
    // Mode bit 15 moves the watchdog to the FIQ side, so its request must leave the IRQ line low
    // although that line is enabled too.
    intc.write(kIntmod, 4, 1u << kWdt);
    intc.request(kWdt);
    EXPECT_TRUE(intc.fiq_line());
    EXPECT_FALSE(intc.irq_line());
    intc.write(kFispc, 4, 1u << kWdt);
    EXPECT_FALSE(intc.fiq_line());
}

struct Race {
    const char *what;
    int a, b, winner;
};

class Priority : public IntcTest, public ::testing::WithParamInterface<Race> {};

TEST_P(Priority, TheChipsDefaultOrderPicksTheWinner) {
    const Race &r = GetParam();
    intc.request(r.a);
    intc.request(r.b);
    EXPECT_EQ(intc.acknowledge_irq(), r.winner) << r.what;
}

// In each row the winner is the source requested second and has the higher bit number, so serving
// requests in order of arrival would fail the whole table.
INSTANTIATE_TEST_SUITE_P(Table, Priority,
                         ::testing::Values(Race{"group A before C", kTimer0, kEint0, kEint0},
                                           Race{"natural order in A", kEint2, kEint1, kEint1},
                                           Race{"group B before C", kTimer0, kBdma0, kBdma0},
                                           Race{"C before D", kUrxd0, kTimer0, kTimer0},
                                           Race{"fixed members after the programmable ones", kUtxd0, kUrxd0, kUrxd0},
                                           Race{"in C, TIMER0 before TIMER1", kTimer1, kTimer0, kTimer0},
                                           Race{"RTC and ADC last", kAdc, kRtc, kRtc},
                                           Race{"ADC after everything", kAdc, kUtxd0, kUtxd0}));

TEST_F(IntcTest, ProgrammedSlaveRanksReorderAGroup) {
    // Group C ranks reversed: TIMER3 first, TIMER0 last.
    intc.write(kIpslv, 4, (0x1bu << 24) | (0x1bu << 16) | (0xe4u << 8) | 0x1bu);
    // Group C is the byte at bits 8 to 15. Its 0xe4 splits into two-bit fields 3, 2, 1, 0 from the
    // top, the reverse of the 0, 1, 2, 3 in the 0x1b of the other bytes.
    intc.request(kTimer0);
    intc.request(kTimer3);
    EXPECT_EQ(intc.acknowledge_irq(), kTimer3);
}

TEST_F(IntcTest, AnAcknowledgeWithNoUnmaskedRequestFindsNoWinner) {
    intc.request(kTimer0);
    mask({kTimer0});
    // The result is an empty optional, since 0 would name the ADC, and the in-service register
    // stays untouched.
    EXPECT_FALSE(intc.acknowledge_irq().has_value());
    EXPECT_EQ(intc.read(kIispr, 4), 0u);
}

}  // namespace
