// The board image's own mixer tick (its ARM code; the firmware's unit tests
// check the host build's C++): the frame it queues and the state it leaves
// in the track table, on the image brought up as far as
// the mixer needs (the boot ROM, sys_init, the IIS polling, 15625 ticks a
// second). Every track is used, since each has code of its own.
#include "board/board.h"
#include "board/elf.h"
#include "cpu/arm_cpu.h"
#include "cpu/boot_rom.h"
#include "built_board.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Named: the file is compiled with others as one unit.
namespace image_mixer {

namespace rom = vboard::boot_rom;

constexpr uint32_t kSounds = 0x0c400000, kIntmsk = 0x01e0000c, kIspc = 0x01e00024, kIisfif = 0x01d18010;
constexpr uint32_t kTracks = 16, kTrackBytes = 48, kCaddr = 8, kOn = 12, kPlaying = 13, kLoop = 14, kSlots = 15;
constexpr uint32_t kEint2 = 1u << 23, kTimer0 = 1u << 13;

class ImageMixer : public ::testing::Test {
protected:
    void SetUp() override {
        const std::filesystem::path elf = built::board_elf();
        if (!std::ifstream(elf)) FAIL() << elf << " is missing: build the board image first (make board)";
        image = vboard::read_elf(elf);
        vboard::ElfImage boot_only = image;
        boot_only.entry = rom::kReturnTrap;  // the ROM's reset code, then straight back
        arm.load(boot_only);
        ASSERT_EQ(arm.run().stop, vboard::Stop::Returned);
        for (const char *s : {"spdata", "spvars", "spcode"}) {  // what kuvo_cstart copies
            const std::string name = std::string("_") + s;
            const uint32_t start = sym(name + "_start"), end = sym(name + "_end"), load = sym(name + "_load");
            for (uint32_t a = start; a < end; a += 4) board.bus.store(a, 4, board.bus.load(load + a - start, 4));
            arm.memory_written(start, end - start);
        }
        call("_Z8sys_initv");
        call("_Z8iis_inith", 2);  // IIS_POLLING
        call("_Z14mixer_set_ratet", 15625);
        for (uint32_t t = 0; t < kTracks; ++t) {
            for (uint32_t f = 0; f < kTrackBytes; ++f) board.bus.store(track(t) + f, 1, 0);
        }
        board.bus.add_write_tap([this](uint32_t addr, uint32_t value) {
            if (addr == kIisfif || addr == kIntmsk || addr == kIspc) writes.emplace_back(addr, value);
        });
    }

    uint32_t sym(const std::string &name) const {
        const auto v = image.symbol(name);
        EXPECT_TRUE(v.has_value()) << name;
        return v.value_or(0);
    }
    uint32_t track(uint32_t t) const { return sym("tracks") + t * kTrackBytes; }
    uint32_t byte(uint32_t t, uint32_t field) { return board.bus.load(track(t) + field, 1); }
    uint32_t caddr(uint32_t t) { return board.bus.load(track(t) + kCaddr, 4); }

    // Track t with a sound of `frames` frames, frame i's channel 0 at value(i),
    // mixed from frame `at`; on, playing and looping as given; no step set.
    uint32_t sound(uint32_t t, uint32_t frames, int16_t (*value)(uint32_t, uint32_t), uint32_t at, uint32_t on,
                   uint32_t playing, uint32_t loop) {
        const uint32_t s = kSounds + t * 0x1000;
        for (uint32_t i = 0; i < frames; ++i) {
            board.bus.store(s + 4 * i, 2, static_cast<uint16_t>(value(t, i)));
            board.bus.store(s + 4 * i + 2, 2,
                            0x7777);  // channel 1: the mixer must not read it
        }
        board.bus.store(track(t), 4, frames == 0 ? 0 : s);
        board.bus.store(track(t) + 4, 4, frames == 0 ? 0 : s + 4 * frames);
        board.bus.store(track(t) + kCaddr, 4, frames == 0 ? 0 : s + 4 * at);
        board.bus.store(track(t) + kOn, 1, on);
        board.bus.store(track(t) + kPlaying, 1, playing);
        board.bus.store(track(t) + kLoop, 1, loop);
        return s;
    }
    // Ticks left in the step (0: this tick starts the next one) and the current
    // step.
    void clock(uint16_t ticks_left, uint8_t slot) {
        board.bus.store(sym("_ZN12_GLOBAL__N_15ticksE"), 2, ticks_left);
        board.bus.store(sym("_ZN12_GLOBAL__N_111slot_numberE"), 1, slot);
    }

    // One tick as the IRQ runs it; the frame it queued (both channels the same).
    int16_t tick() {
        writes.clear();
        arm.set_cpsr(0xd2);
        arm.set_spsr(0xd3);
        arm.set_reg(13, sym("_irq_stack_top"));
        arm.set_reg(14, rom::kReturnTrap + 4);
        arm.set_reg(15, sym("_Z10isr_timer0v"));
        const vboard::Outcome o = arm.run(board.clock.now() + vboard::millis(1));
        EXPECT_EQ(o.stop, vboard::Stop::Returned) << o.detail;
        EXPECT_EQ(arm.cpsr() & 0x1f, 0x13u) << "back in the interrupted mode";
        board.clock.run_until(board.clock.now() + vboard::micros(64));  // the IIS plays the frame
        std::vector<uint32_t> frame;
        for (const auto &[addr, value] : writes) {
            if (addr == kIisfif) frame.push_back(value);
        }
        EXPECT_EQ(frame.size(), 2u);
        EXPECT_EQ(frame.front(), frame.back());
        return static_cast<int16_t>(frame.empty() ? 0 : frame.front());
    }

    void call(const std::string &name, uint32_t r0 = 0) {
        arm.set_cpsr(0xd3);
        arm.set_reg(13, rom::kSvcStack);
        arm.set_reg(0, r0);
        arm.set_reg(14, rom::kReturnTrap);
        arm.set_reg(15, sym(name));
        ASSERT_EQ(arm.run(board.clock.now() + vboard::seconds(2)).stop, vboard::Stop::Returned) << name;
    }

    vboard::Board board;
    vboard::ArmCpu arm{board};
    vboard::ElfImage image;
    std::vector<std::pair<uint32_t, uint32_t>> writes;  // IISFIF, INTMSK and I_ISPC, in order
};

int16_t rising(uint32_t t, uint32_t i) { return static_cast<int16_t>(100 * (t + 1) + i); }
int16_t loudest(uint32_t, uint32_t) { return 32767; }
int16_t lowest(uint32_t, uint32_t) { return -32768; }
int16_t minus_five(uint32_t, uint32_t) { return -5; }

TEST_F(ImageMixer, ATickMixesEverySoundingTrackMasksTheTouchAndAcknowledges) {
    clock(100, 7);
    int32_t sum = 0;
    for (uint32_t t = 0; t < kTracks; ++t) {
        sound(t, 50, rising, 3 + t, 1, 1, t % 2);
        sum += rising(t, 3 + t);
    }
    board.bus.store(kIntmsk, 4, 0x07ffffff & ~(kEint2 | kTimer0));
    EXPECT_EQ(tick(), sum >> 2);
    for (uint32_t t = 0; t < kTracks; ++t) {
        EXPECT_EQ(caddr(t), kSounds + t * 0x1000 + 4 * (4 + t)) << "track " << t << ": the next frame";
        EXPECT_EQ(byte(t, kPlaying), 1u) << t;
    }
    EXPECT_EQ(board.bus.load(sym("_ZN12_GLOBAL__N_15ticksE"), 2), 99u);
    EXPECT_EQ(board.bus.load(sym("_ZN12_GLOBAL__N_111slot_numberE"), 1), 7u);
    ASSERT_EQ(writes.size(), 5u);
    EXPECT_EQ(writes[0], (std::pair{kIntmsk, 0x07ffffff & ~kTimer0})) << "the touch masked first";
    EXPECT_EQ(writes[3], (std::pair{kIspc, kTimer0})) << "then the frame, then timer 0 acknowledged";
    EXPECT_EQ(writes[4], (std::pair{kIntmsk, 0x07ffffff & ~(kEint2 | kTimer0)})) << "the touch unmasked last";
}

TEST_F(ImageMixer, TheSumIsFlooredByFourAndSaturated) {
    const std::pair<int16_t (*)(uint32_t, uint32_t), int16_t> cases[] = {
        {loudest, 32767}, {lowest, -32768}, {minus_five, -20}};  // -80 / 4
    for (const auto &[value, expected] : cases) {
        clock(100, 7);
        for (uint32_t t = 0; t < kTracks; ++t) sound(t, 2, value, 0, 1, 1, 1);
        EXPECT_EQ(tick(), expected);
    }
    clock(100, 7);
    for (uint32_t t = 1; t < kTracks; ++t) sound(t, 2, minus_five, 0, 0, 1, 1);  // off: not mixed
    sound(0, 2, minus_five, 0, 1, 1, 1);
    EXPECT_EQ(tick(), -2) << "the floor of -5 / 4";
}

// A sound's last frame, one already over, a track off while playing, one
// not playing: each as the C++'s sound_ended leaves it.
TEST_F(ImageMixer, EndsOfSound) {
    clock(100, 7);
    sound(2, 5, rising, 4, 1, 1,
          1);  // the last frame of a pattern track: silent, still on
    sound(9, 5, rising, 4, 1, 1,
          0);                          // the last frame of a one-shot track: it goes off
    sound(13, 5, rising, 5, 1, 1, 0);  // over already: nothing mixed, off
    sound(0, 0, rising, 0, 1, 1, 1);   // no sound at all
    sound(15, 5, rising, 1, 0, 1, 0);  // off while playing: left alone
    sound(6, 5, rising, 1, 1, 0, 1);   // on, not playing: left alone
    EXPECT_EQ(tick(), (rising(2, 4) + rising(9, 4)) >> 2);
    const uint32_t expected[][4] = {// track, on, playing, caddr frame
                                    {2, 1, 0, 5},
                                    {9, 0, 0, 5},
                                    {13, 0, 0, 5},
                                    {15, 0, 1, 1},
                                    {6, 1, 0, 1}};
    for (const auto &[t, on, playing, frame] : expected) {
        EXPECT_EQ(byte(t, kOn), on) << "track " << t;
        EXPECT_EQ(byte(t, kPlaying), playing) << "track " << t;
        EXPECT_EQ(caddr(t), kSounds + t * 0x1000 + 4 * frame) << "track " << t;
    }
    EXPECT_EQ(byte(0, kOn), 1u);
    EXPECT_EQ(byte(0, kPlaying), 0u);
    EXPECT_EQ(caddr(0), 0u);
}

// A step start: the step counted down (0 to 31), the ticks of a step again,
// and every track on whose step is set (loop & step == 1) started from its
// first frame; the others go on or stay silent.
TEST_F(ImageMixer, AStepStartStartsTheTracksWhoseStepIsSet) {
    clock(0, 0);
    int32_t sum = 0;
    for (uint32_t t = 0; t < kTracks; ++t) {
        sound(t, 50, rising, 20, 1, t < 8 ? 1 : 0, 1);
        board.bus.store(track(t) + kSlots + 31, 1, t % 4 == 3 ? 2 : t % 4 == 2 ? 3 : 1);
        board.bus.store(track(t) + kSlots + 30, 1,
                        1);  // the step before: not this one
    }
    board.bus.store(track(5) + kLoop, 1,
                    0);                      // a one-shot track is not started by its pattern
    board.bus.store(track(12) + kOn, 1, 0);  // nor a track that is off
    const auto starts = [](uint32_t t) { return t % 4 != 3 && t != 5 && t != 12; };
    const auto goes_on = [&](uint32_t t) { return !starts(t) && t < 8; };  // playing from where it was
    for (uint32_t t = 0; t < kTracks; ++t) sum += starts(t) ? rising(t, 0) : goes_on(t) ? rising(t, 20) : 0;
    EXPECT_EQ(tick(), sum >> 2);
    EXPECT_EQ(board.bus.load(sym("_ZN12_GLOBAL__N_111slot_numberE"), 1), 31u);
    EXPECT_EQ(board.bus.load(sym("_ZN12_GLOBAL__N_15ticksE"), 2), board.bus.load(sym("TPS"), 2) - 1);
    for (uint32_t t = 0; t < kTracks; ++t) {
        EXPECT_EQ(byte(t, kPlaying), starts(t) || goes_on(t) ? 1u : 0u) << "track " << t;
        EXPECT_EQ(caddr(t), kSounds + t * 0x1000 + 4 * (starts(t) ? 1 : goes_on(t) ? 21 : 20)) << "track " << t;
    }
    // A started track without a sound ends on the same tick; one with a
    // single frame plays it and ends.
    clock(0, 5);
    for (uint32_t t = 0; t < kTracks; ++t) board.bus.store(track(t) + kOn, 1, 0);
    sound(4, 0, rising, 0, 1, 0, 1);
    sound(11, 1, rising, 0, 1, 0, 1);
    board.bus.store(track(4) + kSlots + 4, 1, 1);
    board.bus.store(track(11) + kSlots + 4, 1, 1);
    EXPECT_EQ(tick(), rising(11, 0) >> 2);
    EXPECT_EQ(board.bus.load(sym("_ZN12_GLOBAL__N_111slot_numberE"), 1), 4u);
    for (uint32_t t : {4u, 11u}) {
        EXPECT_EQ(byte(t, kOn), 1u) << t;
        EXPECT_EQ(byte(t, kPlaying), 0u) << t;
    }
    EXPECT_EQ(caddr(4), 0u);
    EXPECT_EQ(caddr(11), kSounds + 11 * 0x1000 + 4);
}

}  // namespace image_mixer
