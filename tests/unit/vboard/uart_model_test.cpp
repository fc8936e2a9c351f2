// UART0 through the bus in virtual time: the line rate, the FIFO edges and
// flags, overrun, clock gating, loop-back and the interrupt requests.
#include "board/board.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vboard::Picos;

constexpr uint32_t kBase = 0x01d00000;
constexpr uint32_t kUlcon = kBase + 0x00, kUcon = kBase + 0x04, kUfcon = kBase + 0x08, kUtrstat = kBase + 0x10,
                   kUerstat = kBase + 0x14, kUfstat = kBase + 0x18, kUtxh = kBase + 0x20, kUrxh = kBase + 0x24,
                   kUbrdiv = kBase + 0x28;
constexpr uint32_t kPllcon = 0x01d80000, kClkcon = 0x01d80004;
constexpr uint32_t kTxFull = 1u << 9, kRxFull = 1u << 8;
// 8N1 at UBRDIV 33 and 64 MHz: 16 x 34 x 10 cycles of 15625 ps.
constexpr Picos kCharTime = 16 * 34 * 10 * 15625ULL;

// Stores take no virtual time, so a test can queue a burst at one instant and then step the clock
// to the picosecond where something must change. One 8N1 character lasts 5440 cycles, which is 85
// us.
class UartModel : public ::testing::Test {
protected:
    UartModel() {
        poke(kPllcon, 0x38021);  // 64 MHz
        poke(kUfcon, 0x1);
        poke(kUlcon, 0x3);
        poke(kUbrdiv, 33);
        poke(kUcon, 0x5);
        // Notes the moment each byte has left the line, which the line rate tests compare with
        // exact times.
        board.uart.set_tx_sink([this](uint8_t) { sent_at.push_back(board.clock.now()); });
    }

    void poke(uint32_t addr, uint32_t v) { board.bus.store(addr, 4, v); }
    uint32_t peek(uint32_t addr) { return board.bus.load(addr, 4); }
    void advance(Picos d) { board.clock.run_until(board.clock.now() + d); }
    void send(const std::string &bytes) {
        // The cast keeps a char above 0x7f from being sign-extended into the upper bits of the
        // word.
        for (char c : bytes) poke(kUtxh, static_cast<uint8_t>(c));
    }
    // Reading URXH takes one byte out of the FIFO. The loop also tests the full flag, since 16
    // waiting bytes show a count of 0 and would otherwise look like an empty FIFO.
    std::string receive_all() {
        std::string got;
        while ((peek(kUfstat) & (kRxFull | 0xf)) != 0) got.push_back(static_cast<char>(peek(kUrxh)));
        return got;
    }
    size_t guest_errors() const { return board.log.count(vboard::Log::Kind::GuestError); }

    vboard::Board board;
    std::vector<Picos> sent_at;
};

// Distinct letters show which bytes were lost: 3 gives "abc".
std::string bytes_0_to(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('a' + i));
    return s;
}

// Written at one instant: the first byte goes straight to the shifter, the
// FIFO holds the rest; a full FIFO reads count 0 with its flag set.
struct TxEdge {
    size_t written;
    uint32_t ufstat;
    size_t lost;
};

class UartTxFifo : public UartModel, public ::testing::WithParamInterface<TxEdge> {};

TEST_P(UartTxFifo, HoldsSixteenBehindTheShifterAndLosesTheRest) {
    const TxEdge &c = GetParam();
    const std::string bytes = bytes_0_to(c.written);
    send(bytes);
    EXPECT_EQ(peek(kUfstat), c.ufstat);
    EXPECT_EQ(guest_errors(), c.lost);
    // Twenty character times outlast the 17 bytes that can be held, so the line is idle
    // afterwards.
    advance(kCharTime * 20);
    EXPECT_EQ(board.uart.output(), bytes.substr(0, c.written - c.lost));
    EXPECT_EQ(peek(kUfstat), 0u);
}

INSTANTIATE_TEST_SUITE_P(Edges, UartTxFifo,
                         ::testing::Values(TxEdge{16, 15u << 4, 0}, TxEdge{17, kTxFull, 0}, TxEdge{18, kTxFull, 1}));

// The bits of a character are the start bit, data, parity and stop bits: 8O1 has 1 + 8 + 1 + 1 =
// 11 and 5N1 has 1 + 5 + 1 = 7.
struct LineCase {
    const char *what;
    uint32_t ulcon;
    uint32_t ubrdiv;
    uint64_t bits;
};

class UartLineRate : public UartModel, public ::testing::WithParamInterface<LineCase> {};

TEST_P(UartLineRate, BytesLeaveOneCharacterTimeApart) {
    const LineCase &c = GetParam();
    poke(kUlcon, c.ulcon);
    poke(kUbrdiv, c.ubrdiv);
    const Picos char_time = 16 * (c.ubrdiv + 1) * c.bits * 15625ULL;
    const Picos t0 = board.clock.now();
    send("0123456789");
    // One picosecond before the tenth character ends only nine bytes may be out, which rules out a
    // byte reported at its start.
    advance(char_time * 10 - 1);
    EXPECT_EQ(sent_at.size(), 9u) << c.what;
    advance(1);
    ASSERT_EQ(sent_at.size(), 10u) << c.what;
    for (size_t i = 0; i < sent_at.size(); ++i) EXPECT_EQ(sent_at[i], t0 + char_time * (i + 1)) << c.what << " byte " << i;
}

INSTANTIATE_TEST_SUITE_P(Formats, UartLineRate,
                         ::testing::Values(LineCase{"8N1", 0x03, 33, 10}, LineCase{"8N2", 0x07, 33, 11},
                                           LineCase{"8O1", 0x23, 33, 11}, LineCase{"5N1", 0x00, 33, 7},
                                           LineCase{"8N1 at the fastest divisor", 0x03, 0, 10}));

// A terminal at 115200 bit/s 8N1 samples the line in the middle of each of
// its bit times: a rate within a few per cent of its own reads right, a
// rate or a format far off reads as garbage, logged once per line setting.
struct TerminalCase {
    const char *what;
    uint32_t ulcon;
    uint32_t ubrdiv;
    std::string reads;  // of "AA"
    size_t guest_errors;
};

class UartTerminal : public UartModel, public ::testing::WithParamInterface<TerminalCase> {};

TEST_P(UartTerminal, ReadsWhatItsSamplesShow) {
    const TerminalCase &c = GetParam();
    board.uart.connect_terminal(115200);
    poke(kUlcon, c.ulcon);
    poke(kUbrdiv, c.ubrdiv);
    send("AA");
    advance(kCharTime * 500);
    EXPECT_EQ(board.uart.output(), c.reads) << c.what;
    EXPECT_EQ(guest_errors(), c.guest_errors) << c.what;
}

// 'A' = 0x41: start, 1 0 0 0 0 0 1 0, stop. At twice the rate the terminal's
// samples fall on the sender's bits 3, 5, 7 (data bits 2, 4, 6: 0, 0, 1),
// then on the stop bit and the idle line: 0xfc. With 7 data bits its bit 7
// is the stop bit: 0xc1.
INSTANTIATE_TEST_SUITE_P(Settings, UartTerminal,
                         ::testing::Values(TerminalCase{"117647 bit/s (+2.1 %)", 0x03, 33, "AA", 0},
                                           TerminalCase{"114286 bit/s (-0.8 %)", 0x03, 34, "AA", 0},
                                           TerminalCase{"235294 bit/s, twice the rate", 0x03, 16, "\xfc\xfc", 1},
                                           TerminalCase{"7 data bits", 0x02, 33, "\xc1\xc1", 1}));

TEST_F(UartModel, TransmitStatusFollowsTheFifoAndTheShifter) {
    // Bit 1 says the transmit FIFO is empty and bit 2 that the shifter is idle as well; bit 0,
    // received data, stays 0 here.
    EXPECT_EQ(peek(kUtrstat), 0x6u);
    send("a");
    EXPECT_EQ(peek(kUtrstat), 0x2u);  // FIFO empty, shifter busy
    send("b");
    EXPECT_EQ(peek(kUtrstat), 0x0u);
    advance(kCharTime * 2);
    EXPECT_EQ(peek(kUtrstat), 0x6u);
}

// The far end sends one byte a character time; a byte finding the FIFO full is lost.
struct RxEdge {
    size_t sent;
    uint32_t ufstat;
    uint32_t uerstat;
    size_t kept;
};

class UartRxFifo : public UartModel, public ::testing::WithParamInterface<RxEdge> {};

TEST_P(UartRxFifo, SixteenFitTheNextIsAnOverrun) {
    const RxEdge &c = GetParam();
    const std::string bytes = bytes_0_to(c.sent);
    board.uart.inject(bytes);
    advance(kCharTime * c.sent);
    EXPECT_EQ(peek(kUfstat), c.ufstat);
    // The first read must see the overrun, because reading UERSTAT clears it.
    EXPECT_EQ(peek(kUerstat), c.uerstat);
    EXPECT_EQ(peek(kUerstat), 0u) << "the error flags clear when read";
    // An overrun drops the newcomer: the first 16 bytes stay, in order.
    EXPECT_EQ(receive_all(), bytes.substr(0, c.kept));
}

INSTANTIATE_TEST_SUITE_P(Edges, UartRxFifo,
                         ::testing::Values(RxEdge{15, 15, 0, 15}, RxEdge{16, kRxFull, 0, 16}, RxEdge{17, kRxFull, 1, 16}));

TEST_F(UartModel, InjectedBytesArriveAtTheLineRate) {
    const Picos t0 = board.clock.now();
    board.uart.inject("xyz");
    // A byte counts as received at the end of its character time, not when it is injected.
    board.clock.run_until(t0 + kCharTime - 1);
    EXPECT_EQ(peek(kUfstat) & 0xf, 0u);
    board.clock.run_until(t0 + kCharTime);
    EXPECT_EQ(peek(kUfstat) & 0xf, 1u);
    board.clock.run_until(t0 + 3 * kCharTime);
    EXPECT_EQ(receive_all(), "xyz");
}

TEST_F(UartModel, NothingMovesWithoutTheUartClock) {
    // Bit 8 of CLKCON gates UART0. Its registers can still be accessed, so "ab" is held until the
    // clock returns, while the incoming byte has nowhere to wait.
    poke(kClkcon, 0x7ff8 & ~(1u << 8));
    send("ab");
    board.uart.inject("z");
    advance(kCharTime * 5);
    EXPECT_EQ(board.uart.output(), "");
    EXPECT_EQ(peek(kUfstat) & 0xf, 0u) << "the byte arriving unclocked is lost";
    EXPECT_EQ(guest_errors(), 1u);
    poke(kClkcon, 0x7ff8);
    // Two character times are enough for both bytes, so sending starts as soon as the clock is
    // back.
    advance(kCharTime * 2);
    EXPECT_EQ(board.uart.output(), "ab");
}

TEST_F(UartModel, LoopBackReturnsWhatIsSent) {
    // UCON bit 5 turns on loop-back: sent bytes go to the receive FIFO and none reach the output.
    poke(kUcon, 0x5 | 0x20);
    send("hi");
    advance(kCharTime * 2);
    EXPECT_EQ(board.uart.output(), "");
    EXPECT_EQ(receive_all(), "hi");
}

TEST_F(UartModel, FifoResetBitsEmptyTheFifoAndClearThemselves) {
    send("abcd");  // "a" in the shifter, three in the FIFO
    board.uart.inject("x");
    advance(kCharTime / 2);
    // Bit 2 empties the transmit FIFO only. The byte in the shifter still goes out, and "x", half
    // received at this point, still arrives.
    poke(kUfcon, 0x1 | 0x4);
    EXPECT_EQ(peek(kUfcon), 0x1u);
    advance(kCharTime * 5);
    EXPECT_EQ(board.uart.output(), "a");
    EXPECT_EQ(receive_all(), "x");
    poke(kUfcon, 0x1 | 0x2);
    board.uart.inject("y");
    advance(kCharTime);
    // This reset comes after "y" has arrived, so it has a byte to discard.
    poke(kUfcon, 0x1 | 0x2);
    EXPECT_EQ(peek(kUfstat), 0u);
}

// Pulse requests: receive when the count reaches its trigger level (4 here),
// transmit when it falls to its level (empty here), error on overrun with UCON[6].
TEST_F(UartModel, RequestsItsInterruptsAtTheTriggerLevels) {
    const uint32_t rx = 1u << 7, tx = 1u << 3, err = 1u << 14;
    board.uart.inject("abcd");
    advance(kCharTime * 3);
    EXPECT_EQ(board.intc.pending() & rx, 0u);
    advance(kCharTime);
    EXPECT_NE(board.intc.pending() & rx, 0u);

    send("ab");
    EXPECT_NE(board.intc.pending() & tx, 0u) << "the first byte leaves the FIFO at once";
    // Clears the first request, so the next check can only see a new one.
    poke(0x01e00024, tx);  // I_ISPC
    advance(kCharTime);
    EXPECT_NE(board.intc.pending() & tx, 0u) << "the second byte empties the FIFO again";

    poke(kUcon, 0x5 | 0x40);
    // Four bytes are still unread from the start of the test. Twelve more fill the FIFO to 16 and
    // the thirteenth overruns it.
    board.uart.inject(bytes_0_to(13));
    advance(kCharTime * 12);
    EXPECT_EQ(board.intc.pending() & err, 0u);
    advance(kCharTime);
    EXPECT_NE(board.intc.pending() & err, 0u);
}

}  // namespace
