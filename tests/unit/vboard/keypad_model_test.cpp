// Keypad model: the matrix through the bus, the any-key line and EINT1, bounce.
#include "board/board.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <ostream>
#include <vector>

namespace {

using vboard::Keypad;
using vboard::millis;
using vboard::Ports;

constexpr uint32_t kPconb = Ports::kBase + 0x08, kPcong = Ports::kBase + 0x40, kExtint = Ports::kBase + 0x50;
constexpr uint32_t kIntpnd = 0x01e00004;
constexpr uint32_t kEint1 = 1u << 24;

class KeypadModel : public ::testing::Test {
protected:
    // The keypad answers only while its chip select is on, so each test starts with it selected.
    KeypadModel() { select(true); }

    // Bit 8 of PCONB is the keypad's chip select: 0x7ff turns it on and 0x6ff off, with the other
    // bits unchanged.
    void select(bool on) { board.bus.store(kPconb, 4, on ? 0x7ff : 0x7ff & ~0x100u); }
    // The offset is part of the stimulus: a low address line among A1 to A4 drives the matching
    // row, 0 to 3. 0x1c is binary 11100, so of those four only A1 is low and row 0 answers.
    uint8_t row(uint32_t offset) { return static_cast<uint8_t>(board.bus.load(Keypad::kBase + offset, 1)); }
    void keys(std::initializer_list<int> down) {
        for (int k : down) board.keypad.set_key(k, true);
    }
    bool any_key_line() const { return board.ports.level(Ports::G, 1); }
    void run(vboard::Picos t) { board.clock.run_until(board.clock.now() + t); }

    vboard::Board board;
};

struct MatrixCase {
    const char *what;
    std::vector<int> down;
    uint32_t offset;
    uint8_t expected;
};
void PrintTo(const MatrixCase &c, std::ostream *os) { *os << c.what; }

class KeypadMatrix : public KeypadModel, public ::testing::WithParamInterface<MatrixCase> {};

TEST_P(KeypadMatrix, ReadsTheDrivenRowsActiveLow) {
    const MatrixCase &c = GetParam();
    for (int k : c.down) board.keypad.set_key(k, true);
    EXPECT_EQ(row(c.offset), c.expected) << c.what;
}

// Key k sits in row k / 4 at bit 3 - k % 4, and a closed key reads 0. Key 9 is row 2, bit 2,
// giving 0xfb; keys 0 and 13 with all rows driven clear bits 3 and 2, giving 0xf3. The low five
// bits of 0x123456 are 10110, with A3 low, hence row 2.
INSTANTIATE_TEST_SUITE_P(
    Table, KeypadMatrix,
    ::testing::Values(MatrixCase{"no key, row 0", {}, 0x1c, 0xff},
                      MatrixCase{"key 0 is bit 3 of row 0", {0}, 0x1c, 0xf7},
                      MatrixCase{"key 3 is bit 0 of row 0", {3}, 0x1c, 0xfe},
                      MatrixCase{"key 5 in row 1 (scan offset)", {5}, 0x1a, 0xfb},
                      MatrixCase{"key 5 in row 1 (status offset)", {5}, 0xfb, 0xfb},
                      MatrixCase{"key 5 not in row 0", {5}, 0x1c, 0xff},
                      MatrixCase{"key 10 in row 2", {10}, 0x16, 0xfd},
                      MatrixCase{"key 15 in row 3 (status offset)", {15}, 0xef, 0xfe},
                      MatrixCase{"keys 6 and 7 together", {6, 7}, 0x1a, 0xfc},
                      MatrixCase{"rows driven together merge", {0, 13}, 0x00, 0xf3},
                      MatrixCase{"no address line low drives no row", {0, 5, 10, 15}, 0x1e, 0xff},
                      MatrixCase{"the bank decodes only A1..A4: 0x123456 drives row 2", {9}, 0x123456, 0xfb}));

TEST_F(KeypadModel, WithoutItsChipSelectTheBusFloatsAndNothingIsDriven) {
    keys({0});
    select(false);
    // A floating bus reads 0xff, the same as no key, so the counter and the log are what show that
    // the access reached the keypad unselected.
    const uint64_t before = board.keypad.reads();
    EXPECT_EQ(row(0x1c), 0xff);
    EXPECT_EQ(board.keypad.reads(), before + 1) << "the access is counted even unselected";
    EXPECT_EQ(board.log.count(vboard::Log::Kind::GuestError), 1u);
    select(true);
    EXPECT_EQ(row(0x1c), 0xf7);
}

TEST_F(KeypadModel, UndrivenUpperLinesCanBeInjected) {
    board.keypad.set_upper_lines(0x00);
    // The keys occupy bits 0 to 3 only; bits 4 to 7 come from the injected value. Key 1 then
    // clears bit 2, and 0x0f becomes 0x0b.
    EXPECT_EQ(row(0x1c), 0x0f);
    keys({1});
    EXPECT_EQ(row(0x1c), 0x0b);
}

TEST_F(KeypadModel, WritesAreIgnoredAndLogged) {
    board.bus.store(Keypad::kBase + 0x1c, 1, 0);
    EXPECT_EQ(row(0x1c), 0xff);
    EXPECT_EQ(board.log.count(vboard::Log::Kind::GuestError), 1u);
}

TEST_F(KeypadModel, AnyKeyLineIsLowWhileAnyKeyIsDown) {
    EXPECT_TRUE(any_key_line());
    // The keys are in different rows and no read drives a row: the line depends on the contacts
    // alone.
    keys({2, 9});
    EXPECT_FALSE(any_key_line());
    board.keypad.set_key(2, false);
    EXPECT_FALSE(any_key_line()) << "key 9 still holds it";
    board.keypad.set_key(9, false);
    EXPECT_TRUE(any_key_line());
}

TEST_F(KeypadModel, Eint1OnTheEdgeThatExtintSelects) {
    board.bus.store(kPcong, 4, 0xc);  // PG1: EINT1
    board.bus.store(kExtint, 4, 0x20);  // falling edge
    board.keypad.set_key(4, true);
    EXPECT_NE(board.bus.load(kIntpnd, 4) & kEint1, 0u) << "press: falling edge";
    // Clears the latch left by the press, so that the next check sees only what the release does.
    board.bus.store(0x01e00024, 4, kEint1);  // I_ISPC
    board.keypad.set_key(4, false);
    EXPECT_EQ(board.bus.load(kIntpnd, 4) & kEint1, 0u) << "release: rising edge, not selected";
    board.bus.store(kExtint, 4, 0x40);  // rising edge
    board.keypad.set_key(4, true);
    EXPECT_EQ(board.bus.load(kIntpnd, 4) & kEint1, 0u);
    board.keypad.set_key(4, false);
    EXPECT_NE(board.bus.load(kIntpnd, 4) & kEint1, 0u);
}

TEST_F(KeypadModel, BouncingContactChattersThenSettles) {
    board.keypad.set_bounce(millis(5), millis(1));
    board.keypad.set_key(7, true);
    EXPECT_TRUE(board.keypad.key_down(7));
    std::vector<bool> closed;
    for (int ms = 0; ms < 8; ++ms) {
        // Samples fall in the middle of each millisecond, away from the flips at whole
        // milliseconds: closed at 0.5, open at 1.5, closed at 2.5, open at 3.5, then closed for
        // good from 4.5.
        run(millis(1) / 2);
        closed.push_back(board.keypad.contact(7));
        EXPECT_EQ(any_key_line(), !board.keypad.contact(7)) << "PG1 follows the contact";
        run(millis(1) / 2);
    }
    EXPECT_EQ(closed, (std::vector<bool>{true, false, true, false, true, true, true, true}));
    board.keypad.set_key(7, false);
    run(millis(1) / 2);
    EXPECT_FALSE(board.keypad.contact(7));
    run(millis(1));
    EXPECT_TRUE(board.keypad.contact(7)) << "the release bounces too";
    run(millis(5));
    EXPECT_FALSE(board.keypad.contact(7));
}

// The contact, every 10 us from a press held 20 ms and its release, with the board's bounce.
std::vector<bool> contact_over_a_stroke(uint64_t seed) {
    // A fresh board for each call, so that two strokes can differ only through the seed.
    vboard::Board board;
    board.keypad.set_bounce(Keypad::typical_bounce(seed));
    std::vector<bool> seen;
    for (bool down : {true, false}) {
        board.keypad.set_key(3, down);
        for (int i = 0; i < 2000; ++i) {
            // Taken before the clock moves, so sample 0 is the instant of the press and sample
            // 2000, 20 ms later, that of the release.
            seen.push_back(board.keypad.contact(3));
            board.clock.run_until(board.clock.now() + vboard::micros(10));
        }
    }
    return seen;
}

TEST(KeypadBounce, ABoardsChatterFollowsEachChangeAtOnceSettlesWithin6MsAndIsTheSameForTheSameSeed) {
    const std::vector<bool> seen = contact_over_a_stroke(1);
    for (size_t change : {size_t{0}, size_t{2000}}) {
        const bool pressed = change == 0;
        EXPECT_EQ(seen[change], pressed) << "the first change comes with the key's";
        // 600 samples of 10 us cover the first 6 ms; those opposite to the key's state are the
        // chatter.
        const auto chatter = std::count(seen.begin() + change, seen.begin() + change + 600, !pressed);
        EXPECT_GT(chatter, 0) << "the contact chatters after " << (pressed ? "the press" : "the release");
        // Starts past sample 600, which falls exactly on 6 ms, and stops short of the next change,
        // 2000 samples on.
        EXPECT_TRUE(std::all_of(seen.begin() + change + 601, seen.begin() + change + 2000,
                                [pressed](bool c) { return c == pressed; }))
            << "settled 6 ms after the change";
    }
    EXPECT_EQ(contact_over_a_stroke(1), seen) << "the same seed, the same chatter";
    EXPECT_NE(contact_over_a_stroke(2), seen) << "another seed, another";
}

TEST_F(KeypadModel, RejectsKeysOffThePad) {
    // Keys run from 0 to 15, so these are the nearest values on either side.
    EXPECT_THROW(board.keypad.set_key(16, true), std::out_of_range);
    EXPECT_THROW(board.keypad.set_key(-1, true), std::out_of_range);
}

}  // namespace
