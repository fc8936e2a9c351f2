// The board image on the ARM core: the cost of one mixer tick in guest
// instructions and core cycles (against the 4000 cycles between two ticks at
// 64 MHz), and the emulator's speed under load (guest MIPS, real-time factor).
#include "board.h"
#include "cpu/arm_cpu.h"
#include "cpu/boot_rom.h"
#include "elf.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace rom = vboard::boot_rom;

constexpr uint32_t kSoundArea = 0x0c400000;
constexpr uint32_t kFrames = 60000;
constexpr uint32_t kTracks = 16, kTrackBytes = 48;  // board layout: 3 pointers, on, playing, loop, 32 steps
constexpr uint32_t kFs = 16000;
constexpr double kCyclesPerTick = 64e6 / kFs;
constexpr uint32_t kSvc = 0xd3, kIrq = 0xd2;

std::string board_elf() {
    if (const char *p = std::getenv("KUVO_BOARD_ELF"); p != nullptr && *p != '\0') return p;
    return std::string(KUVO_SOURCE_DIR) + "/build/board/kuvo.elf";
}

// The image loaded on a board, brought up as far as the mixer needs: the ROM's
// stacks, sys_init (64 MHz), the IIS in polling mode, all sixteen tracks
// sounding one long sound.
class ArmHarness {
public:
    ArmHarness() : arm(board) {
        image = vboard::read_elf(board_elf());
        vboard::ElfImage stacks_only = image;
        stacks_only.entry = rom::kReturnTrap;  // the ROM's reset code, then straight back
        arm.load(stacks_only);
        expect_return(arm.run(), "boot ROM");
        call("_Z8sys_initv");
        call("_Z8iis_inith", 2);  // IIS_POLLING
        for (uint32_t i = 0; i < 2 * kFrames; ++i) board.bus.store(kSoundArea + 2 * i, 2, (i * 7) & 0xffff);
        const uint32_t tracks = sym("tracks");
        for (uint32_t t = 0; t < kTracks; ++t) {
            const uint32_t rec = tracks + t * kTrackBytes;
            board.bus.store(rec, 4, kSoundArea);
            board.bus.store(rec + 4, 4, kSoundArea + 4 * kFrames);
            board.bus.store(rec + 12, 1, 1);  // on
            board.bus.store(rec + 13, 1, 1);  // playing
            board.bus.store(rec + 14, 1, 1);  // loop
        }
        rewind();
    }

    uint32_t sym(const std::string &name) const {
        auto v = image.symbol(name);
        if (!v) throw std::runtime_error(board_elf() + ": no symbol " + name);
        return *v;
    }
    // Runs a function of the image in supervisor mode until it returns.
    void call(const std::string &name, uint32_t r0 = 0, uint32_t r1 = 0) {
        arm.set_cpsr(kSvc);
        arm.set_reg(13, rom::kSvcStack);
        arm.set_reg(0, r0);
        arm.set_reg(1, r1);
        arm.set_reg(14, rom::kReturnTrap);
        arm.set_reg(15, sym(name));
        expect_return(arm.run(board.clock.now() + vboard::seconds(2)), name);
    }
    // One mixer tick as the IRQ would run it: IRQ mode, returning with subs pc, lr, #4.
    void tick(uint32_t isr) {
        arm.set_cpsr(kIrq);
        arm.set_spsr(kSvc);
        arm.set_reg(13, rom::kIrqStack);
        arm.set_reg(14, rom::kReturnTrap + 4);
        arm.set_reg(15, isr);
        expect_return(arm.run(board.clock.now() + vboard::millis(1)), "isr_timer0");
    }
    void rewind() {
        const uint32_t tracks = sym("tracks");
        for (uint32_t t = 0; t < kTracks; ++t) board.bus.store(tracks + t * kTrackBytes + 8, 4, kSoundArea);
    }

    vboard::Board board;
    vboard::ArmCpu arm;
    vboard::ElfImage image;

private:
    static void expect_return(const vboard::Outcome &o, const std::string &what) {
        if (o.stop != vboard::Stop::Returned) throw std::runtime_error(what + " did not return: " + o.detail);
    }
};

std::unique_ptr<ArmHarness> make_harness(benchmark::State &state) {
    if (!std::ifstream(board_elf())) {
        state.SkipWithError((board_elf() + " is missing: build the board image first (make board)").c_str());
        return nullptr;
    }
    return std::make_unique<ArmHarness>();
}

void BM_ArmMixerTickSixteenTracks(benchmark::State &state) {
    auto h = make_harness(state);
    if (!h) return;
    const uint32_t isr = h->sym("_Z10isr_timer0v");
    const vboard::Picos period = vboard::kPicosPerSecond / kFs;
    const uint64_t insns0 = h->arm.instructions(), cycles0 = h->arm.cycles();
    uint64_t n = 0;
    for (auto _ : state) {
        h->tick(isr);
        h->board.clock.run_until(h->board.clock.now() + period);  // the IIS drains its frame
        if (++n % (kFrames - 1) == 0) h->rewind();
    }
    const auto ticks = static_cast<double>(state.iterations());
    const double cycles = static_cast<double>(h->arm.cycles() - cycles0) / ticks;
    state.counters["guest_insns/tick"] = static_cast<double>(h->arm.instructions() - insns0) / ticks;
    state.counters["cycles/tick"] = cycles;
    state.counters["budget_used_%"] = 100.0 * cycles / kCyclesPerTick;
    state.counters["ticks/s"] = benchmark::Counter(ticks, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ArmMixerTickSixteenTracks);

// The mixer at 16 kHz through the real interrupt path (timer 0, the ROM's
// vector, pISR_TIMER0) under a foreground loop of the board's own: either
// redrawing the frame buffer without a pause (every cycle of the core is
// emulated; stores to RAM are the engine's slow path), or waiting for a key as
// the control loop does (the poll skips to the next tick).
struct Foreground {
    std::vector<uint32_t> words;
    const char *literal;  // symbol whose address ends the loop's words, if any
};
const Foreground kRedrawing = {{
                                   0xe59f3008,  // loop: ldr r3, [pc, #8]
                                   0xe1a0e00f,  //       mov lr, pc
                                   0xe12fff13,  //       bx r3
                                   0xeafffffb,  //       b loop
                               },
                               "_Z9lcd_clearv"};
const Foreground kWaitingForAKey = {{
                                        0xe59f0008,  //       ldr r0, [pc, #8]
                                        0xe5901000,  // wait: ldr r1, [r0]
                                        0xe3110002,  //       tst r1, #2  (any-key line: high, no key down)
                                        0x1afffffc,  //       bne wait
                                        0x01d20044,  //       PDATG
                                    },
                                    nullptr};

void BM_ArmMixerUnderForeground(benchmark::State &state, const Foreground &foreground) {
    auto h = make_harness(state);
    if (!h) return;
    h->call("_Z16timer0_open_tickPFvvEt", h->sym("_Z10isr_timer0v"), kFs);
    constexpr uint32_t kLoop = 0x0c200000;
    std::vector<uint32_t> words = foreground.words;
    if (foreground.literal != nullptr) words.push_back(h->sym(foreground.literal));
    for (size_t i = 0; i < words.size(); ++i) h->board.bus.store(kLoop + 4 * static_cast<uint32_t>(i), 4, words[i]);
    h->arm.set_cpsr(0x53);  // supervisor, IRQ on
    h->arm.set_reg(13, rom::kSvcStack);
    h->arm.set_reg(15, kLoop);

    const vboard::Picos slice = vboard::millis(10);
    const uint64_t insns0 = h->arm.instructions(), irqs0 = h->arm.irqs_taken();
    const vboard::Picos t0 = h->board.clock.now();
    double wall = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto o = h->arm.run(h->board.clock.now() + slice);
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (o.stop != vboard::Stop::Deadline) {
            state.SkipWithError(("the run ended early: " + o.detail).c_str());
            return;
        }
        h->rewind();  // every track keeps sounding
    }
    const double virtual_s = static_cast<double>(h->board.clock.now() - t0) / static_cast<double>(vboard::kPicosPerSecond);
    state.counters["guest_MIPS"] = static_cast<double>(h->arm.instructions() - insns0) / wall / 1e6;
    state.counters["real_time_factor"] = virtual_s / wall;
    state.counters["ticks/virtual_s"] = static_cast<double>(h->arm.irqs_taken() - irqs0) / virtual_s;
}
BENCHMARK_CAPTURE(BM_ArmMixerUnderForeground, redrawing, kRedrawing)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ArmMixerUnderForeground, waiting_for_a_key, kWaitingForAKey)->Unit(benchmark::kMillisecond);

}  // namespace
