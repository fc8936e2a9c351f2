// The serial console on the UART0 model: set-up, the bit rate it gives, the
// number and string conversions, and the line readers.
#include "board_fixture.h"
#include "system.h"
#include "uart.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using vboard::Picos;

constexpr uint32_t kPllcon = 0x01d80000, kClkcon = 0x01d80004;
constexpr uint32_t kPcone = 0x01d20028, kPupe = 0x01d20030;
constexpr uint32_t kUlcon = 0x01d00000, kUcon = 0x01d00004, kUfcon = 0x01d00008, kUmcon = 0x01d0000c,
                   kUbrdiv = 0x01d00028;
// 8N1 at UBRDIV 33 and 64 MHz: 16 x 34 x 10 cycles.
constexpr Picos kCharTime = 16 * 34 * 10 * 15625ULL;

// A console ready for use at 64 MHz. Tests that check uart0_init itself derive from BoardTest
// instead, so that they can choose the register contents or the clock it starts from.
class Console : public BoardTest {
protected:
    Console() {
        poke(kPllcon, 0x38021);  // 64 MHz, as the start-up leaves it
        poke(0x01d30000, 0);     // watchdog off
        // uart0_init works out the divisor from this variable, not from the PLL register, so both
        // must say 64 MHz before the call or the bit rate would be wrong.
        mclk = 64000000;
        call(uart0_init);
    }
    // Lets the transmitter empty its FIFO.
    void drain() { board.clock.run_until(board.clock.now() + 20 * kCharTime); }
    std::string sent(void (*fn)()) {
        // Drops whatever was sent earlier, so the string returned holds the bytes of this call
        // alone.
        board.uart.clear_output();
        call(fn);
        // The call returns once its last byte is in the FIFO, not when it has left. Twenty
        // character times cover sixteen queued bytes and the one being shifted out.
        drain();
        return board.uart.output();
    }
};

TEST_F(BoardTest, InitPowersTheUartAndSetsItsPinsAndLine) {
    poke(kClkcon, 0);
    // The port registers start with bits set outside the UART's fields, to show that the set-up
    // changes its own pins and keeps the rest. Here bits 2 to 5 go from 1111 to 1010, giving
    // 0x3ffeb, and in PUPE bit 8 survives while bits 1 and 2 are added.
    poke(kPcone, 0x3ffff);
    poke(kPupe, 0x100);
    call(uart0_init);
    EXPECT_EQ(peek(kClkcon), 0x580u) << "UART0 with its GPIO and BDMA companions";
    EXPECT_EQ(peek(kPcone), (0x3ffffu & ~0x3cu) | 0x28u);
    EXPECT_EQ(peek(kPupe), 0x106u);
    EXPECT_EQ(peek(kUfcon), 0x1u);
    EXPECT_EQ(peek(kUmcon), 0x0u);
    EXPECT_EQ(peek(kUlcon), 0x3u);
    EXPECT_EQ(peek(kUcon), 0x5u);
}

// mclk / (16 x 115200) truncated, kept to 16 bits, minus 1 (again 16 bits).
struct DivisorCase {
    uint32 mclk;
    uint32_t ubrdiv;
};

class ConsoleDivisor : public BoardTest, public ::testing::WithParamInterface<DivisorCase> {};

TEST_P(ConsoleDivisor, TruncatesTheQuotient) {
    // The clock variable must be set before the call, which reads it once to fill UBRDIV.
    mclk = GetParam().mclk;
    call(uart0_init);
    EXPECT_EQ(peek(kUbrdiv), GetParam().ubrdiv) << "mclk " << GetParam().mclk;
}

// The product 16 x 115200 is 1843200. 64 MHz gives 34.7, cut to 34, minus 1 is 33. 66 MHz gives
// 35.8 and so 34, where rounding would give 35. 1 MHz is below one whole step: the quotient is 0,
// and subtracting 1 wraps to 0xffff.
INSTANTIATE_TEST_SUITE_P(Clocks, ConsoleDivisor,
                         ::testing::Values(DivisorCase{64000000, 33}, DivisorCase{8000000, 3},
                                           DivisorCase{66000000, 34}, DivisorCase{1000000, 0xffff}));

TEST_F(Console, BytesLeaveAtTheRateOfTheDivisor) {
    std::vector<Picos> times;
    board.uart.set_tx_sink([&](uint8_t) { times.push_back(board.clock.now()); });
    const Picos t0 = board.clock.now();
    call([] { uart0_puts("0123456789012345678901234567890123456789"); });
    drain();
    ASSERT_EQ(times.size(), 40u);
    // 64 MHz / (16 x 34) = 117647 bit/s: ten bits take 85 us.
    EXPECT_GT(times[0], t0 + vboard::micros(85));
    // A byte is reported once its ten bits are out, so the first comes after 85 us plus the short
    // time the code needs to reach its first write.
    EXPECT_LT(times[0], t0 + vboard::micros(86));
    // The gaps are exact, which shows that the FIFO never runs empty between the bytes although
    // the string is longer than the FIFO.
    EXPECT_EQ(times[39] - times[0], 39 * vboard::micros(85));
}

struct OutputCase {
    const char *what;
    // A plain function pointer, so the lambdas in the table can't capture and carry their
    // arguments as constants.
    void (*send)();
    std::string expected;
};

class ConsoleOutput : public Console, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(ConsoleOutput, SendsExactlyTheseBytes) {
    EXPECT_EQ(sent(GetParam().send), GetParam().expected) << GetParam().what;
}

// The most negative number is the hard case: its magnitude, 2147483648, doesn't fit an int32, so
// negating it first would overflow. The line feed case shows that no carriage return is added.
INSTANTIATE_TEST_SUITE_P(
    Conversions, ConsoleOutput,
    ::testing::Values(OutputCase{"line feed unchanged", [] { uart0_puts("a\nb"); }, std::string("a\nb")},
                      OutputCase{"empty string", [] { uart0_puts(""); }, ""},
                      OutputCase{"byte 0xff", [] { uart0_putchar('\xff'); }, "\xff"},
                      OutputCase{"zero", [] { uart0_putint(0); }, "0"},
                      OutputCase{"negative", [] { uart0_putint(-7); }, "-7"},
                      OutputCase{"most negative", [] { uart0_putint(-2147483647 - 1); }, "-2147483648"},
                      OutputCase{"most positive", [] { uart0_putint(2147483647); }, "2147483647"},
                      OutputCase{"trailing zeros", [] { uart0_putint(1000); }, "1000"},
                      OutputCase{"hex zero", [] { uart0_puthex(0); }, "0"},
                      OutputCase{"hex lower case", [] { uart0_puthex(255); }, "ff"},
                      OutputCase{"hex no leading zeros", [] { uart0_puthex(0x10); }, "10"},
                      OutputCase{"hex all digits", [] { uart0_puthex(0xdeadbeef); }, "deadbeef"},
                      OutputCase{"hex largest", [] { uart0_puthex(0xffffffffu); }, "ffffffff"}));

struct NumberCase {
    const char *input;
    int32 getint;
    uint32 gethex;
};

class ConsoleNumbers : public Console, public ::testing::WithParamInterface<NumberCase> {};

TEST_P(ConsoleNumbers, EveryByteCountsAsItsCodeMinusTheDigitZero) {
    const NumberCase &c = GetParam();
    int32 i = 0;
    uint32 h = 0;
    // The line is queued twice because each reader consumes one whole line, up to and including
    // its line feed.
    board.uart.inject(c.input);
    board.uart.inject(c.input);
    call([&] {
        i = uart0_getint();
        h = uart0_gethex();
    });
    EXPECT_EQ(i, c.getint) << "getint of " << ::testing::PrintToString(c.input);
    EXPECT_EQ(h, c.gethex) << "gethex of " << ::testing::PrintToString(c.input);
}

// Nothing is rejected. In "42\r" the carriage return counts as 13 - 48 = -35, so decimal gives 420
// - 35 = 385. Hex takes letters of either case as 10 to 15, but x counts as 120 - 48 = 72, so
// "0x10" gives (72 x 16 + 1) x 16 = 18448. A leading minus negates in decimal and is just -3 in
// hex. Byte 0xff is read as 255, not -1.
INSTANTIATE_TEST_SUITE_P(
    Lines, ConsoleNumbers,
    ::testing::Values(NumberCase{"-42\n", -42, (0u - 3) * 256 + 4 * 16 + 2},  // '-' counts as 0x2d - 0x30
                      NumberCase{"42\r\n", 385, 0x42 * 16 + (13 - 48)},
                      NumberCase{"\n", 0, 0},
                      NumberCase{"1F\n", 1 * 10 + ('F' - 48), 31},
                      NumberCase{"1f\n", 1 * 10 + ('f' - 48), 31},
                      NumberCase{"+5\n", ('+' - 48) * 10 + 5, static_cast<uint32>('+' - 48) * 16 + 5},
                      NumberCase{"0x10\n", (72 * 10 + 1) * 10, 18448},
                      NumberCase{"2147483648\n", -2147483647 - 1, 0x47483648u},
                      NumberCase{"-\n", 0, 0u - 3},
                      NumberCase{"\xff\n", 255 - 48, 255 - 48}));

TEST_F(Console, GetsKeepsCarriageReturnAndDropsTheLineFeed) {
    char line[16];
    // The buffer is filled with a visible character, so the string can end after "12\r" only if
    // the reader writes the terminator itself.
    std::memset(line, 'x', sizeof line);
    board.uart.inject("12\r\n");
    call([&] { uart0_gets(line, sizeof line); });
    EXPECT_EQ(std::string(line), "12\r");
}

// A line longer than the buffer fills it, and the rest of the line is read and
// dropped; nothing lands after the buffer.
TEST_F(Console, OverLongLineStaysInsideItsBuffer) {
    constexpr size_t kSize = 256, kGuard = 32;
    char area[kSize + kGuard];
    std::memset(area, '#', sizeof area);
    std::string line(300, '?');
    // The letters cycle, so a lost or shifted character would show in the comparison.
    for (size_t k = 0; k < line.size(); ++k) line[k] = static_cast<char>('a' + k % 26);
    board.uart.inject(line + "\nnext\n");
    char after[8] = {};
    call([&] {
        uart0_gets(area, kSize);
        uart0_gets(after, sizeof after);
    });
    // 255 characters and the terminator fill the 256 bytes; the other 45 of the 300 are read and
    // dropped. If they stayed queued, the second read would return them instead of "next".
    EXPECT_EQ(std::string(area), line.substr(0, kSize - 1));
    EXPECT_EQ(std::string(area + kSize, kGuard), std::string(kGuard, '#'));
    EXPECT_EQ(std::string(after), "next");
}

TEST_F(Console, GetsWithATinyBufferStoresOnlyWhatFits) {
    char one[2] = {'#', '#'};
    char none = '#';
    board.uart.inject("abc\nxyz\n");
    call([&] {
        // A size of 1 leaves room for the terminator alone, and a size of 0 for nothing, so the
        // byte at the pointer must stay as it was.
        uart0_gets(one, 1);
        uart0_gets(&none, 0);
    });
    EXPECT_EQ(one[0], '\0');
    EXPECT_EQ(one[1], '#');
    EXPECT_EQ(none, '#');
    EXPECT_EQ(board.uart.input_pending(), 0u) << "both lines were consumed";
}

TEST_F(Console, NumberReadersCutALongLineAtTheirBuffer) {
    const std::string sevens(300, '7');
    // The zeros fill the reader's 255 places, so the value is 0 if the rest is dropped. Were the
    // 45 digits f counted as well, the result would be 0xffffffff.
    const std::string zeros_then_fs = std::string(255, '0') + std::string(45, 'f');
    board.uart.inject(sevens + "\n" + zeros_then_fs + "\n1f\n");
    int32 i = 0;
    uint32 h = 0, next = 0;
    call([&] {
        i = uart0_getint();
        h = uart0_gethex();
        next = uart0_gethex();
    });
    // The expected value is built in unsigned arithmetic, which wraps at 32 bits by definition; a
    // signed overflow would be undefined.
    uint32 dec = 0;
    for (int k = 0; k < 255; ++k) dec = dec * 10 + 7;
    EXPECT_EQ(i, static_cast<int32>(dec)) << "255 digits and the NUL";
    EXPECT_EQ(h, 0u) << "the digits past the buffer are dropped";
    EXPECT_EQ(next, 31u) << "the next line starts after the line feed";
}

TEST_F(Console, GetcharTakesAByteFromAFullFifo) {
    board.uart.inject("abcdefghijklmnop");  // 16: the count field reads 0, the full flag 1
    // Bytes arrive at the line's rate, so sixteen character times must pass before the FIFO is
    // full. The reader then has to look at the full flag, since a count of 0 alone would look like
    // no input.
    board.clock.run_until(board.clock.now() + 16 * kCharTime);
    ASSERT_EQ(board.uart.rx_fifo_count(), 16u);
    char c = 0;
    call([&] { c = uart0_getchar(); });
    EXPECT_EQ(c, 'a');
}

TEST_F(Console, PutcharWaitsWhileTheTransmitFifoIsFull) {
    // Sixty bytes are far more than the FIFO holds, so the sender has to wait for space many
    // times.
    std::string text(60, '.');
    for (size_t k = 0; k < text.size(); ++k) text[k] = static_cast<char>('A' + k % 26);
    board.uart.clear_output();
    call([&] { uart0_puts(text.c_str()); });
    drain();
    EXPECT_EQ(board.uart.output(), text);
    // The model logs a guest error for a write into a full FIFO, which catches a missing wait at
    // the write itself.
    EXPECT_EQ(board.log.count(vboard::Log::Kind::GuestError), 0u) << "no byte written into a full FIFO";
}

}  // namespace
