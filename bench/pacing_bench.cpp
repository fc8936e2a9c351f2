// The mixer paced by the IIS transmit FIFO, on the whole firmware with two
// tracks of the groove playing: of timer 0's 16000 requests a second, the
// ticks served and those lost, the line's underruns, and the share of the
// processor's time that the ticks spend waiting in iis_putSample for room
// (the control loop gets the rest), as the IIS model sees it: from a look at
// the FIFO count that shows no room to the next write.
#include "board/board.h"
#include "run/boot.h"
#include "font8x16.h"
#include "run/session.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

using vboard::Picos;

constexpr int kTimer0 = 0, kTimer0Source = 13;
constexpr Picos kSlice = vboard::millis(100);

// The firmware on the track screen with tracks 0 and 12 on.
struct Groove {
    explicit Groove(vboard::CpuKind kind) {
        vboard::BootOptions boot;
        boot.cpu = kind;
        boot.sounds = std::string(KUVO_BINARY_DIR) + "/assets/sounds.bin";
        boot.wallpaper = std::string(KUVO_BINARY_DIR) + "/assets/wallpaper.bmp";
        cpu = vboard::boot(board, boot);
        vboard::SessionOptions options;
        options.out_dir = std::filesystem::temp_directory_path() / "kuvo_pacing_bench";
        vboard::Session session(board, *cpu, options);
        const auto script = vboard::scenario::parse_text(
            "calibrate\nwait 1s\nwait until marker 0 off timeout 1s\n"
            "press 0\nwait until marker 0 on timeout 1s\npress 12\nwait until marker 12 on timeout 1s\nwait 500ms\n",
            "pacing.kuvo");
        const auto report = session.run(script, vboard::scenario::Font(font));
        if (!report.ok()) throw std::runtime_error("the groove did not start: " + report.stop_detail);
    }

    vboard::Board board;
    std::unique_ptr<vboard::Cpu> cpu;
};

void BM_MixerPacedByTheFifo(benchmark::State &state, vboard::CpuKind kind) {
    if (kind == vboard::CpuKind::Arm && !std::filesystem::exists(vboard::default_board_elf())) {
        state.SkipWithError("the board image is missing: build it first (make board)");
        return;
    }
    Groove g(kind);
    const Picos t0 = g.board.clock.now();
    const uint64_t served0 = g.board.intc.served(kTimer0Source), asked0 = g.board.timers.expiries(kTimer0);
    const uint64_t underruns0 = g.board.audio().underruns;
    const Picos waited0 = g.board.iis.tx_wait();
    for (auto _ : state) {
        const auto out = g.cpu->run(g.board.clock.now() + kSlice);
        if (out.stop != vboard::Stop::Deadline) {
            state.SkipWithError(("the run ended early: " + out.detail).c_str());
            return;
        }
    }
    const double seconds = static_cast<double>(g.board.clock.now() - t0) / static_cast<double>(vboard::kPicosPerSecond);
    const auto served = static_cast<double>(g.board.intc.served(kTimer0Source) - served0);
    const auto asked = static_cast<double>(g.board.timers.expiries(kTimer0) - asked0);
    state.counters["ticks_served/s"] = served / seconds;
    state.counters["ticks_lost/s"] = (asked - served) / seconds;
    state.counters["underruns"] = static_cast<double>(g.board.audio().underruns - underruns0);
    state.counters["put_sample_wait_%"] =
        100.0 * static_cast<double>(g.board.iis.tx_wait() - waited0) / static_cast<double>(g.board.clock.now() - t0);
}
BENCHMARK_CAPTURE(BM_MixerPacedByTheFifo, native, vboard::CpuKind::Native)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();
BENCHMARK_CAPTURE(BM_MixerPacedByTheFifo, arm, vboard::CpuKind::Arm)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

}  // namespace
