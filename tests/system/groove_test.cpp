// Eight seconds of the default groove through the interrupt controller and
// the IIS model, against a mix computed here from the kit image, the
// patterns and the timing rules alone.
#include "board.h"
#include "cpu/native_cpu.h"
#include "proyecto.h"
#include "s3cev40.h"
#include "system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

const std::string kSounds = std::string(KUVO_BINARY_DIR) + "/assets/sounds.bin";
constexpr uint32_t kSoundBase = 0x0c400000;

struct Sound {
    uint32_t addr, frames;
    const char *pattern;
};

// Tracks 0, 1, 2, 9 and 12 of the initial table.
constexpr std::array<Sound, 5> kGroove = {{
    {0x0c400000, 14820, "00000000000000001001000000000000"},
    {0x0c420000, 15327, "00000000100100000000000010010000"},
    {0x0c440000, 15668, "10010000000000000000000000000000"},
    {0x0c4e0000, 1230, "00100010001000100010001000100010"},
    {0x0c520000, 4562, "10001000100010001000100010001000"},
}};
constexpr std::array<int, 5> kGrooveTracks = {0, 1, 2, 9, 12};

std::vector<int16_t> expected_mix(const std::vector<uint8_t> &kit, size_t ticks) {
    std::array<long, 5> start;
    start.fill(-1);
    std::vector<int16_t> out;
    for (long n = 1; n <= static_cast<long>(ticks); ++n) {
        if (n % 2000 == 0) {
            const long step = ((31 - n / 2000) % 32 + 32) % 32;
            for (size_t t = 0; t < kGroove.size(); ++t) {
                if (kGroove[t].pattern[step] == '1') start[t] = n;
            }
        }
        long sum = 0;
        for (size_t t = 0; t < kGroove.size(); ++t) {
            if (start[t] < 0) continue;
            const long i = n - start[t];
            if (i >= static_cast<long>(kGroove[t].frames)) continue;
            int16_t s;
            std::memcpy(&s, &kit[kGroove[t].addr - kSoundBase + 4 * static_cast<size_t>(i)], 2);
            sum += s;
        }
        long v = sum >= 0 ? sum / 4 : -((-sum + 3) / 4);
        out.push_back(static_cast<int16_t>(std::clamp(v, -32768L, 32767L)));
    }
    return out;
}

TEST(Groove, EightSecondsMatchAnIndependentMix) {
    std::ifstream in(kSounds, std::ios::binary);
    ASSERT_TRUE(in) << kSounds << " is missing (built by the kit target)";
    std::vector<uint8_t> kit((std::istreambuf_iterator<char>(in)), {});

    vboard::Board board;
    vboard::NativeCpu cpu(board);
    std::memcpy(board.bus.sdram().host(kSoundBase), kit.data(), kit.size());
    auto poke = [&](uint32_t a, uint32_t v) { board.bus.store(a, 4, v); };
    poke(0x01d30000, 0);        // watchdog off, as sys_init does
    poke(0x01d80000, 0x38021);  // 64 MHz
    poke(0x01d18008, 0x77);
    poke(0x01d18004, 0xc9);
    poke(0x01d1800c, 0x300);
    poke(0x01d18000, 3);
    poke(0x01e00000, 1);  // vectored IRQ
    poke(0x01e0000c, 0x07ffffff & ~((1u << 26) | (1u << 13)));
    pISR_TIMER0 = ISR_ADDR(isr_timer0);
    for (int t : kGrooveTracks) conmutarPistas(static_cast<uint8>(t));

    // Timer 0 as the interrupt controller sees it: a request every 1/FS s.
    // The line takes 15625 frames a second: once the FIFO is full each tick
    // waits for room, and a request that comes meanwhile is cleared by the
    // tick's acknowledge, so 15625 ticks a second are served, each one frame.
    vboard::Event timer(board.clock, [&] {
        board.intc.request(13);
        timer.schedule_in(vboard::kPicosPerSecond / FS);
    });
    timer.schedule_in(vboard::kPicosPerSecond / FS);

    std::vector<int16_t> played;
    board.iis.add_tx_tap([&](int16_t l, int16_t, bool underrun) {
        if (!underrun) played.push_back(l);
    });
    auto outcome = cpu.call(
        [] {
            SET_IRQFLAG(0);
            for (;;) platform::delay_loop(1000);
        },
        vboard::seconds(8));
    ASSERT_EQ(outcome.stop, vboard::NativeCpu::Stop::Deadline) << outcome.detail;
    ASSERT_GE(played.size(), 124990u);
    ASSERT_LE(played.size(), 125000u);

    const std::vector<int16_t> expected = expected_mix(kit, played.size());
    size_t differing = 0, first = 0;
    for (size_t i = 0; i < played.size(); ++i) {
        if (played[i] != expected[i] && differing++ == 0) first = i;
    }
    EXPECT_EQ(differing, 0u) << "first difference at tick " << first + 1 << ": played " << played[first] << ", expected "
                             << expected[first];
    EXPECT_GT(*std::max_element(played.begin(), played.end()), 1000) << "the groove is audible";
}

}  // namespace
