// The cost of a pin trace: the demo on the board image with no trace, with
// every group of signals, and with each group alone; the run's speed against
// the untraced one and the trace's size per second of board time.
#include "built_board.h"
#include "board/board.h"
#include "run/boot.h"
#include "font8x16.h"
#include "run/pin_trace.h"
#include "scenario/scenario.h"
#include "run/session.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

namespace {

// An empty group mask. The benchmark tests for it before making a PinTrace, so the baseline run
// carries no trace object at all.
constexpr unsigned kNoTrace = 0;

// Each pass boots a new board and plays the whole demo on it. The report and file size outlive the
// loop because the counters are worked out after it, from the last pass.
void BM_DemoTraced(benchmark::State &state, unsigned groups) {
    // The process id keeps two benchmark processes running at once from deleting each other's
    // files, since every pass ends by removing the whole directory.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kuvo_bench_trace_" + std::to_string(::getpid()));
    vboard::SessionReport report;
    uintmax_t bytes = 0;
    for (auto _ : state) {
        vboard::Board board;
        vboard::BootOptions boot = built::boot(vboard::CpuKind::Arm);
        const std::unique_ptr<vboard::Cpu> cpu = vboard::boot(board, boot);
        std::filesystem::create_directories(dir);
        std::unique_ptr<vboard::PinTrace> trace;
        // Declared after the board it is built on, so it is destroyed before that board.
        if (groups != kNoTrace) trace = std::make_unique<vboard::PinTrace>(board, dir / "board.vcd", groups);
        vboard::SessionOptions options;
        options.out_dir = dir / "out";
        vboard::Session session(board, *cpu, options);
        report = session.run(vboard::scenario::parse_file(std::string(KUVO_SOURCE_DIR) + "/scenarios/demo.kuvo"),
                             vboard::scenario::Font(font));
        if (trace) {
            // The trace must be finished before its file is measured, and measured before
            // remove_all deletes it. With no trace, bytes stays 0.
            trace->finish();
            bytes = std::filesystem::file_size(dir / "board.vcd");
        }
        std::filesystem::remove_all(dir);
    }
    const double seconds = static_cast<double>(report.virtual_time) / vboard::kPicosPerSecond;
    state.counters["real_time_factor"] = report.real_time_factor;
    // Decimal megabytes per second of board time, not wall time: 30,000,000 bytes over 10 board
    // seconds gives 3.
    state.counters["trace_MB_per_board_s"] = static_cast<double>(bytes) / 1e6 / seconds;
    // A failed scenario does not stop the benchmark, so read the other counters only when this one
    // is 1.
    state.counters["passed"] = report.ok() ? 1 : 0;
}

BENCHMARK_CAPTURE(BM_DemoTraced, no_trace, kNoTrace)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_DemoTraced, all, unsigned{vboard::PinTrace::kAll})->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_DemoTraced, l3, unsigned{vboard::PinTrace::kL3})->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_DemoTraced, iis, unsigned{vboard::PinTrace::kIis})->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_DemoTraced, keys, unsigned{vboard::PinTrace::kKeys})->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_DemoTraced, touch, unsigned{vboard::PinTrace::kTouch})->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_DemoTraced, outputs, unsigned{vboard::PinTrace::kOutputs})->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_DemoTraced, irq, unsigned{vboard::PinTrace::kIrq})->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
