// The LED and seven-segment drivers, seen through the board's LEDs and latch.
#include "board_fixture.h"
#include "leds.h"
#include "s3c44b0x.h"
#include "segs.h"

#include <functional>

namespace {

using vboard::Leds;

class LedsTest : public BoardTest {
protected:
    // The LED pins are bits 9 and 10 and light their LED when low. Starting with them low means
    // that leds_init has to raise them to make the LEDs dark, and the other bits of 0x1cf show
    // whether it disturbs anything else.
    LedsTest() {
        poke(PCONB.address, 0x7ff);  // every pin in its bus function, as after reset
        poke(PDATB.address, 0x1cf);  // LED pins low, some other bits set
    }
    // The start value 9 is outside the 0 to 3 that these tests expect, so a status that was never
    // stored cannot pass.
    uint8 status(uint8 led) {
        uint8 s = 9;
        call([&] { s = led_status(led); });
        return s;
    }
    // This asks the board model about the LED itself, which keeps it independent of what the
    // driver reports through led_status.
    bool lit(Leds::Led led) const { return board.leds.lit(led); }
};

// From the start values, 0x7ff without bits 9 and 10 is 0x1ff, and 0x1cf with them is 0x7cf.
TEST_F(LedsTest, InitMakesTheLedPinsOutputsAndDarkensThem) {
    call([] { leds_init(); });
    EXPECT_EQ(peek(PCONB.address), 0x1ffu) << "only bits 9 and 10 cleared";
    EXPECT_EQ(peek(PDATB.address), 0x7cfu) << "only bits 9 and 10 set";
    EXPECT_FALSE(lit(Leds::Led::Left));
    EXPECT_FALSE(lit(Leds::Led::Right));
    EXPECT_EQ(status(LEFT_LED), 0);
    EXPECT_EQ(status(RIGHT_LED), 0);
}

// Both LED pins are low at this point, yet the status has to be 0, so it cannot be derived from
// the pin level alone.
TEST_F(LedsTest, StatusBeforeInitIsOff) {
    EXPECT_EQ(status(LEFT_LED), 0);
    EXPECT_EQ(status(RIGHT_LED), 0);
    EXPECT_EQ(status(LEFT_LED | RIGHT_LED), 0);
}

struct LedCase {
    const char *what;
    std::function<void()> op;
    uint32_t pdatb;  // after leds_init (0x7cf) and op
    bool left, right;
    // Asked for one LED, the status is 0 or 1. Asked for both, it is a mask with 1 for the left
    // and 2 for the right, so the right LED gives 1 alone but 2 in both_status.
    uint8 left_status, right_status, both_status;
};

void PrintTo(const LedCase &c, std::ostream *os) { *os << c.what; }

class LedOperation : public LedsTest, public ::testing::WithParamInterface<LedCase> {};

// leds_init runs in the same call just before the operation, so each case starts from PDATB 0x7cf
// with both LEDs dark.
TEST_P(LedOperation, ChangesItsPinsAndState) {
    const LedCase &c = GetParam();
    call([&] {
        leds_init();
        c.op();
    });
    EXPECT_EQ(peek(PDATB.address), c.pdatb) << c.what;
    EXPECT_EQ(lit(Leds::Led::Left), c.left) << c.what;
    EXPECT_EQ(lit(Leds::Led::Right), c.right) << c.what;
    EXPECT_EQ(status(LEFT_LED), c.left_status) << c.what;
    EXPECT_EQ(status(RIGHT_LED), c.right_status) << c.what;
    EXPECT_EQ(status(LEFT_LED | RIGHT_LED), c.both_status) << c.what;
}

// Lighting clears a bit: 0x7cf without bit 10 is 0x3cf for the right LED, and without bit 9 it is
// 0x5cf for the left one. Toggling both from right on flips the two bits of 0x3cf, which gives
// 0x5cf, so the LEDs swap.
INSTANTIATE_TEST_SUITE_P(
    Table, LedOperation,
    ::testing::Values(LedCase{"right on", [] { led_on(RIGHT_LED); }, 0x3cf, false, true, 0, 1, 2},
                      LedCase{"left on", [] { led_on(LEFT_LED); }, 0x5cf, true, false, 1, 0, 1},
                      LedCase{"both on", [] { led_on(LEFT_LED | RIGHT_LED); }, 0x1cf, true, true, 1, 1, 3},
                      LedCase{"both on, right off",
                              [] {
                                  led_on(LEFT_LED | RIGHT_LED);
                                  led_off(RIGHT_LED);
                              },
                              0x5cf, true, false, 1, 0, 1},
                      LedCase{"left toggled once", [] { led_toggle(LEFT_LED); }, 0x5cf, true, false, 1, 0, 1},
                      LedCase{"left toggled twice",
                              [] {
                                  led_toggle(LEFT_LED);
                                  led_toggle(LEFT_LED);
                              },
                              0x7cf, false, false, 0, 0, 0},
                      LedCase{"both toggled from right on",
                              [] {
                                  led_on(RIGHT_LED);
                                  led_toggle(LEFT_LED | RIGHT_LED);
                              },
                              0x5cf, true, false, 1, 0, 1}));

class SegsTest : public BoardTest {
protected:
    uint8 status() {
        uint8 s = 9;
        call([&] { s = segs_status(); });
        return s;
    }
};

TEST_F(SegsTest, StatusBeforeAnyCallIsZero) { EXPECT_EQ(status(), 0); }

TEST_F(SegsTest, InitSelectsTheLatchAndDarkensIt) {
    // With PB6 as a plain output the latch does not see bus writes. segs_init therefore has to
    // switch the pin before it writes the dark pattern, and the single entry in the latch history
    // proves that order.
    poke(PCONB.address, 0x0bf);  // PB6 a plain output: the latch unreachable
    call([] { segs_init(); });
    EXPECT_EQ(peek(PCONB.address), 0x0ffu) << "only PB6 to its bus function";
    EXPECT_EQ(board.segs.value(), 0xff);
    ASSERT_EQ(board.segs.history().size(), 1u) << "the latch took the write";
    EXPECT_EQ(status(), SEGS_OFF);
}

// The latch patterns of the board's digits, segment a to g from bit 7 down, lit when 0.
constexpr uint8_t kPatterns[16] = {0x12, 0x9F, 0x31, 0x15, 0x9C, 0x54, 0x50, 0x1F,
                                   0x10, 0x14, 0x18, 0xD0, 0x72, 0x91, 0x70, 0x78};

TEST_F(SegsTest, EveryDigitShowsItsPattern) {
    const char *digits = "0123456789ABCDEF";
    call([] { segs_init(); });
    // Each digit is checked in three ways: the raw byte in the latch, the character the board
    // model decodes from it, and the status the driver keeps. Pattern 0x9F, for instance, has just
    // bits 6 and 5 at 0, which are the two segments of a 1.
    for (uint8 n = 0; n < 16; ++n) {
        call([n] { segs_putchar(n); });
        EXPECT_EQ(board.segs.value(), kPatterns[n]) << "digit " << int(n);
        EXPECT_EQ(board.segs.digit(), digits[n]) << "digit " << int(n);
        EXPECT_FALSE(board.segs.point_lit());
        EXPECT_EQ(status(), n);
    }
}

// 26 is 0x1a, and its low four bits are 10, so the latch shows "A". The status is 10 as well, not
// 26: the driver remembers the masked value.
TEST_F(SegsTest, OnlyTheLowFourBitsCount) {
    call([] {
        segs_init();
        segs_putchar(26);
    });
    EXPECT_EQ(board.segs.value(), 0x18);
    EXPECT_EQ(board.segs.digit(), 'A');
    EXPECT_EQ(status(), 10);
}

// segs_off has to replace the remembered digit too, otherwise the status would still be 15 while
// the display is dark.
TEST_F(SegsTest, OffAfterADigitDarkensTheLatch) {
    call([] {
        segs_init();
        segs_putchar(15);
        segs_off();
    });
    EXPECT_EQ(board.segs.value(), 0xff);
    EXPECT_EQ(board.segs.digit(), vboard::SegsLatch::kDark);
    EXPECT_EQ(status(), SEGS_OFF);
}

}  // namespace
