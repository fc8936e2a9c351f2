// The default groove against a mix computed here from the kit image, the
// patterns and the timing rules alone: eight seconds of the mixer alone on
// the native CPU (its handler called through the interrupt controller, the
// tracks switched on before the first tick), and the groove switched on from
// the keypad on both CPUs.
#include "built_board.h"
#include "board/board.h"
#include "cpu/native_cpu.h"
#include "cpus.h"
#include "groove.h"
#include "proyecto.h"
#include "s3cev40.h"
#include "system.h"
#include "whole_board.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {

const std::string kSounds = built::kit().string();

// The number of ticks where played and expected differ, and the first.
::testing::AssertionResult same_mix(const std::vector<int16_t> &played, const std::vector<int16_t> &expected) {
    size_t differing = 0, first = 0;
    for (size_t i = 0; i < played.size(); ++i) {
        if (played[i] != expected[i] && differing++ == 0) first = i;
    }
    if (differing == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << differing << " ticks differ, the first tick " << first + 1 << ": played "
                                         << played[first] << ", expected " << expected[first];
}

TEST(Groove, EightSecondsMatchAnIndependentMix) {
    const std::vector<uint8_t> kit = groove::read_kit(kSounds);
    ASSERT_FALSE(kit.empty()) << kSounds << " is missing (built by the kit target)";

    vboard::Board board;
    vboard::NativeCpu cpu(board);
    std::memcpy(board.bus.sdram().host(groove::kSoundBase), kit.data(), kit.size());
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
    mixer_set_rate(15625);
    for (const groove::Track &t : groove::kTracks) conmutarPistas(static_cast<uint8>(t.number));

    // Timer 0 as the interrupt controller sees it: a request every 1/15625 s,
    // the line's frame period, so each tick finds room for its frame.
    vboard::Event timer(board.clock, [&] {
        board.intc.request(13);
        timer.schedule_in(vboard::kPicosPerSecond / 15625);
    });
    timer.schedule_in(vboard::kPicosPerSecond / 15625);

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

    EXPECT_TRUE(same_mix(played, groove::expected_mix(kit, played.size(), {})));
    EXPECT_GT(*std::max_element(played.begin(), played.end()), 1000) << "the groove is audible";
}

class GrooveFromTheKeys : public WholeBoard, public ::testing::TestWithParam<vboard::CpuKind> {
protected:
    GrooveFromTheKeys() : WholeBoard(GetParam()) {}
};

// Each track is switched on by a short press and sounds from the first step
// start after the firmware took the key, which the line shows; the script's
// presses land well inside steps on both CPUs, so no switch meets a step start.
TEST_P(GrooveFromTheKeys, PlaysTheIndependentMixFromEachTracksFirstStep) {
    const std::vector<uint8_t> kit = groove::read_kit(kSounds);
    ASSERT_FALSE(kit.empty()) << kSounds << " is missing (built by the kit target)";
    std::string script = "calibrate\nwait until marker 15 off timeout 3s\n";
    for (const groove::Track &t : groove::kTracks) {
        script += "press " + std::to_string(t.number) + "\nwait until marker " + std::to_string(t.number) +
                  " on timeout 1s\n";
    }
    play(script + "wait 4s\n");

    std::array<long, groove::kTracks.size()> armed{};
    for (size_t i = 0; i < armed.size(); ++i) {
        armed[i] = static_cast<long>(first_on(groove::kTracks[i].number));
        ASSERT_NE(armed[i], 0) << "track " << groove::kTracks[i].number << " was never on";
        const long into_step = armed[i] % groove::kTicksPerStep;
        ASSERT_TRUE(into_step > 2 && into_step < groove::kTicksPerStep - 2)
            << "track " << groove::kTracks[i].number << " switched on at tick " << armed[i] << ", at a step start";
    }
    std::vector<int16_t> played;
    for (const Tick &t : ticks()) played.push_back(t.sample);
    ASSERT_GT(played.size(), static_cast<size_t>(armed.back() + 4 * 15625 - 100)) << "4 s of the whole groove, 15625 ticks a second";
    EXPECT_TRUE(same_mix(played, groove::expected_mix(kit, played.size(), armed)));
    EXPECT_GT(*std::max_element(played.begin(), played.end()), 1000) << "the groove is audible";
}

KUVO_ON_BOTH_CPUS(GrooveFromTheKeys);

}  // namespace
