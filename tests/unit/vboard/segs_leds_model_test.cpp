// The seven-segment latch behind its chip select and the two LEDs on port B,
// driven through the bus.
#include "board/board.h"

#include <gtest/gtest.h>

#include <array>

namespace {

using vboard::Leds;
using vboard::Picos;
using vboard::SegsLatch;

// Sets pin functions through PCONB, writes the latch or PDATB over the bus, and compares what the
// segment and LED models then report. The decoding test calls a static function and needs no
// board; the others get a fresh board from the fixture. Both outputs are low-active: a cleared bit
// lights a segment or an LED. Running the clock to a chosen time before a write gives the history
// entries exact times to compare.
constexpr uint32_t kSegs = 0x02140000;
constexpr uint32_t kPconb = 0x01d20008, kPdatb = 0x01d2000c;

class BoardOutputs : public ::testing::Test {
protected:
    void poke(uint32_t addr, uint32_t v) { board.bus.store(addr, 4, v); }
    void poke8(uint32_t addr, uint8_t v) { board.bus.store(addr, 1, v); }
    size_t guest_errors() const { return board.log.count(vboard::Log::Kind::GuestError); }
    vboard::Board board;
};

// The board's patterns of the sixteen digits, as the display driver writes them.
constexpr std::array<uint8_t, 16> kDigitPatterns = {0x12, 0x9F, 0x31, 0x15, 0x9C, 0x54, 0x50, 0x1F,
                                                    0x10, 0x14, 0x18, 0xD0, 0x72, 0x91, 0x70, 0x78};

TEST(SegsDecode, ReadsEachDigitFromItsSegments) {
    const char *digits = "0123456789ABCDEF";
    for (size_t d = 0; d < kDigitPatterns.size(); ++d) {
        EXPECT_EQ(SegsLatch::decode(kDigitPatterns[d]), digits[d]) << "pattern " << int(kDigitPatterns[d]);
        // Clearing bit 4 lights the point and must not change the digit: 0x12 and 0x02 both read
        // as '0'.
        EXPECT_EQ(SegsLatch::decode(kDigitPatterns[d] & 0xef), digits[d]) << "with the point lit";
    }
    EXPECT_EQ(SegsLatch::decode(0xff), SegsLatch::kDark);
    EXPECT_EQ(SegsLatch::decode(0xef), SegsLatch::kDark) << "the point alone is no digit";
    EXPECT_EQ(SegsLatch::decode(0x7f), SegsLatch::kNoDigit) << "segment a alone";
}

// The chip select exists only while PB6 has its bus function. A write without it is logged as a
// guest error and leaves neither a value nor a history entry.
TEST_F(BoardOutputs, LatchAnswersOnlyWhilePb6SelectsIt) {
    poke(kPconb, 0x7ff & ~0x40u);  // PB6 a plain output
    poke8(kSegs, 0x10);
    EXPECT_EQ(board.segs.value(), 0xff);
    EXPECT_EQ(guest_errors(), 1u);
    EXPECT_TRUE(board.segs.history().empty());

    poke(kPconb, 0x7ff);  // PB6 nGCS1
    board.clock.run_until(1000);
    poke8(kSegs, 0x10);
    EXPECT_EQ(board.segs.digit(), '8');
    EXPECT_EQ(board.bus.load(kSegs, 1), 0xffu) << "write-only: the bus floats";
    // The load adds the second error; the selected write before it added none.
    EXPECT_EQ(guest_errors(), 2u);
    ASSERT_EQ(board.segs.history().size(), 1u);
    EXPECT_EQ(board.segs.history()[0].time, Picos{1000});
    EXPECT_EQ(board.segs.history()[0].value, 0x10);
}

struct LedCase {
    const char *what;
    uint32_t pconb, pdatb;
    bool left, right;
};

class LedPins : public BoardOutputs, public ::testing::WithParamInterface<LedCase> {};

TEST_P(LedPins, LitWhileThePinIsAnOutputDrivenLow) {
    const LedCase &c = GetParam();
    poke(kPdatb, c.pdatb);
    poke(kPconb, c.pconb);
    EXPECT_EQ(board.leds.lit(Leds::Led::Left), c.left) << c.what;
    EXPECT_EQ(board.leds.lit(Leds::Led::Right), c.right) << c.what;
}

// With 0x14f bits 9 and 10 of PCONB are clear, which makes both LED pins outputs. PDATB bit 9 is
// the left LED and bit 10 the right, so 0x400 holds the right one high and leaves the left lit.
INSTANTIATE_TEST_SUITE_P(Table, LedPins,
                         ::testing::Values(LedCase{"pins in their bus function", 0x7ff, 0, false, false},
                                           LedCase{"outputs low", 0x14f, 0, true, true},
                                           LedCase{"outputs high", 0x14f, 0x600, false, false},
                                           LedCase{"left low only", 0x14f, 0x400, true, false},
                                           LedCase{"right low only", 0x14f, 0x200, false, true}));

TEST_F(BoardOutputs, LedHistoryKeepsChangesOnlyAndTheResetDarkensThem) {
    poke(kPconb, 0x14f);  // outputs, latch 0 from reset: both lit
    board.clock.run_until(10);
    poke(kPdatb, 0x000);  // no change
    poke(kPdatb, 0x200);  // left dark
    board.clock.run_until(20);
    // The reset adds an entry of its own at time 20 and keeps the earlier ones.
    board.reset();
    const auto &h = board.leds.history();
    ASSERT_EQ(h.size(), 3u);
    EXPECT_TRUE(h[0].left && h[0].right);
    EXPECT_EQ(h[1].time, Picos{10});
    EXPECT_TRUE(!h[1].left && h[1].right);
    EXPECT_EQ(h[2].time, Picos{20});
    EXPECT_TRUE(!h[2].left && !h[2].right);
}

}  // namespace
