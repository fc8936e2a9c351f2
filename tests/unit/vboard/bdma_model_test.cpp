// Bridge DMA channel 0 serving the IIS FIFOs, driven through the bus.
#include "media/audio_file.h"
#include "board/board.h"

#include <gtest/gtest.h>

#include <ostream>

#include <vector>

namespace {

using vboard::StereoFrame;

// Programs the DMA and IIS registers by bus accesses as a guest would, lets simulated time pass,
// then checks the frames on the line, the registers, the pending interrupt and the log. A tap on
// the transmitter sorts what goes out into real frames and underruns. For playback a test fills
// the buffer first, starts the channel with play() and then advances the clock in frames or half
// frames. Half frames matter because the two halfwords of a frame leave the FIFO at different
// times.
constexpr uint32_t kBdcon0 = 0x01f80000, kBdisrc0 = 0x01f80004, kBdides0 = 0x01f80008, kBdicnt0 = 0x01f8000c,
                   kBdcsrc0 = 0x01f80010, kBdccnt0 = 0x01f80018;
// Channel 1's registers lie 0x20 above those of channel 0.
constexpr uint32_t kBdisrc1 = 0x01f80024, kBdicnt1 = 0x01f8002c;
constexpr uint32_t kIiscon = 0x01d18000, kIismod = 0x01d18004, kIispsr = 0x01d18008, kIisfcon = 0x01d1800c;
constexpr uint32_t kPllcon = 0x01d80000, kClkcon = 0x01d80004;
constexpr uint32_t kBuffer = 0x0c600000;
constexpr uint32_t kToIisfif = 0x71d18010;    // memory to I/O, fixed, IISFIF
constexpr uint32_t kFromIisfif = 0x71d18010;  // halfwords, fixed, IISFIF
// Both words include kEnable and leave the low bits clear for the byte count, which is ORed in.
// kOnce stops with an interrupt request, kLoop reloads without one.
constexpr uint32_t kOnce = 0x44d00000, kLoop = 0x44300000;
constexpr uint32_t kEnable = 1u << 20;
constexpr uint32_t kBdma0Pending = 1u << 17;

class BdmaModel : public ::testing::Test {
protected:
    BdmaModel() {
        // The clock is set before anything runs because the frame period follows from it.
        poke(kPllcon, 0x38021);  // 64 MHz: 15625 frames/s
        poke(kIispsr, 0x77);
        // Underruns are only counted and their samples dropped, so `sent` can be compared directly
        // with the buffer's contents.
        board.iis.add_tx_tap([this](int16_t l, int16_t r, bool underrun) {
            if (underrun) {
                ++underruns;
            } else {
                sent.push_back({l, r});
            }
        });
    }

    void poke(uint32_t addr, uint32_t v) { board.bus.store(addr, 4, v); }
    uint32_t peek(uint32_t addr) { return board.bus.load(addr, 4); }
    // Time moves relative to now, and the period is asked for on each call, so a changed clock
    // setting is followed.
    void half_frame() { board.clock.run_until(board.clock.now() + board.iis.frame_period() / 2); }
    void frames(int n) { board.clock.run_until(board.clock.now() + n * board.iis.frame_period()); }

    // Frame k is at offset 4 * k, left halfword first: frame 3 puts 103 at offset 12 and -103 at
    // offset 14. buffer_frames() builds the same values and must change along with this.
    void fill_frames(int n) {
        for (int k = 0; k < n; ++k) {
            board.bus.store(kBuffer + 4 * k, 2, static_cast<uint16_t>(100 + k));
            board.bus.store(kBuffer + 4 * k + 2, 2, static_cast<uint16_t>(-100 - k));
        }
    }
    std::vector<StereoFrame> buffer_frames(int n) {
        std::vector<StereoFrame> v;
        for (int k = 0; k < n; ++k) v.push_back({static_cast<int16_t>(100 + k), static_cast<int16_t>(-100 - k)});
        return v;
    }
    // The channel as the IIS driver programs it, then the interface transmitting by DMA.
    void play(uint32_t src, uint32_t count_word) {
        poke(kBdisrc0, src);
        poke(kBdides0, kToIisfif);
        poke(kBdcon0, 0);
        // The count word carries the enable bit, so it is written after the addresses the channel
        // will use.
        poke(kBdicnt0, count_word);
        poke(kIismod, 0x89);
        poke(kIisfcon, 0xa00);
        // The interface starts last, when the channel is ready to feed it.
        poke(kIiscon, 0x23);
    }
    // Looks at the interrupt controller's pending bits and clears nothing, so it can be asked
    // repeatedly.
    bool bdma0_requested() const { return (board.intc.pending() & kBdma0Pending) != 0; }
    size_t log_count(vboard::Log::Kind kind) const { return board.log.count(kind); }

    vboard::Board board;
    std::vector<StereoFrame> sent;
    int underruns = 0;
};

TEST_F(BdmaModel, PlaysABufferOnceFromTheFirstFrameAndRequestsBdma0AtTheEnd) {
    fill_frames(12);
    // The count is in bytes: 48 bytes are 24 halfwords, or 12 frames.
    play(kBuffer | 0x50000000, 48 | kOnce);
    // 8 halfwords go at once, then one as each entry leaves (the left one at a
    // frame's start, the right one half a frame later): the last of 24 as
    // frame 8's right entry leaves.
    frames(8);
    // By now 8 left and 7 right entries have left, so 8 + 15 = 23 halfwords have moved and one is
    // still to come.
    EXPECT_FALSE(bdma0_requested());
    EXPECT_NE(peek(kBdicnt0) & kEnable, 0u);
    EXPECT_EQ(peek(kBdcon0) & 0x30u, 0x10u) << "running";
    half_frame();
    EXPECT_TRUE(bdma0_requested());
    EXPECT_EQ(peek(kBdicnt0) & kEnable, 0u) << "no auto-reload: the channel stops";
    EXPECT_EQ(peek(kBdcon0) & 0x30u, 0x20u) << "terminal count";
    EXPECT_EQ(peek(kBdccnt0), 0u);
    // The current source ends one past the last halfword read.
    EXPECT_EQ(peek(kBdcsrc0), kBuffer + 48);
    frames(6);
    EXPECT_EQ(sent, buffer_frames(12));
    // 14 whole frames have gone by, 12 from the buffer, which leaves 2 with nothing to send.
    EXPECT_EQ(underruns, 2);
}

TEST_F(BdmaModel, AutoReloadRepeatsTheBufferWithoutAnInterrupt) {
    fill_frames(4);
    // 16 bytes are 4 frames, so 12 frames take three passes; a gap at a reload would count as an
    // underrun.
    play(kBuffer | 0x50000000, 16 | kLoop);
    frames(12);
    half_frame();  // the right entry of frame 12
    std::vector<StereoFrame> expected;
    for (int i = 0; i < 3; ++i) {
        for (const StereoFrame &f : buffer_frames(4)) expected.push_back(f);
    }
    EXPECT_EQ(sent, expected);
    EXPECT_EQ(underruns, 0);
    EXPECT_FALSE(bdma0_requested());
    EXPECT_NE(peek(kBdicnt0) & kEnable, 0u);
}

TEST_F(BdmaModel, RecordsTheReceivedFramesIntoMemory) {
    int16_t next = 0;
    // The source holds `next` by reference, so it may be called only while this test body runs.
    board.iis.set_rx_source([&next] {
        const int16_t k = next++;
        return std::pair<int16_t, int16_t>{k, static_cast<int16_t>(1000 + k)};
    });
    // A marker just behind the 40 bytes to be recorded; one transfer too many would overwrite it.
    board.bus.store(kBuffer + 40, 4, 0xdeadbeef);
    poke(kBdisrc0, kFromIisfif);
    poke(kBdides0, kBuffer | 0x90000000);
    poke(kBdcon0, 0);
    // 40 bytes are 10 frames of two halfwords.
    poke(kBdicnt0, 40 | kOnce);
    poke(kIismod, 0x49);
    poke(kIisfcon, 0x500);
    poke(kIiscon, 0x13);
    frames(10);
    EXPECT_FALSE(bdma0_requested()) << "the last frame's right entry is still on the line";
    board.clock.run_until(board.clock.now() + board.iis.frame_period() / 2);
    EXPECT_TRUE(bdma0_requested());
    for (uint32_t k = 0; k < 10; ++k) {
        EXPECT_EQ(board.bus.load(kBuffer + 4 * k, 2), k) << "frame " << k;
        EXPECT_EQ(board.bus.load(kBuffer + 4 * k + 2, 2), 1000 + k) << "frame " << k;
    }
    EXPECT_EQ(board.bus.load(kBuffer + 40, 4), 0xdeadbeefu) << "past the count";
}

struct UnitCase {
    const char *what;
    uint32_t src;
    // In bytes whatever the unit, so the same count means fewer transfers with wider units.
    uint32_t count;
    std::vector<StereoFrame> frames;
};

void PrintTo(const UnitCase &c, std::ostream *os) { *os << c.what; }

class UnitsAndSteps : public BdmaModel, public ::testing::WithParamInterface<UnitCase> {};

TEST_P(UnitsAndSteps, MoveAsProgrammed) {
    const UnitCase &c = GetParam();
    // Each byte's value tells its offset, so a sample shows where it was read: 0x1312 is offsets 2
    // and 3, low byte first.
    for (uint32_t i = 0; i < 16; ++i) board.bus.store(kBuffer + i, 1, 0x10 + i);
    play(c.src, c.count | kOnce);
    frames(8);
    EXPECT_EQ(sent, c.frames) << c.what;
    EXPECT_EQ(log_count(vboard::Log::Kind::GuestError), 0u) << c.what;
}

// Every transfer fills one FIFO entry whatever its unit. A byte becomes a whole sample, so 4 bytes
// make 2 frames; of a word only the low halfword is sent, so 0x13121110 gives 0x1110 and 16 bytes
// also make 2 frames.
INSTANTIATE_TEST_SUITE_P(
    Table, UnitsAndSteps,
    ::testing::Values(UnitCase{"halfwords up", kBuffer | 0x50000000, 8, {{0x1110, 0x1312}, {0x1514, 0x1716}}},
                      UnitCase{"halfwords down", (kBuffer + 14) | 0x60000000, 8, {{0x1f1e, 0x1d1c}, {0x1b1a, 0x1918}}},
                      UnitCase{"halfwords fixed", kBuffer | 0x70000000, 8, {{0x1110, 0x1110}, {0x1110, 0x1110}}},
                      UnitCase{"bytes up", kBuffer | 0x10000000, 4, {{0x10, 0x11}, {0x12, 0x13}}},
                      UnitCase{"words up", kBuffer | 0x90000000, 16, {{0x1110, 0x1514}, {0x1918, 0x1d1c}}}));

TEST_F(BdmaModel, AnOddHalfwordAddressReadsTheAlignedHalfword) {
    for (uint32_t i = 0; i < 8; ++i) board.bus.store(kBuffer + i, 1, 0x10 + i);
    play((kBuffer + 1) | 0x50000000, 4 | kOnce);
    frames(3);
    EXPECT_EQ(sent, (std::vector<StereoFrame>{{0x1110, 0x1312}}));
    // Two halfwords were read from odd addresses, but the log has a single entry.
    EXPECT_EQ(log_count(vboard::Log::Kind::GuestError), 1u);
}

TEST_F(BdmaModel, NothingMovesWhileTheBdmaClockIsOff) {
    fill_frames(4);
    // Bit 7 gates the BDMA clock. The registers still take the settings play() writes.
    poke(kClkcon, 0x7ff8 & ~0x80u);
    play(kBuffer | 0x50000000, 16 | kLoop);
    frames(3);
    EXPECT_EQ(board.bdma.units_moved(), 0u);
    EXPECT_TRUE(sent.empty());
    // Nothing is programmed again: the channel kept its setup and starts at the first frame.
    poke(kClkcon, 0x7ff8);
    frames(3);  // served after the next frame
    EXPECT_EQ(sent, (std::vector<StereoFrame>{{100, -100}, {101, -101}}));
}

TEST_F(BdmaModel, CancelStopsTheChannel) {
    fill_frames(4);
    // The looping form never ends by itself, so only the cancel can stop it.
    play(kBuffer | 0x50000000, 16 | kLoop);
    frames(2);
    poke(kBdcon0, 3);
    const uint64_t moved = board.bdma.units_moved();
    frames(4);
    EXPECT_EQ(board.bdma.units_moved(), moved);
    EXPECT_EQ(peek(kBdicnt0) & kEnable, 0u);
    EXPECT_EQ(peek(kBdcon0) & 0x33u, 0u) << "ready; the command bits read 0";
}

TEST_F(BdmaModel, ACountOfZeroDoesNotStart) {
    // No byte count is ORed in. The channel drops its enable bit and logs one guest error.
    play(kBuffer | 0x50000000, kOnce);
    frames(2);
    EXPECT_EQ(board.bdma.units_moved(), 0u);
    EXPECT_EQ(peek(kBdicnt0) & kEnable, 0u);
    EXPECT_EQ(log_count(vboard::Log::Kind::GuestError), 1u);
}

TEST_F(BdmaModel, Channel1HoldsItsRegistersButMovesNothing) {
    poke(kBdisrc1, 0x5c600000);
    poke(kBdicnt1, 0x40 | kOnce);
    EXPECT_EQ(peek(kBdisrc1), 0x5c600000u);
    // The enable bit reads back set although nothing runs, unlike channel 0, which clears it when
    // it stops.
    EXPECT_EQ(peek(kBdicnt1), 0x40 | kOnce);
    EXPECT_EQ(log_count(vboard::Log::Kind::Unimplemented), 1u);
    EXPECT_EQ(board.bdma.units_moved(), 0u);
}

}  // namespace
