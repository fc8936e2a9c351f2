// The IIS interface: its frame clock from the prescaler codes, and the
// receive side delivering a frame's entries one at a time.
#include "board/board.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>

namespace {

using vboard::Iis;
using vboard::Picos;

constexpr uint32_t kIiscon = 0x01d18000, kIismod = 0x01d18004, kIispsr = 0x01d18008, kIisfcon = 0x01d1800c,
                   kIisfif = 0x01d18010;
constexpr uint32_t kPllcon = 0x01d80000;

class IisModel : public ::testing::Test {
protected:
    IisModel() { poke(kPllcon, 0x38021); }  // 64 MHz

    void poke(uint32_t addr, uint32_t v) { board.bus.store(addr, 4, v); }
    uint32_t peek(uint32_t addr) { return board.bus.load(addr, 4); }
    // Receive only at 15625 frames a second, from now on; frame k (from 1)
    // carries (k, -k).
    void start_receiving() {
        board.iis.set_rx_source([this] {
            const int16_t k = next_++;
            return std::pair<int16_t, int16_t>{k, static_cast<int16_t>(-k)};
        });
        poke(kIispsr, 0x77);
        poke(kIismod, 0x49);
        poke(kIisfcon, 0x100);
        poke(kIiscon, 3);
    }
    size_t guest_errors() const { return board.log.count(vboard::Log::Kind::GuestError); }

    vboard::Board board;

private:
    int16_t next_ = 1;
};

struct DividerCase {
    uint32_t code;
    uint32_t divisor;
    bool in_table;
};

void PrintTo(const DividerCase &c, std::ostream *os) { *os << "code " << c.code; }

class PrescalerTable : public IisModel, public ::testing::WithParamInterface<DividerCase> {};

// Prescaler A sets the frame clock: fs = mclk / divisor / 256.
TEST_P(PrescalerTable, CodeDividesMclkByItsTableEntry) {
    const DividerCase &c = GetParam();
    EXPECT_EQ(Iis::prescaler_divisor(c.code, Iis::PrescalerReading::Table), c.divisor);
    poke(kIispsr, c.code << 4);
    EXPECT_EQ(board.iis.frame_period(), vboard::Clock::cycles_of(256ull * c.divisor, 64'000'000));
    EXPECT_EQ(guest_errors(), c.in_table ? 0u : 1u) << "a code outside the table is the guest's error";
    poke(kIispsr, c.code);  // prescaler B alone: CODECLK only
    EXPECT_EQ(board.iis.frame_period(), vboard::Clock::cycles_of(256ull * 2, 64'000'000));
}

INSTANTIATE_TEST_SUITE_P(
    Codes, PrescalerTable,
    ::testing::Values(DividerCase{0, 2, true}, DividerCase{1, 4, true}, DividerCase{2, 6, true}, DividerCase{3, 8, true},
                      DividerCase{4, 10, true}, DividerCase{5, 12, true}, DividerCase{6, 14, true},
                      DividerCase{7, 16, true}, DividerCase{8, 1, true}, DividerCase{9, 1, false},
                      DividerCase{10, 3, true}, DividerCase{11, 3, false}, DividerCase{12, 5, true},
                      DividerCase{13, 5, false}, DividerCase{14, 7, true}, DividerCase{15, 7, false}),
    [](const ::testing::TestParamInfo<DividerCase> &info) { return "Code" + std::to_string(info.param.code); });

TEST_F(IisModel, TheFirmwaresSettingGives15625FramesASecondAndLinearReadingTwice) {
    poke(kIispsr, 0x77);
    EXPECT_EQ(board.iis.frame_period(), vboard::micros(64));
    board.iis.set_prescaler_reading(Iis::PrescalerReading::Linear);
    EXPECT_EQ(board.iis.frame_period(), vboard::micros(32)) << "code + 1: 31250 frames a second";
    board.reset();
    EXPECT_EQ(board.iis.prescaler_reading(), Iis::PrescalerReading::Linear) << "a board setting, not a register";
    EXPECT_EQ(Iis::prescaler_divisor(15, Iis::PrescalerReading::Linear), 16u);
}

// A run that starts on a board whose interface runs (a session after a
// snapshot's restore) sets the reading it already has: the frames keep their
// phase.
TEST_F(IisModel, TheReadingSetAgainLeavesTheFramesWhereTheyFall) {
    start_receiving();
    const Picos start = board.clock.now(), period = board.iis.frame_period();
    board.clock.run_until(start + period / 3);
    board.iis.set_prescaler_reading(Iis::PrescalerReading::Table);
    board.clock.run_until(start + period - 1);
    EXPECT_EQ(peek(kIisfcon) & 0xf, 0u);
    board.clock.run_until(start + period);
    EXPECT_EQ(peek(kIisfcon) & 0xf, 1u) << "the left entry, at the frame's start";
}

// As a slave the interface waits for clocks the board's codec does not
// drive: nothing moves, whichever way it transfers, until it is the master.
TEST_F(IisModel, InSlaveModeNothingDrivesTheClocksAndTheFifosStandStill) {
    board.iis.set_rx_source([] { return std::pair<int16_t, int16_t>{1, -1}; });
    poke(kIispsr, 0x77);
    poke(kIisfcon, 0x300);
    for (int i = 0; i < 8; ++i) poke(kIisfif, static_cast<uint32_t>(i));
    poke(kIismod, 0x1c9);  // slave, both ways
    poke(kIiscon, 3);
    ASSERT_EQ(guest_errors(), 1u);
    EXPECT_NE(board.log.entries().back().text.find("IISMOD[8] = 1"), std::string::npos) << board.log.entries().back().text;
    const Picos period = board.iis.frame_period();
    board.clock.run_until(board.clock.now() + 10 * period);
    EXPECT_EQ(board.iis.tx_count(), 8u);
    EXPECT_EQ(board.iis.rx_count(), 0u);
    EXPECT_EQ(board.iis.frames(), 0u);
    poke(kIismod, 0xc9);  // the master
    board.clock.run_until(board.clock.now() + 2 * period);
    EXPECT_LT(board.iis.tx_count(), 8u);
    EXPECT_GT(board.iis.rx_count(), 0u);
}

// The wait for transmit room is timed from a look at IISFCON that shows no
// room for a frame to the next look that shows room: 7 entries queued leave
// room as the first frame takes its left entry, 8 half a frame later, as it
// takes its right one.
class TransmitWait : public IisModel, public ::testing::WithParamInterface<int> {};

TEST_P(TransmitWait, RunsFromALookWithoutRoomToALookWithRoom) {
    const int queued = GetParam();
    poke(kIispsr, 0x77);
    poke(kIismod, 0x89);  // transmit
    poke(kIisfcon, 0x200);
    for (int i = 0; i < queued; ++i) poke(kIisfif, static_cast<uint32_t>(i));
    const Picos before = board.iis.tx_wait(), period = board.iis.frame_period();
    poke(kIiscon, 3);  // the first frame leaves a period from now
    const Picos start = board.clock.now();
    peek(kIisfcon);
    board.clock.run_until(start + period / 2);
    peek(kIisfcon);  // no room yet: the wait runs from the first look
    board.clock.run_until(start + period + vboard::micros(1));
    peek(kIisfcon);
    board.clock.run_until(start + period * 3 / 2 + vboard::micros(1));
    peek(kIisfcon);
    const Picos waited = queued == 8 ? period * 3 / 2 + vboard::micros(1) : queued == 7 ? period + vboard::micros(1) : 0;
    EXPECT_EQ(board.iis.tx_wait() - before, waited);
}

INSTANTIATE_TEST_SUITE_P(Queued, TransmitWait, ::testing::Values(0, 6, 7, 8));

TEST_F(IisModel, TheRightEntryArrivesHalfAFrameAfterTheLeft) {
    start_receiving();
    const Picos start = board.clock.now(), period = board.iis.frame_period();
    board.clock.run_until(start + period - 1);
    EXPECT_EQ(peek(kIisfcon) & 0xf, 0u);
    board.clock.run_until(start + period);
    EXPECT_EQ(peek(kIisfcon) & 0xf, 1u) << "the left entry, at the frame's start";
    board.clock.run_until(start + period + period / 2 - 1);
    EXPECT_EQ(peek(kIisfcon) & 0xf, 1u);
    board.clock.run_until(start + period + period / 2);
    EXPECT_EQ(peek(kIisfcon) & 0xf, 2u) << "the right entry, half a frame later";
    EXPECT_EQ(static_cast<int16_t>(peek(kIisfif)), 1);
    EXPECT_EQ(static_cast<int16_t>(peek(kIisfif)), -1);
}

TEST_F(IisModel, AFullReceiveFifoDropsWholeFrames) {
    start_receiving();
    const Picos period = board.iis.frame_period();
    board.clock.run_until(board.clock.now() + 4 * period + period / 2);
    ASSERT_EQ(board.iis.rx_count(), 8u);
    board.clock.run_until(board.clock.now() + period / 2);  // frame 5 finds no room
    EXPECT_EQ(peek(kIisfif), 1u);  // one entry read: room for one, not for a frame
    board.clock.run_until(board.clock.now() + period);      // frame 6 finds no room either
    EXPECT_EQ(board.iis.overruns(), 2u);
    EXPECT_EQ(static_cast<int16_t>(peek(kIisfif)), -1);
    board.clock.run_until(board.clock.now() + period + period / 2);  // frame 7 is taken
    for (int16_t k = 2; k <= 4; ++k) {
        EXPECT_EQ(static_cast<int16_t>(peek(kIisfif)), k);
        EXPECT_EQ(static_cast<int16_t>(peek(kIisfif)), -k);
    }
    EXPECT_EQ(static_cast<int16_t>(peek(kIisfif)), 7) << "frames 5 and 6 were dropped whole";
    EXPECT_EQ(static_cast<int16_t>(peek(kIisfif)), -7);
}

}  // namespace
