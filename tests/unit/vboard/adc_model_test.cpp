// ADC model: start, conversion time, end flag, channel mux, clock gating and sleep.
#include "board/board.h"

#include <gtest/gtest.h>

namespace {

using vboard::Adc;
using vboard::Picos;

// Drives the converter through its registers on the board's bus and moves simulated time by exact
// amounts, so a change can be pinned to one picosecond. A start bit waits one ADC clock, 2 x
// (prescaler + 1) mclk cycles; then the input is sampled and the bit clears, and 16 ADC clocks
// later the flag rises with the result in the data register. Reset leaves the sleep bit set, so a
// test must write the control register without it before anything converts.
constexpr uint32_t kCon = Adc::kBase, kPsr = Adc::kBase + 4, kDat = Adc::kBase + 8;
constexpr uint32_t kStart = 0x1, kReadStart = 0x2, kSleep = 0x20, kFlag = 0x40;
constexpr uint32_t kClkcon = 0x01d80004, kIntpnd = 0x01e00004;

class AdcModel : public ::testing::Test {
protected:
    AdcModel() {
        board.bus.store(0x01d80000, 4, 0x38021);  // PLLCON: 64 MHz
        // The lambda reads level when the model samples, so a test can change the input between
        // conversions. Adding the channel number makes the selected channel visible in the result:
        // 500 + 3 = 503.
        board.adc.set_input([this](int channel) { return static_cast<uint16_t>(level + channel); });
    }
    uint32_t con() { return board.bus.load(kCon, 4); }
    void set_con(uint32_t v) { board.bus.store(kCon, 4, v); }
    void run(Picos t) { board.clock.run_until(board.clock.now() + t); }
    // At 64 MHz one cycle is 15625 ps, a whole number, so the checks one picosecond before an
    // event suffer no rounding.
    Picos mclk(uint64_t n) const { return board.clock.cycles(n); }

    vboard::Board board;
    uint16_t level = 500;
};

class AdcTiming : public AdcModel, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(AdcTiming, StartReadsOneForAnAdcClockThenSixteenClocksToTheFlag) {
    const uint32_t psr = GetParam();
    const uint64_t adc_clock = 2 * (psr + 1);  // mclk cycles
    board.bus.store(kPsr, 4, psr);
    set_con((3u << 2) | kStart);
    EXPECT_EQ(con() & (kStart | kFlag), kStart);
    run(mclk(adc_clock) - 1);
    EXPECT_EQ(con() & kStart, kStart) << "not begun yet";
    run(1);
    EXPECT_EQ(con() & (kStart | kFlag), 0u) << "begun: start clear, flag clear";
    run(mclk(16 * adc_clock) - 1);
    EXPECT_EQ(con() & kFlag, 0u) << "one picosecond before the end";
    EXPECT_EQ(board.bus.load(kIntpnd, 4) & 1u, 0u);
    run(1);
    EXPECT_EQ(con() & kFlag, kFlag);
    EXPECT_EQ(board.bus.load(kDat, 4), 503u) << "channel 3";
    EXPECT_EQ(board.bus.load(kIntpnd, 4) & 1u, 1u) << "INT_ADC at the end";
    EXPECT_EQ(board.adc.conversions(), 1u);
}

// 19 is the firmware's: 640 mclk, 10 us at 64 MHz.
INSTANTIATE_TEST_SUITE_P(Prescalers, AdcTiming, ::testing::Values(0u, 19u, 255u));

TEST_F(AdcModel, SamplesTheSelectedInputAsTheConversionBegins) {
    board.bus.store(kPsr, 4, 19);
    set_con((6u << 2) | kStart);
    run(mclk(40) + 1);
    level = 100;  // changes during the conversion
    run(mclk(640));
    EXPECT_EQ(board.bus.load(kDat, 4), 506u);
    set_con((0u << 2) | kStart);
    run(mclk(680));
    EXPECT_EQ(board.bus.load(kDat, 4), 100u) << "channel 0, the new level";
}

TEST_F(AdcModel, ResultIsTenBitsUnlessStrayBitsAreInjected) {
    level = 0x7ff;  // an input beyond the converter's range keeps only 10 bits
    set_con(kStart);
    run(mclk(40));
    EXPECT_EQ(board.bus.load(kDat, 4), 0x3ffu);
    // No conversion runs between the two reads, so the stray bits show in a result that was
    // already there: 0x03ff with 0xfc00 gives 0xffff.
    board.adc.set_stray_bits(0xfc00);
    EXPECT_EQ(board.bus.load(kDat, 4), 0xffffu);
}

TEST_F(AdcModel, NothingConvertsWithoutItsClockOrAsleep) {
    board.bus.store(kPsr, 4, 19);
    board.bus.store(kClkcon, 4, 0x7ff8 & ~(1u << 12));
    set_con(kStart);
    run(vboard::millis(1));
    EXPECT_EQ(con() & kStart, kStart) << "waits for the clock";
    board.bus.store(kClkcon, 4, 0x7ff8);
    run(mclk(40) + mclk(320));  // half the conversion
    EXPECT_EQ(con() & (kStart | kFlag), 0u);
    set_con(kSleep);  // asleep in the middle: the conversion waits
    run(vboard::millis(1));
    EXPECT_EQ(con() & kFlag, 0u);
    // Neither this write nor the one before it has the start bit, yet the begun conversion is
    // kept: 320 of its 640 cycles are left.
    set_con(0);
    run(mclk(320) - 1);
    EXPECT_EQ(con() & kFlag, 0u);
    run(1);
    EXPECT_EQ(con() & kFlag, kFlag) << "the other half after waking";
}

TEST_F(AdcModel, ResetLeavesItAsleep) {
    EXPECT_EQ(con(), kSleep);
    set_con(kSleep | kStart);
    run(vboard::millis(1));
    EXPECT_EQ(con(), kSleep | kStart) << "a sleeping converter does not begin";
}

TEST_F(AdcModel, ReadStartModeStartsTheNextConversionOnEachRead) {
    set_con(kReadStart | kStart);
    run(mclk(40));
    level = 700;
    EXPECT_EQ(board.bus.load(kDat, 4), 500u);
    EXPECT_EQ(con() & kStart, kStart) << "the read started another";
    run(mclk(40));
    EXPECT_EQ(board.bus.load(kDat, 4), 700u);
    // The second read asked for a third conversion, but no time has passed since, so the count is
    // still 2.
    EXPECT_EQ(board.adc.conversions(), 2u);
}

TEST_F(AdcModel, StartDuringAConversionBeginsAfterIt) {
    set_con(kStart);  // begins at 2 mclk, ends at 34
    run(mclk(4));
    set_con(kStart);
    // Time is now 4 + 31 = 35 mclk: the first conversion ended at 34, and the second waits its own
    // ADC clock of 2 from there.
    run(mclk(31));
    EXPECT_EQ(board.adc.conversions(), 1u);
    EXPECT_EQ(con() & kStart, kStart) << "the second begins at 36";
    run(mclk(34));
    EXPECT_EQ(board.adc.conversions(), 2u);
}

}  // namespace
