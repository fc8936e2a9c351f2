// Tempo and tune on the whole firmware, each CPU, as a musician would check
// them, with a 440 Hz tone in the kit on the crash's track (built from a
// 44.1 kHz file as kit_build builds it):
// - step_ms: the step's length, from the onsets of the shaker (track 12,
//   every fourth step) on the IIS line over 4 s: 125 ms;
// - tone_Hz: the kit tone's pitch on the line, timed by the instants its
//   frames went out: 440 Hz (tone_off_% and step_off_%: how far off);
// - ticks_served/s, ticks_lost/s (timer 0's requests that no tick served),
//   underruns, and put_sample_wait_%: the share of the time the ticks spend
//   waiting in iis_putSample for FIFO room, as the IIS model sees it (from a
//   look at the FIFO count that shows no room to the next write), while the
//   shaker plays;
// - delay_ms: from a key's release to the firmware switching its track,
//   the 100 ms software delay of keypad_getchartime while the mixer plays.
#include "built_board.h"
#include "board/board.h"
#include "board/board_input.h"
#include "firmware_probe.h"
#include "font8x16.h"
#include "line_measure.h"
#include "run/boot.h"
#include "run/session.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using vboard::Picos;

constexpr int kTimer0 = 0, kTimer0Source = 13;
constexpr Picos kSlice = vboard::millis(100);
constexpr int kSlices = 40;  // 4 s of the shaker: 8 onsets, 28 steps between the first and the last

// A drumkit folder whose crash is 1 s of 440 Hz at 44.1 kHz.
std::filesystem::path tone_kit() {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "kuvo_tempo_bench_kit";
    std::filesystem::create_directories(dir);
    std::vector<vboard::StereoFrame> tone(44100);
    for (size_t i = 0; i < tone.size(); ++i) {
        const auto v = static_cast<int16_t>(std::lround(16000 * std::sin(2 * std::numbers::pi * 440 * static_cast<double>(i) / 44100)));
        tone[i] = {v, v};
    }
    vboard::write_wav(dir / "crash.wav", tone, 44100);
    return dir;
}

// The firmware on the track screen with the shaker (track 12) on.
struct Shaker {
    explicit Shaker(vboard::CpuKind kind) {
        vboard::BootOptions boot = built::boot(kind);
        boot.sounds = tone_kit();
        cpu = vboard::boot(board, boot);
        vboard::SessionOptions options;
        options.out_dir = std::filesystem::temp_directory_path() / "kuvo_tempo_bench";
        vboard::Session session(board, *cpu, options);
        const auto script = vboard::scenario::parse_text(
            "calibrate\nwait 1s\nwait until marker 0 off timeout 1s\n"
            "press 12\nwait until marker 12 on timeout 1s\nwait 500ms\n",
            "tempo.kuvo");
        const auto report = session.run(script, vboard::scenario::Font(font));
        if (!report.ok()) throw std::runtime_error("the shaker did not start: " + report.stop_detail);
        board.iis.add_tx_tap([this](int16_t left, int16_t, bool underrun) {
            if (!underrun) sent.push_back({board.clock.now(), left});
        });
    }

    bool run_for(Picos t) { return cpu->run(board.clock.now() + t).stop == vboard::Stop::Deadline; }

    vboard::Board board;
    std::unique_ptr<vboard::Cpu> cpu;
    std::vector<SentFrame> sent;
};

double ms(Picos t) { return static_cast<double>(t) / static_cast<double>(vboard::kPicosPerMs); }

void BM_TempoAndTune(benchmark::State &state, vboard::CpuKind kind) {
    if (kind == vboard::CpuKind::Arm && !std::filesystem::exists(built::board_elf())) {
        state.SkipWithError("the board image is missing: build it first (make board)");
        return;
    }
    Shaker g(kind);
    FirmwareProbe probe(g.board, kind);
    vboard::BoardInput input(g.board);

    // The groove: step length, ticks and waits.
    const Picos t0 = g.board.clock.now();
    const uint64_t served0 = g.board.intc.served(kTimer0Source), asked0 = g.board.timers.expiries(kTimer0);
    const uint64_t underruns0 = g.board.audio().underruns;
    const Picos waited0 = g.board.iis.tx_wait();
    for (auto _ : state) {
        if (!g.run_for(kSlice)) {
            state.SkipWithError("the run ended early");
            return;
        }
    }
    const Picos span = g.board.clock.now() - t0;
    const double seconds = static_cast<double>(span) / static_cast<double>(vboard::kPicosPerSecond);
    const auto served = static_cast<double>(g.board.intc.served(kTimer0Source) - served0);
    const auto asked = static_cast<double>(g.board.timers.expiries(kTimer0) - asked0);
    state.counters["ticks_served/s"] = served / seconds;
    state.counters["ticks_lost/s"] = (asked - served) / seconds;
    state.counters["underruns"] = static_cast<double>(g.board.audio().underruns - underruns0);
    state.counters["put_sample_wait_%"] = 100.0 * static_cast<double>(g.board.iis.tx_wait() - waited0) / static_cast<double>(span);
    const auto shakes = onsets(g.sent, 1000);
    if (shakes.size() < 2) {
        state.SkipWithError("the shaker was not heard");
        return;
    }
    const double step = ms(shakes.back() - shakes.front()) / (4.0 * static_cast<double>(shakes.size() - 1));
    state.counters["step_ms"] = step;
    state.counters["step_off_%"] = 100.0 * (step - 125) / 125;

    // The shaker switched off by its key, while it plays: the release to the switch.
    input.press(12, vboard::millis(200));
    const Picos released = g.board.clock.now() + vboard::millis(200);
    while (probe.track(12).on != 0 && g.board.clock.now() < released + vboard::seconds(1)) g.run_for(vboard::micros(20));
    state.counters["delay_ms"] = ms(g.board.clock.now() - released);

    // The kit tone alone: its pitch over 0.8 s from 50 ms in.
    g.run_for(vboard::millis(500));
    g.sent.clear();
    input.press(8, vboard::millis(100));
    g.run_for(vboard::millis(1500));
    size_t first = 0;
    while (first < g.sent.size() && std::abs(g.sent[first].left) < 1000) ++first;
    const size_t from = first + 781, frames = 12500;  // 50 ms and 0.8 s at 15625 frames a second
    const auto hz = from + frames <= g.sent.size() ? tone_frequency(std::span(g.sent).subspan(from, frames)) : std::nullopt;
    if (!hz) {
        state.SkipWithError("the kit tone was not heard");
        return;
    }
    state.counters["tone_Hz"] = *hz;
    state.counters["tone_off_%"] = 100.0 * (*hz - 440) / 440;
}
BENCHMARK_CAPTURE(BM_TempoAndTune, native, vboard::CpuKind::Native)->Unit(benchmark::kMillisecond)->Iterations(kSlices)->UseRealTime();
BENCHMARK_CAPTURE(BM_TempoAndTune, arm, vboard::CpuKind::Arm)->Unit(benchmark::kMillisecond)->Iterations(kSlices)->UseRealTime();

}  // namespace
