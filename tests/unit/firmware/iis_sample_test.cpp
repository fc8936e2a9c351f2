// One-frame transfers: iis_putSample waits for room for two entries and
// iis_getSample for two entries, polling the FIFO counts.
#include "board_fixture.h"
#include "iis.h"

#include <utility>
#include <vector>

namespace {

constexpr uint32_t kIiscon = 0x01d18000, kIismod = 0x01d18004, kIispsr = 0x01d18008, kIisfcon = 0x01d1800c,
                   kIisfif = 0x01d18010;

class IisSampleTest : public BoardTest {
protected:
    // IISCON is not written here, so the interface stays off until a test pokes 3 into it; the
    // tests that queue entries or expect an endless wait rely on that.
    IisSampleTest() {
        poke(0x01d30000, 0);
        poke(0x01d80000, 0x38021);
        poke(kIispsr, 0x77);
        poke(kIismod, 0xc9);
        poke(kIisfcon, 0x300);
        board.iis.add_tx_tap([this](int16_t l, int16_t r, bool underrun) {
            // Frames sent with too little in the FIFO are dropped, so sent holds just what queue()
            // or the firmware wrote.
            if (!underrun) sent.emplace_back(l, r);
        });
    }
    // Counts single entries, not frames: queue(8) fills the FIFO with the four frames (100, 101)
    // to (106, 107).
    void queue(int entries) {
        for (int i = 0; i < entries; ++i) poke(kIisfif, 100 + i);
    }
    std::vector<std::pair<int16_t, int16_t>> sent;
};

class PutSampleRoom : public IisSampleTest, public ::testing::WithParamInterface<int> {};

TEST_P(PutSampleRoom, WritesAtOnceWithSixOrFewerQueued) {
    const int queued = GetParam();
    queue(queued);  // interface off: nothing drains
    call([] { iis_putSample(-1, 2); });
    EXPECT_EQ(board.iis.tx_count(), static_cast<size_t>(queued + 2));
}

// Six is the edge: 6 + 2 = 8 fills the FIFO exactly.
INSTANTIATE_TEST_SUITE_P(Queued, PutSampleRoom, ::testing::Values(0, 1, 5, 6));

class PutSampleFull : public IisSampleTest, public ::testing::WithParamInterface<int> {};

TEST_P(PutSampleFull, WaitsForEverWhileTheInterfaceIsOff) {
    queue(GetParam());
    auto out = run_for([] { iis_putSample(1, 2); }, vboard::millis(5));
    EXPECT_NE(out.stop, vboard::Stop::Returned) << "nothing can drain the FIFO";
    // An unchanged count shows that no half frame slipped in: with 7 queued one slot is free, yet
    // even the first entry is held back.
    EXPECT_EQ(board.iis.tx_count(), static_cast<size_t>(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Queued, PutSampleFull, ::testing::Values(7, 8));

TEST_F(IisSampleTest, AWaitingPutSampleGoesOnWhenTheInterfaceDrains) {
    queue(8);
    poke(kIiscon, 3);
    call([] { iis_putSample(-1, 2); });
    board.clock.run_until(board.clock.now() + vboard::millis(1));
    // Four queued frames plus (-1, 2) make five; the line runs on through the millisecond, but the
    // later frames are underruns and stay out of sent.
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent.front(), (std::pair<int16_t, int16_t>{100, 101}));
    EXPECT_EQ(sent.back(), (std::pair<int16_t, int16_t>{-1, 2})) << "0xFFFF then 0x0002, ch0 first";
}

TEST_F(IisSampleTest, GetSampleWaitsForTwoEntriesAndReturnsThemInOrder) {
    int16_t next = 10;
    board.iis.set_rx_source([&] {
        const std::pair<int16_t, int16_t> frame{next, static_cast<int16_t>(-next)};
        ++next;
        return frame;
    });
    auto out = run_for(
        [] {
            int16 a, b;
            iis_getSample(&a, &b);
        },
        vboard::millis(5));
    EXPECT_NE(out.stop, vboard::Stop::Returned) << "interface off: no frame can arrive";

    // The line brings a frame's left entry at the frame's start and its
    // right one half a frame later: with the left one alone waiting, the
    // call goes on waiting.
    poke(kIiscon, 3);
    const vboard::Picos started = board.clock.now(), period = board.iis.frame_period();
    std::vector<std::pair<vboard::Picos, uint32_t>> counts;  // (time, receive count) of each IISFCON read
    cpu.set_access_hook([&](uint32_t addr, bool is_write, uint32_t value) {
        if (addr == kIisfcon && !is_write) counts.emplace_back(board.clock.now(), value & 0xf);
    });
    int16 ch0 = 0, ch1 = 0;
    call([&] { iis_getSample(&ch0, &ch1); });
    cpu.set_access_hook(nullptr);
    // Still 10, so the timed-out attempt above took no frame from the source.
    EXPECT_EQ(ch0, 10);
    EXPECT_EQ(ch1, -10);
    EXPECT_EQ(board.iis.rx_count(), 0u);
    const vboard::Picos took = board.clock.now() - started;
    EXPECT_GE(took, period + period / 2) << "returned before the right entry came";
    // The extra microsecond leaves room for the last poll: with a 64 us frame the call must take
    // at least 96 us and less than 97 us.
    EXPECT_LT(took, period + period / 2 + vboard::micros(1));
    bool waited_on_one = false;
    // A count of 1 matters from one period on, when the first left entry is due; the right one
    // follows at one and a half.
    for (const auto &[at, count] : counts) waited_on_one |= count == 1 && at >= started + period;
    EXPECT_TRUE(waited_on_one) << "the count read 1 while the left entry waited alone";
}

}  // namespace
