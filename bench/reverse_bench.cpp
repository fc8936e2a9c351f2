// Going back in a debugger on the board image: the demo-like run of a track
// switched on, then 11 s of the board playing, recorded as the GDB server
// records it (gdb/rewind.h: a snapshot every 250 ms of board time and after
// each input); then, from its end, reverse-continue to the breakpoint at the
// track switch, more than 10 s of board time back, with a breakpoint and
// with a watchpoint on the track's state, and reverse-stepi. Counters: the
// wall seconds of each (the target: 10 s back within 2 s), the board seconds
// gone back, what the snapshots take (and their budget), and the run's speed
// while recorded against without.
#include "board/board.h"
#include "built_board.h"
#include "cpu/arm_cpu.h"
#include "font8x16.h"
#include "gdb/rewind.h"
#include "run/boot.h"
#include "run/session.h"
#include "scenario/scenario.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

constexpr const char *kScript =
    "calibrate\nwait until marker 15 off timeout 10s\npress 1\nwait 500ms\npress 5\nwait until marker 5 on timeout 2s\n"
    "wait 11s\n";
constexpr uint32_t kTrackBytes = 48, kOn = 12;

// The ARM core run as the GDB server runs it while a debugger is attached:
// in slices of 5 ms, recorded.
class RecordedCpu final : public vboard::Cpu {
public:
    RecordedCpu(vboard::ArmCpu &arm, const vboard::Clock &clock, vboard::gdb::Rewind *rewind)
        : arm_(arm), clock_(clock), rewind_(rewind) {}
    std::string_view name() const override { return arm_.name(); }
    vboard::Outcome run(vboard::Picos deadline) override {
        if (rewind_ != nullptr) rewind_->enter();
        vboard::Outcome o{vboard::Stop::Deadline, {}};
        for (;;) {
            const vboard::Picos now = clock_.now();
            if (rewind_ != nullptr) rewind_->before_live();
            o = arm_.run(std::min(deadline, vboard::after(now, vboard::millis(5))));
            if (rewind_ != nullptr) rewind_->after_live();
            if (o.stop != vboard::Stop::Deadline || clock_.now() >= deadline) break;
        }
        if (rewind_ != nullptr) rewind_->leave();
        return o;
    }
    void request_stop() override { arm_.request_stop(); }
    void reset() override { arm_.reset(); }
    Stats stats() const override { return arm_.stats(); }

private:
    vboard::ArmCpu &arm_;
    const vboard::Clock &clock_;
    vboard::gdb::Rewind *rewind_;
};

struct Recorded {
    vboard::Board board;
    std::unique_ptr<vboard::Cpu> cpu;
    std::unique_ptr<vboard::gdb::Rewind> rewind;
    vboard::SessionReport report;
    vboard::ElfImage image;
};

void record(Recorded &r, bool recording) {
    r.cpu = vboard::boot(r.board, built::boot(vboard::CpuKind::Arm));
    auto &arm = static_cast<vboard::ArmCpu &>(*r.cpu);
    r.image = vboard::read_elf(built::board_elf());
    if (recording) {
        r.rewind = std::make_unique<vboard::gdb::Rewind>(r.board, arm);
        r.rewind->start();
    }
    RecordedCpu cpu(arm, r.board.clock, r.rewind.get());
    vboard::SessionOptions options;
    options.out_dir = std::filesystem::temp_directory_path() / ("kuvo_bench_reverse_" + std::to_string(::getpid()));
    vboard::Session session(r.board, cpu, options);
    r.report = session.run(vboard::scenario::parse_text(kScript, "reverse_bench"), vboard::scenario::Font(font));
    std::filesystem::remove_all(options.out_dir);
}

double seconds_of(vboard::Picos t) { return static_cast<double>(t) / vboard::kPicosPerSecond; }

template <typename F>
double wall(F &&f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ReverseOverTenSeconds(benchmark::State &state) {
    if (!std::ifstream(built::board_elf())) {
        state.SkipWithError("the board image is missing: make board");
        return;
    }
    double plain_factor = 0, recorded_factor = 0, back_break = 0, back_watch = 0, back_step = 0, gone_back = 0;
    size_t bytes = 0, snapshots = 0, budget = 0;
    uint64_t disagreements = 0;
    bool found = true;
    for (auto _ : state) {
        {
            Recorded plain;
            record(plain, false);
            plain_factor = plain.report.real_time_factor;
        }
        Recorded r;
        record(r, true);
        recorded_factor = r.report.real_time_factor;
        bytes = r.rewind->history().bytes();
        budget = r.rewind->history().budget();
        snapshots = r.rewind->history().size();
        const vboard::Picos end = r.board.clock.now();
        const uint32_t toggle = r.image.symbol("_Z14conmutarPistash").value();
        const uint32_t on = r.image.symbol("tracks").value() + 5 * kTrackBytes + kOn;
        r.rewind->add_breakpoint(toggle);
        const auto hit = [&] { return r.rewind->reverse_continue(); };
        std::optional<vboard::Outcome> outcome;
        back_break = wall([&] { outcome = hit(); });
        found = found && outcome && outcome->stop == vboard::Stop::Breakpoint;
        gone_back = seconds_of(end - r.rewind->board().clock.now());
        r.rewind->remove_breakpoint(toggle);
        // From the end again: forward through the recording to the present.
        while (r.rewind->in_past()) r.rewind->run_past(vboard::millis(100));
        r.rewind->add_watchpoint(on, 1, vboard::ArmCpu::WatchKind::Write);
        back_watch = wall([&] { outcome = hit(); });
        found = found && outcome && outcome->stop == vboard::Stop::Watchpoint;
        r.rewind->remove_watchpoint(on, 1, vboard::ArmCpu::WatchKind::Write);
        while (r.rewind->in_past()) r.rewind->run_past(vboard::millis(100));
        back_step = wall([&] { outcome = r.rewind->reverse_step(); });
        found = found && outcome && outcome->stop == vboard::Stop::Stepped;
        disagreements = r.rewind->disagreements();
    }
    state.counters["back_s"] = gone_back;
    state.counters["breakpoint_wall_s"] = back_break;
    state.counters["watchpoint_wall_s"] = back_watch;
    state.counters["stepi_wall_s"] = back_step;
    state.counters["within_2s"] = gone_back >= 10 && back_break <= 2 && back_watch <= 2 ? 1 : 0;
    state.counters["found"] = found ? 1 : 0;
    state.counters["disagreements"] = static_cast<double>(disagreements);
    state.counters["snapshots"] = static_cast<double>(snapshots);
    state.counters["snapshot_MB"] = static_cast<double>(bytes) / (1 << 20);
    state.counters["budget_MB"] = static_cast<double>(budget) / (1 << 20);
    state.counters["speed_recorded_x"] = recorded_factor;
    state.counters["speed_plain_x"] = plain_factor;
}
BENCHMARK(BM_ReverseOverTenSeconds)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
