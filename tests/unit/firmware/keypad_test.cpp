// Keypad driver on the keypad model: scan order, status offsets, debounced
// strokes, hold times and time-outs.
#include "input_fixture.h"
#include "keypad.h"
#include "s3c44b0x.h"
#include "s3cev40.h"
#include "timers.h"

#include <array>
#include <ostream>
#include <vector>

namespace {

using vboard::millis;
using vboard::Picos;

// Brings the driver up with keypad_init, then listens on the bus. A test schedules strokes in
// virtual time, runs a blocking driver call through timed, and compares the key, the elapsed time
// or the offsets in rows_read.
class KeypadTest : public InputTest {
protected:
    KeypadTest() {
        call(keypad_init);
        // Hooked in only after keypad_init, so reads made during init are not recorded. Writes and
        // addresses outside the 0x100 bytes from KEYPAD_ADDR are skipped.
        cpu.set_access_hook([this](uint32_t addr, bool is_write, uint32_t) {
            if (!is_write && addr >= KEYPAD_ADDR && addr < KEYPAD_ADDR + 0x100) rows_read.push_back(addr - KEYPAD_ADDR);
        });
    }
    // Closes the contacts at once and schedules no release, unlike stroke.
    void hold(std::initializer_list<int> keys) {
        for (int k : keys) board.keypad.set_key(k, true);
    }
    // A stroke of `key` starting `delay` from now and lasting `hold`.
    void stroke(Picos delay, int key, Picos hold) {
        // Captured by value because the event fires after stroke has returned. Strokes queued one
        // after the other count their delays from the same instant, since queueing takes no
        // virtual time.
        at(delay, [this, key, hold] { input.press(key, hold); });
    }

    // Offsets from KEYPAD_ADDR in bus order. The list grows over the whole test unless the test
    // clears it.
    std::vector<uint32_t> rows_read;
};

// ---- scan and status ------------------------------------------------------------

struct ScanCase {
    const char *what;
    std::vector<int> down;
    uint8 scancode;
    // A row is selected by one low address bit among bits 1 to 4: 0x1c is 11100 in binary (bit 1
    // low, row 0), 0x1a is 11010 (row 1), 0x16 is 10110 (row 2) and 0x0e is 01110 (row 3).
    std::vector<uint32_t> rows;  // offsets read, in order
};
void PrintTo(const ScanCase &c, std::ostream *os) { *os << c.what; }

class KeypadScan : public KeypadTest, public ::testing::WithParamInterface<ScanCase> {};

// The scancode alone would not show whether the scan stops early; the list of reads does.
TEST_P(KeypadScan, LowestRowThenLowestColumnAndNoRowAfterIt) {
    const ScanCase &c = GetParam();
    for (int k : c.down) board.keypad.set_key(k, true);
    uint8 got = 0;
    call([&] { got = keypad_scan(); });
    EXPECT_EQ(got, c.scancode) << c.what;
    EXPECT_EQ(rows_read, c.rows) << c.what;
}

// Key k sits in row k / 4 and column k % 4, so 5 is row 1, column 1 and 9 is row 2, column 1. Key
// 15 costs the same four reads as no key at all, and only the result tells them apart.
INSTANTIATE_TEST_SUITE_P(
    Table, KeypadScan,
    ::testing::Values(ScanCase{"no key: four rows, failure", {}, KEYPAD_FAILURE, {0x1c, 0x1a, 0x16, 0x0e}},
                      ScanCase{"5 and 9: row 1 before row 2", {5, 9}, 5, {0x1c, 0x1a}},
                      ScanCase{"6 and 7: column 2 before column 3", {6, 7}, 6, {0x1c, 0x1a}},
                      ScanCase{"0 and 15", {0, 15}, 0, {0x1c}},
                      ScanCase{"12 and 3", {12, 3}, 3, {0x1c}},
                      ScanCase{"15 alone", {15}, 15, {0x1c, 0x1a, 0x16, 0x0e}},
                      ScanCase{"10 alone", {10}, 10, {0x1c, 0x1a, 0x16}}));

// Keys in an order that reads a different row each time (the native CPU takes
// three equal reads in a row for a poll loop).
constexpr std::array<uint8, 16> kAcrossRows = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};

// Files each answer under its key number, not its place in the read order: the third read is for
// key 8 and lands in status[8].
std::array<uint8, 16> all_status() {
    std::array<uint8, 16> status{};
    for (uint8 k : kAcrossRows) status[k] = keypad_status(k);
    return status;
}

// A row byte of 0x0f, its upper lines low: no key in it (only the low four bits count).
TEST_F(KeypadTest, UpperBitsOfARowAreIgnored) {
    board.keypad.set_upper_lines(0x00);
    std::array<uint8, 16> status{};
    uint8 scan = 0;
    call([&] {
        scan = keypad_scan();
        status = all_status();
    });
    EXPECT_EQ(scan, KEYPAD_FAILURE);
    for (uint8 s : status) EXPECT_EQ(s, KEY_UP);
    // With the upper lines still low, a real key must come through: 13 is row 3, column 1.
    hold({13});
    call([&] { scan = keypad_scan(); });
    EXPECT_EQ(scan, 13);
}

TEST_F(KeypadTest, StatusReadsOnlyTheKeysRowAtItsStatusOffset) {
    // Status clears the same address bit as the scan but leaves the other bits high: 0xfd has bit
    // 1 low for row 0, 0xef has bit 4 low for row 3.
    constexpr std::array<uint32_t, 4> kStatusRow = {0xfd, 0xfb, 0xf7, 0xef};
    for (int key = 0; key < 16; ++key) {
        board.keypad.set_key(key, true);
        std::array<uint8, 16> status{};
        // Without this, the 16 reads of the previous key would still be in the list and the size
        // check would fail.
        rows_read.clear();
        call([&] { status = all_status(); });
        // An ASSERT, since the loop below indexes rows_read up to 15.
        ASSERT_EQ(rows_read.size(), 16u) << "one read a key";
        for (size_t i = 0; i < 16; ++i) {
            const uint8 k = kAcrossRows[i];
            EXPECT_EQ(status[k], k == key ? KEY_DOWN : KEY_UP) << "key " << key << " down, status of " << int{k};
            EXPECT_EQ(rows_read[i], kStatusRow[k / 4u]) << "status of " << int{k};
        }
        // Released before the next round, so that exactly one key is down each time.
        board.keypad.set_key(key, false);
    }
}

TEST_F(KeypadTest, StatusOfNoKeyMakesNoBusRead) {
    // Keys 0 and 15 are the ones a wrapped number would hit: 16 & 15 is 0 and 0xff & 15 is 15. If
    // the driver only masked its argument, both calls would report a key down.
    hold({0, 15});
    const uint64_t reads = board.keypad.reads();
    uint8 s16 = 9, sff = 9;
    call([&] {
        s16 = keypad_status(16);
        sff = keypad_status(0xff);
    });
    EXPECT_EQ(s16, KEY_UP);
    EXPECT_EQ(sff, KEY_UP);
    EXPECT_EQ(board.keypad.reads(), reads);
}

// ---- strokes --------------------------------------------------------------------

TEST_F(KeypadTest, GetcharIdentifiesTheKeyDespiteBounceAndReturnsAfterTheReleaseDelay) {
    board.keypad.set_bounce(millis(8), millis(1));
    stroke(millis(50), 9, millis(200));
    uint8 key = 0;
    // From the call: 50 ms to the press, 200 ms held and 100 ms after the release make 350 ms.
    const Picos t = timed([&] { key = keypad_getchar(); });
    EXPECT_EQ(key, 9);
    // Press and release are each seen at the contact's first change (50 and
    // 250 ms); the fixed delays ride out the chatter that follows.
    EXPECT_NEAR(static_cast<double>(t), static_cast<double>(millis(350)), static_cast<double>(millis(1)));
}

struct ShortPress {
    const char *what;
    // A plain function pointer; the captureless lambdas in the table give three readers with
    // different parameters one signature.
    uint8 (*read)();
};
void PrintTo(const ShortPress &c, std::ostream *os) { *os << c.what; }

class KeypadShortPress : public KeypadTest, public ::testing::WithParamInterface<ShortPress> {};

// The contact closes at 10 ms and opens at 30 ms, ahead of the scan that follows 30 ms after the
// press was seen.
TEST_P(KeypadShortPress, EndedBeforeTheDebounceDelayIsAFailure) {
    stroke(millis(10), 4, millis(20));
    uint8 key = 0;
    const Picos t = timed([&] { key = GetParam().read(); });
    EXPECT_EQ(key, KEYPAD_FAILURE) << GetParam().what;
    // Seen at 10 ms, scanned at 40 ms with the key up: the release wait ends at once, 100 ms follow.
    EXPECT_NEAR(static_cast<double>(t), static_cast<double>(millis(140)), static_cast<double>(millis(1)));
}

// The 1000 ms limit of the last case lies far beyond the 140 ms the call takes, so its failure
// cannot be a time-out.
INSTANTIATE_TEST_SUITE_P(
    Reads, KeypadShortPress,
    ::testing::Values(ShortPress{"getchar", [] { return keypad_getchar(); }},
                      ShortPress{"getchartime",
                                 [] {
                                     uint16 ms = 0;
                                     return keypad_getchartime(&ms);
                                 }},
                      ShortPress{"timeout_getchar", [] { return keypad_timeout_getchar(1000); }}));

struct HoldCase {
    Picos hold;
    // Both bounds are inclusive. They leave 1 ms for rounding, except in the saturated case, which
    // must give exactly 6553.
    uint16 ms_low, ms_high;
};
void PrintTo(const HoldCase &c, std::ostream *os) { *os << "held " << c.hold / millis(1) << " ms"; }

class KeypadHold : public KeypadTest, public ::testing::WithParamInterface<HoldCase> {};

// A uint16 could hold 10000, so the cap does not come from the result type. The call itself still
// waits for the real release: a 10000 ms hold returns at 20 + 10000 + 100 = 10120 ms.
TEST_P(KeypadHold, GetchartimeMeasuresFromPressToReleaseSaturatingAt6553) {
    const HoldCase &c = GetParam();
    stroke(millis(20), 0xa, c.hold);
    uint8 key = 0;
    uint16 ms = 0;
    const Picos t = timed([&] { key = keypad_getchartime(&ms); });
    EXPECT_EQ(key, 0xa);
    EXPECT_GE(ms, c.ms_low);
    EXPECT_LE(ms, c.ms_high);
    EXPECT_NEAR(static_cast<double>(t), static_cast<double>(millis(20) + c.hold + millis(100)),
                static_cast<double>(millis(1)))
        << "returns 100 ms after the release";
}

INSTANTIATE_TEST_SUITE_P(Holds, KeypadHold,
                         ::testing::Values(HoldCase{millis(1500), 1499, 1500}, HoldCase{millis(1999), 1998, 1999},
                                           HoldCase{millis(6553), 6552, 6553}, HoldCase{millis(10000), 6553, 6553}));

TEST_F(KeypadTest, TimeoutWithNoKeyComesAfterTheLimit) {
    uint8 key = 0;
    const Picos t = timed([&] { key = keypad_timeout_getchar(500); });
    EXPECT_EQ(key, KEYPAD_TIMEOUT);
    EXPECT_NEAR(static_cast<double>(t), static_cast<double>(millis(500)), static_cast<double>(millis(1)));
}

// The key goes down at 100 ms and would come up at 700 ms. The call gives up at 500 ms with the
// key still down, and no release delay is added.
TEST_F(KeypadTest, TimeoutCoversTheReleaseToo) {
    stroke(millis(100), 2, millis(600));
    uint8 key = 0;
    const Picos t = timed([&] { key = keypad_timeout_getchar(500); });
    EXPECT_EQ(key, KEYPAD_TIMEOUT) << "pressed in time, held past the limit";
    EXPECT_NEAR(static_cast<double>(t), static_cast<double>(millis(500)), static_cast<double>(millis(1)));
}

// 100 ms to the press, 200 ms held and 100 ms after the release give 400 ms, inside the limit.
TEST_F(KeypadTest, TimeoutStrokeInTime) {
    stroke(millis(100), 2, millis(200));
    uint8 key = 0;
    const Picos t = timed([&] { key = keypad_timeout_getchar(500); });
    EXPECT_EQ(key, 2);
    EXPECT_NEAR(static_cast<double>(t), static_cast<double>(millis(400)), static_cast<double>(millis(1)));
}

// A limit of 0 ms has run out before anything can happen: no timer is started.
TEST_F(KeypadTest, TimeoutOfZeroIsAtOnce) {
    // A key is already down, so a driver that scanned before looking at the limit would find 3.
    hold({3});
    // Starting a timer takes a write to TCON, so an unchanged history shows that none was started.
    const size_t tcon_writes = board.timers.tcon_history().size();
    uint8 key = 0;
    const Picos t = timed([&] { key = keypad_timeout_getchar(0); });
    EXPECT_EQ(key, KEYPAD_TIMEOUT);
    EXPECT_LT(t, vboard::micros(10));
    EXPECT_EQ(board.timers.tcon_history().size(), tcon_writes);
}

// Above 6553 ms the 0.1 ms count would wrap (6554 gives 4 counts): the limit is cut to 6553 ms instead.
class KeypadLongLimit : public KeypadTest, public ::testing::WithParamInterface<uint16> {};

// The first call finds no key and measures the cut limit. The second stroke is timed from the end
// of that call and is over at 6000 + 300 + 100 = 6400 ms. A wrapped limit of 10000 would be 100000
// - 65536 = 34464 counts, about 3446 ms, and would miss it.
TEST_P(KeypadLongLimit, IsCutTo6553Ms) {
    uint8 key = 0;
    Picos t = timed([&] { key = keypad_timeout_getchar(GetParam()); });
    EXPECT_EQ(key, KEYPAD_TIMEOUT);
    EXPECT_NEAR(static_cast<double>(t), static_cast<double>(millis(6553)), static_cast<double>(millis(1)));
    stroke(millis(6000), 8, millis(300));
    t = timed([&] { key = keypad_timeout_getchar(GetParam()); });
    EXPECT_EQ(key, 8) << "a stroke well past 0.4 ms but within 6.553 s";
}

INSTANTIATE_TEST_SUITE_P(Limits, KeypadLongLimit, ::testing::Values(uint16{6554}, uint16{10000}, uint16{65535}));

// Key 2 is done at 10 + 100 + 100 = 210 ms, before key 3 goes down at 300 ms. Key 3 then ends the
// wait at 300 + 100 + 100 = 500 ms.
TEST_F(KeypadTest, WaitKeyupConsumesOtherKeys) {
    stroke(millis(10), 2, millis(100));
    stroke(millis(300), 3, millis(100));
    const Picos t = timed([] { keypad_wait_keyup(3); });
    EXPECT_NEAR(static_cast<double>(t), static_cast<double>(millis(500)), static_cast<double>(millis(1)));
}

// Key 4 must not end the wait. Key 5 goes down at 300 ms and is accepted after the 30 ms debounce;
// it stays down until 800 ms.
TEST_F(KeypadTest, WaitKeydownReturnsWithTheKeyStillDown) {
    stroke(millis(10), 4, millis(100));
    stroke(millis(300), 5, millis(500));
    const Picos t = timed([] { keypad_wait_keydown(5); });
    EXPECT_NEAR(static_cast<double>(t), static_cast<double>(millis(330)), static_cast<double>(millis(1)));
    EXPECT_TRUE(board.keypad.key_down(5));
}

// The same stroke separates the two waits: for the release, 50 + 100 + 100 = 250 ms; for the
// press, 50 + 30 = 80 ms, while the key is still down.
TEST_F(KeypadTest, WaitAnyKeyupWaitsForAWholeStroke) {
    stroke(millis(50), 11, millis(100));
    Picos t = timed([] { keypad_wait_any_keyup(); });
    EXPECT_NEAR(static_cast<double>(t), static_cast<double>(millis(250)), static_cast<double>(millis(1)));
    stroke(millis(50), 11, millis(100));
    t = timed([] { keypad_wait_any_keydown(); });
    EXPECT_NEAR(static_cast<double>(t), static_cast<double>(millis(80)), static_cast<double>(millis(1)));
}

// ---- set-up and interrupt --------------------------------------------------------

TEST_F(KeypadTest, InitSetsTheChipSelectTheAnyKeyLineAndItsTrigger) {
    EXPECT_NE(peek(PCONB.address) & 0x100, 0u);
    EXPECT_EQ(peek(PCONG.address) & 0xc, 0xcu);
    EXPECT_EQ(peek(PUPG.address) & 0x2, 0u);
    EXPECT_EQ(peek(EXTINT.address) & 0xf0, 0x20u);
    EXPECT_NE(peek(CLKCON.address) & (1u << 10), 0u) << "GPIO clock";
}

// Global because the handler is a bare function without arguments; the test zeroes it before use.
int keypad_irqs = 0;
// The acknowledge is needed: without it the request would stay pending and one press would be
// counted again and again.
void count_keypad_irq() {
    ++keypad_irqs;
    I_ISPC = BIT_KEYPAD;
}

TEST_F(KeypadTest, OpenTakesThePressInterruptAndCloseGivesItBack) {
    // 0x88 / 4 is 34 vector words, saved before keypad_open so that the table can be compared
    // after keypad_close.
    constexpr uint32_t kTable = 0x0c7fff00, kWords = 0x88 / 4;
    std::vector<uint32_t> before;
    for (uint32_t i = 0; i < kWords; ++i) before.push_back(peek(kTable + 4 * i));
    keypad_irqs = 0;
    call([] { keypad_open(count_keypad_irq); });
    // A set INTMSK bit masks its source, so the keypad bit and the global bit must both be clear
    // for the press to get through.
    EXPECT_EQ(peek(INTMSK.address) & (BIT_GLOBAL | BIT_KEYPAD), 0u);
    stroke(millis(1), 6, millis(50));
    // Keeps the firmware running in virtual time past the whole stroke, which ends at 51 ms, so
    // that the interrupt can be taken.
    call([] { sw_delay_ms(100); });
    EXPECT_EQ(keypad_irqs, 1) << "one falling edge of the any-key line";
    call(keypad_close);
    EXPECT_NE(peek(INTMSK.address) & BIT_KEYPAD, 0u);
    for (uint32_t i = 0; i < kWords; ++i) {
        EXPECT_EQ(peek(kTable + 4 * i), before[i]) << "vector word " << i << ": only the keypad's changed and came back";
    }
    EXPECT_EQ(peek(kTable + 0x80), static_cast<uint32_t>(ISR_ADDR(isr_KEYPAD_dummy)));
}

}  // namespace
