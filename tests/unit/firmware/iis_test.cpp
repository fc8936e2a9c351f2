// The IIS driver in both modes: set-up, polling play and record, DMA
// transfers with their end interrupt, pause and continue.
#include "dma.h"
#include "iis.h"
#include "iis_fixture.h"
#include "proyecto.h"
#include "s3c44b0x.h"
#include "s3cev40.h"
#include "system.h"
#include "timers.h"
#include "uda1341ts.h"

#include <cmath>
#include <vector>

namespace {

using vboard::StereoFrame;

// buffer() casts this board address straight to a host pointer, so the tests rely on the board's
// RAM being mapped at its own addresses in the test process.
constexpr uint32_t kBuffer = 0x0c600000;
constexpr uint32_t kIsrBdma0Word = 0x0c7fff64;

class IisTest : public IisBoardTest {
protected:
    static int16 *buffer(uint32_t offset = 0) { return reinterpret_cast<int16 *>(static_cast<uintptr_t>(kBuffer + offset)); }
    // Frame k becomes (base + k, -base - k), so swapped channels, lost frames and repeats all
    // show: base 100 gives (100, -100), (101, -101). n counts frames, and the call writes 4 * n
    // bytes.
    static void fill(int16 *b, int base, int n) {
        for (int k = 0; k < n; ++k) {
            b[2 * k] = static_cast<int16>(base + k);
            b[2 * k + 1] = static_cast<int16>(-base - k);
        }
    }
    // A receive source that counts frames: (k, 1000 + k).
    void counting_input() {
        board.iis.set_rx_source([this] {
            const int16_t k = next_input_++;
            return std::pair<int16_t, int16_t>{k, static_cast<int16_t>(1000 + k)};
        });
    }

private:
    // Kept in the fixture because the receive source goes on using it after counting_input() has
    // returned.
    int16_t next_input_ = 0;
};

TEST_F(IisTest, PollingInitRunsTheInterfaceBothWays) {
    // The ports start with bits set outside the fields iis_init changes, so overwriting a whole
    // register would show: PCONE goes from 0x155a9 to 0x255a9, where just bits 16 and 17 change,
    // and PUPE from 0x0fb to 0x1fb, where just bit 8 does.
    poke(CLKCON.address, 0);
    poke(PCONC.address, 0xaaaaaa00);
    poke(PUPC.address, 0x94f4);
    poke(PCONE.address, 0x155a9);
    poke(PUPE.address, 0x0fb);
    call([] { iis_init(IIS_POLLING); });
    EXPECT_EQ(peek(IISPSR.address), 0x77u);
    EXPECT_EQ(peek(IISMOD.address), 0xc9u);
    EXPECT_EQ(peek(IISFCON.address), 0x300u);
    // The mask keeps the six control bits; the bits above them report FIFO and channel state,
    // which changes while the line runs.
    EXPECT_EQ(peek(IISCON.address) & 0x3f, 3u);
    EXPECT_EQ(peek(PCONC.address), 0xaaaaaaffu);
    EXPECT_EQ(peek(PUPC.address), 0x94fbu);
    EXPECT_EQ(peek(PCONE.address), 0x255a9u);
    EXPECT_EQ(peek(PUPE.address), 0x1fbu);
    EXPECT_NE(peek(CLKCON.address) & (1u << 14), 0u);
    EXPECT_TRUE(board.iis.running());
}

TEST_F(IisTest, DmaInitLeavesTheInterfaceIdleWithTheChannelClearedAndItsInterruptOpen) {
    // Junk goes in first, so the zeros read back from these three registers must come from
    // iis_init.
    poke(BDISRC0.address, 0x123);
    poke(BDIDES0.address, 0x456);
    poke(BDICNT0.address, 0x789);
    call([] { iis_init(IIS_DMA); });
    EXPECT_EQ(peek(IISPSR.address), 0x77u);
    EXPECT_EQ(peek(IISMOD.address), 9u);
    EXPECT_EQ(peek(IISFCON.address), 0u);
    EXPECT_EQ(peek(IISCON.address) & 0x3f, 0u);
    EXPECT_EQ(peek(BDCON0.address), 0u);
    EXPECT_EQ(peek(BDISRC0.address), 0u);
    EXPECT_EQ(peek(BDIDES0.address), 0u);
    EXPECT_EQ(peek(BDICNT0.address), 0u);
    EXPECT_EQ(status(), FALSE);
    const uint32_t isr = peek(kIsrBdma0Word);
    EXPECT_NE(isr, 0u);
    EXPECT_NE(isr, ISR_ADDR(isr_BDMA0_dummy));
    EXPECT_EQ(board.intc.mask() & (BIT_BDMA0 | BIT_GLOBAL), 0u);
    EXPECT_EQ(board.intc.mask() | BIT_BDMA0 | BIT_GLOBAL, 0x07ffffffu) << "other sources stay masked";
}

TEST_F(IisTest, Bdma0ClosePutsTheDefaultHandlerBack) {
    call([] {
        iis_init(IIS_DMA);
        bdma0_close();
    });
    EXPECT_NE(board.intc.mask() & BIT_BDMA0, 0u);
    EXPECT_EQ(peek(kIsrBdma0Word), ISR_ADDR(isr_BDMA0_dummy));
}

TEST_F(IisTest, BeforeInitPlayAndRecordTouchNoRegister) {
    int accesses = 0;
    cpu.set_access_hook([&](uint32_t addr, bool, uint32_t) {
        // Both the IIS and the BDMA range count, for reads as well as writes: without iis_init a
        // call must return without even polling a status register.
        if ((addr >= 0x01d18000 && addr < 0x01d18014) || (addr >= 0x01f80000 && addr < 0x01f80040)) ++accesses;
    });
    call([] {
        iis_play(buffer(), 16, FALSE);
        iis_play(buffer(), 16, TRUE);
        iis_rec(buffer(), 16);
    });
    EXPECT_EQ(accesses, 0);
}

struct PollingPlayCase {
    const char *what;
    // In bytes, four to a frame: length 32 is 8 frames or 16 entries, twice what the FIFO holds,
    // so iis_play has to wait for room on the way.
    uint32 length;
    uint8 loop;
    int frames;
};

void PrintTo(const PollingPlayCase &c, std::ostream *os) { *os << c.what; }

class PollingPlay : public IisTest, public ::testing::WithParamInterface<PollingPlayCase> {};

TEST_P(PollingPlay, SendsTheBufferOnceInOrder) {
    const PollingPlayCase &c = GetParam();
    fill(buffer(), 100, 8);
    call([&] {
        iis_init(IIS_POLLING);
        iis_play(buffer(), c.length, c.loop);
    });
    // Twelve frame times outlast the longest case, so a second pass would reach sent: the loop
    // case would show more than its 4 frames.
    frames(12);
    EXPECT_EQ(sent, frames_from(100, c.frames)) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Table, PollingPlay,
                         ::testing::Values(PollingPlayCase{"two frames", 8, FALSE, 2},
                                           PollingPlayCase{"nothing", 0, FALSE, 0},
                                           PollingPlayCase{"eight frames, more than the FIFO holds", 32, FALSE, 8},
                                           PollingPlayCase{"loop is ignored in polling mode", 16, TRUE, 4}));

// The line's rate as the firmware finds it: by the chip's reading of IISPSR
// 0x77 (table: mclk / 16; code + 1: mclk / 8) and the clock, 256 CODECLK a
// frame. It is timed, so the reading the board has decides it.
struct LineRateCase {
    const char *what;
    vboard::Iis::PrescalerReading reading;
    uint32_t pllcon, hz;
    uint16_t rate;
};

void PrintTo(const LineRateCase &c, std::ostream *os) { *os << c.what; }

class LineRate : public IisTest, public ::testing::WithParamInterface<LineRateCase> {};

TEST_P(LineRate, IsTheRateTheLineRunsAt) {
    const LineRateCase &c = GetParam();
    board.iis.set_prescaler_reading(c.reading);
    poke(PLLCON.address, c.pllcon);
    ASSERT_EQ(board.clock.mclk(), c.hz);
    // The poke changes the board's clock but not the firmware's own mclk, which has to be set to
    // match before its code runs.
    mclk = c.hz;
    uint16 rate = 0;
    call([&] {
        timers_init();
        iis_init(IIS_POLLING);
        rate = iis_line_rate();
    });
    EXPECT_EQ(rate, c.rate) << c.what;
    EXPECT_EQ(vboard::kPicosPerSecond / board.iis.frame_period(), c.rate) << "the model's line";
    EXPECT_EQ(underruns, 0);
    for (const StereoFrame &f : sent) EXPECT_EQ(f, (StereoFrame{0, 0})) << "silence while timed";
}

// Each rate is mclk / divisor / 256: 64 MHz / 16 / 256 = 15625 and 64 MHz / 8 / 256 = 31250. At 32
// MHz with divisor 16 the result is 7812.5, which both the firmware's answer and the model's
// division must cut to 7812.
INSTANTIATE_TEST_SUITE_P(Table, LineRate,
                         ::testing::Values(LineRateCase{"table, 64 MHz", vboard::Iis::PrescalerReading::Table, 0x38021,
                                                        64000000, 15625},
                                           LineRateCase{"code + 1, 64 MHz", vboard::Iis::PrescalerReading::Linear,
                                                        0x38021, 64000000, 31250},
                                           LineRateCase{"table, 32 MHz", vboard::Iis::PrescalerReading::Table, 0x38022,
                                                        32000000, 7812},
                                           LineRateCase{"code + 1, 32 MHz", vboard::Iis::PrescalerReading::Linear,
                                                        0x38022, 32000000, 15625}));

TEST_F(IisTest, PollingRecordOfAToneComesBackAsThatTone) {
    // kHz holds a frequency in hertz, 440, not kilohertz.
    constexpr double kHz = 440, kLevel = 0.5;
    // The record length of 320000 bytes is 160000 samples or 80000 frames, so index 160000 is the
    // first sample past the end.
    REC_BUFFER3[160000] = 0x5a5a;
    call([] {
        uda1341ts_init();
        iis_init(IIS_POLLING);
    });
    board.codec.input_tone(kHz, kLevel);
    call([] { iis_rec(REC_BUFFER3, 320000); });
    int crossings = 0, peak = 0;
    for (int i = 0; i < 80000; ++i) {
        const int16 ch0 = REC_BUFFER3[2 * i], ch1 = REC_BUFFER3[2 * i + 1];
        ASSERT_EQ(ch0, ch1) << "frame " << i;
        peak = std::max(peak, std::abs(static_cast<int>(ch0)));
        // Counts sign changes between neighbouring ch0 samples, two per cycle whatever the
        // starting phase: 2 * 440 * 5.12 s gives about 4506.
        if (i > 0 && (REC_BUFFER3[2 * i - 2] < 0) != (ch0 < 0)) ++crossings;
    }
    const double expected_crossings = 2 * kHz * 80000 / 15625;  // 5.12 s of input
    EXPECT_NEAR(crossings, expected_crossings, 3);
    EXPECT_NEAR(peak, kLevel * 32767, 0.01 * 32767);
    EXPECT_EQ(REC_BUFFER3[160000], 0x5a5a) << "nothing past the buffer";
}

TEST_F(IisTest, PauseAndContinueSwitchTheInterface) {
    uint8 paused = 9, resumed = 9;
    call([&] {
        iis_init(IIS_POLLING);
        iis_pause();
        paused = iis_status();
    });
    EXPECT_EQ(paused, FALSE);
    EXPECT_FALSE(board.iis.running());
    call([&] {
        iis_continue();
        resumed = iis_status();
    });
    EXPECT_EQ(resumed, TRUE);
    EXPECT_TRUE(board.iis.running());
}

TEST_F(IisTest, DmaPlayOnceEndsWithItsInterrupt) {
    fill(buffer(), 100, 1024);
    uint8 running = 9;
    call([&] {
        iis_init(IIS_DMA);
        iis_play(buffer(), 0x1000, FALSE);
        running = iis_status();
    });
    EXPECT_EQ(running, TRUE);
    EXPECT_EQ(peek(BDISRC0.address), kBuffer | 0x50000000);
    // The low 28 bits, 0x1d18010, are the address of the IIS FIFO register: the destination when
    // playing, and the source in the record test below.
    EXPECT_EQ(peek(BDIDES0.address), 0x71d18010u);
    EXPECT_EQ(peek(BDICNT0.address), 0x44d01000u);
    EXPECT_EQ(peek(IISMOD.address), 0x89u);
    // The low byte is masked out because it holds the FIFO counts, which move during the transfer.
    EXPECT_EQ(peek(IISFCON.address) & 0xf00, 0xa00u);
    EXPECT_EQ(peek(IISCON.address) & 0x3f, 0x23u);

    wait_end();
    EXPECT_EQ(cpu.irqs_taken(), 1u);
    EXPECT_EQ(board.intc.pending() & BIT_BDMA0, 0u) << "acknowledged";
    EXPECT_EQ(peek(IISCON.address) & 1, 0u) << "interface off";
    EXPECT_EQ(underruns, 0);
    // The interface stops with the last frames still in its FIFO.
    ASSERT_GE(sent.size(), 1020u);
    // The FIFO's 8 entries hold 4 frames, so at most 4 of the 1024 may be left behind, which gives
    // the lower bound of 1020.
    ASSERT_LE(sent.size(), 1024u);
    const auto expected = frames_from(100, static_cast<int>(sent.size()));
    EXPECT_EQ(sent, expected);
    const size_t at_end = sent.size();
    frames(10);
    EXPECT_EQ(sent.size(), at_end);
}

TEST_F(IisTest, DmaLoopRepeatsTheBufferUntilPaused) {
    fill(buffer(), 100, 16);
    call([] {
        iis_init(IIS_DMA);
        SET_IRQFLAG(0);
        iis_play(buffer(), 64, TRUE);
    });
    // The low bits carry the length, 64 bytes. The digit that is d in the single transfer is 3
    // here, and this transfer starts over without raising an interrupt, as the final count of 0
    // checks.
    EXPECT_EQ(peek(BDICNT0.address), 0x44300040u);
    frames(49);  // 48 frames out, the first right entry half a frame after the first frame's start
    ASSERT_GE(sent.size(), 48u);
    // 48 frames are three passes over the 16, so i % 16 also covers the two joins.
    for (size_t i = 0; i < 48; ++i) EXPECT_EQ(sent[i], frames_from(100, 16)[i % 16]) << "frame " << i;
    EXPECT_EQ(status(), TRUE);
    EXPECT_EQ(board.intc.pending() & BIT_BDMA0, 0u);

    call([] { iis_pause(); });
    EXPECT_EQ(status(), FALSE);
    const size_t at_pause = sent.size();
    frames(10);
    EXPECT_EQ(sent.size(), at_pause);

    call([] { iis_continue(); });
    EXPECT_EQ(status(), TRUE);
    frames(10);
    EXPECT_GT(sent.size(), at_pause + 8);
    EXPECT_EQ(cpu.irqs_taken(), 0u);
}

TEST_F(IisTest, DmaRecordFillsTheBufferAndEnds) {
    counting_input();
    buffer()[128] = 0x5a5a;
    call([] {
        iis_init(IIS_DMA);
        iis_rec(buffer(), 0x100);
    });
    EXPECT_EQ(peek(BDISRC0.address), 0x71d18010u);
    EXPECT_EQ(peek(BDIDES0.address), kBuffer | 0x90000000);
    EXPECT_EQ(peek(BDICNT0.address), 0x44d00100u);
    EXPECT_EQ(peek(IISMOD.address), 0x49u);
    EXPECT_EQ(peek(IISFCON.address) & 0xf00, 0x500u);
    EXPECT_EQ(peek(IISCON.address) & 0x3f, 0x13u);
    wait_end();
    // The input count at which recording starts is not fixed, so it is read from the buffer and
    // the rest must follow without a gap: if first is 2, frame 3 must be (5, 1005).
    const int16 first = buffer()[0];
    for (int k = 0; k < 64; ++k) {
        EXPECT_EQ(buffer()[2 * k], first + k) << "frame " << k;
        EXPECT_EQ(buffer()[2 * k + 1], 1000 + first + k) << "frame " << k;
    }
    EXPECT_EQ(buffer()[128], 0x5a5a);
    EXPECT_EQ(cpu.irqs_taken(), 1u);
}

TEST_F(IisTest, ANewTransferWaitsForTheRunningOne) {
    fill(buffer(), 100, 16);
    fill(buffer(0x1000), 500, 16);
    const vboard::Picos start = board.clock.now();
    call([] {
        iis_init(IIS_DMA);
        SET_IRQFLAG(0);
        iis_play(buffer(), 64, FALSE);
        iis_play(buffer(0x1000), 64, FALSE);
    });
    // The second iis_play can go ahead once DMA has moved the first buffer's last entry, with up
    // to 4 of its 16 frames still in the FIFO; hence 16 - 4 = 12.
    EXPECT_GE(board.clock.now() - start, 12 * board.iis.frame_period()) << "the first 12 frames had to go";
    EXPECT_EQ(peek(BDISRC0.address), (kBuffer + 0x1000) | 0x50000000);
    wait_end();
    // The first buffer's leftover frames go out ahead of the second's, so all 16 count; the second
    // may leave 4 of its own behind: 16 + 12 = 28.
    ASSERT_GE(sent.size(), 28u);
    EXPECT_EQ(std::vector<StereoFrame>(sent.begin(), sent.begin() + 16), frames_from(100, 16));
    EXPECT_EQ(std::vector<StereoFrame>(sent.begin() + 16, sent.begin() + 28), frames_from(500, 12));
}

TEST_F(IisTest, ABufferTheFifoSwallowsAtOnceStillEnds) {
    fill(buffer(), 100, 4);
    call([] {
        iis_init(IIS_DMA);
        SET_IRQFLAG(0);
        // 16 bytes are 8 entries, exactly the FIFO's size, so DMA can finish without waiting for a
        // frame to leave; the end interrupt must still come and the status must still drop to
        // FALSE.
        iis_play(buffer(), 16, FALSE);
    });
    wait_end();
    EXPECT_EQ(cpu.irqs_taken(), 1u);
    EXPECT_EQ(status(), FALSE);
}

}  // namespace
