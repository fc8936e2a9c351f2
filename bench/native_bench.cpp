// Host-side costs: one mixer tick with all sixteen tracks sounding, and the
// native CPU's speed in virtual cycles per wall-clock second.
#include "board/board.h"
#include "cpu/native_cpu.h"
#include "proyecto.h"
#include "s3c44b0x.h"

#include <benchmark/benchmark.h>


namespace {

constexpr uint32_t kSoundArea = 0x0c400000;
// A frame is two samples, so the buffer holds 120000 samples or 240000 bytes and ends before
// 0x0c43a980, within the board's RAM.
constexpr uint32_t kFrames = 60000;

// A board at 64 MHz with the IIS running, and the native CPU on it.
struct Harness {
    Harness() {
        auto poke = [&](uint32_t a, uint32_t v) { board.bus.store(a, 4, v); };
        poke(0x01d30000, 0);  // watchdog off, as sys_init does
        poke(0x01d80000, 0x38021);
        poke(0x01d18008, 0x77);
        poke(0x01d18004, 0xc9);
        poke(0x01d1800c, 0x300);
        poke(0x01d18000, 3);
    }
    vboard::Board board;
    vboard::NativeCpu cpu{board};
};

// The benchmark's loop runs inside the firmware's context, as the interrupt would.
void BM_MixerTickSixteenTracks(benchmark::State &state) {
    Harness h;
    auto *samples = reinterpret_cast<fix16 *>(static_cast<uintptr_t>(kSoundArea));
    for (uint32_t i = 0; i < 2 * kFrames; ++i) samples[i] = static_cast<fix16>(i * 7);
    for (track_t &t : tracks) {
        t.saddr = samples;
        t.eaddr = samples + 2 * kFrames;
        t.caddr = samples;
        t.loop = 1;
        t.on = 1;
        t.playing = 1;
    }
    mixer_set_rate(15625);  // the IIS line's rate at 64 MHz, as main sets it
    const vboard::Picos period = vboard::kPicosPerSecond / FS;
    uint64_t n = 0;
    h.cpu.call([&] {
        for (auto _ : state) {
            isr_timer0();
            h.board.clock.run_until(h.board.clock.now() + period);
            if (++n % (kFrames - 1) == 0) {
                for (track_t &t : tracks) t.caddr = t.saddr;
            }
        }
    });
    state.counters["ticks/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MixerTickSixteenTracks)->UseRealTime();

void BM_NativeCpuVirtualCyclesPerSecond(benchmark::State &state) {
    Harness h;
    const vboard::Picos start = h.board.clock.now();
    h.cpu.call([&] {
        for (auto _ : state) {
            uint32_t acc = 0;
            for (int i = 0; i < 500; ++i) {  // alternating registers: not a poll to skip
                acc += INTMSK;
                acc += INTPND;
            }
            benchmark::DoNotOptimize(acc);
        }
    });
    const double cycles = static_cast<double>(h.board.clock.now() - start) * 64e6 / static_cast<double>(vboard::kPicosPerSecond);
    state.counters["virtual_cycles/s"] = benchmark::Counter(cycles, benchmark::Counter::kIsRate);
    state.counters["accesses/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1000, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_NativeCpuVirtualCyclesPerSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
