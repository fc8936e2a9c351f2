// Memory of a long run: the runner's session plays hours of virtual time on
// the firmware (native CPU by default) as a user would keep playing it: the
// groove on, a recording, then every minute a track switched, the step editor
// opened, a step set, the quarters paged by touch and the editor left, and a
// screenshot every hour; audio.wav is written as the run goes. The resident
// set is sampled every virtual minute; the benchmark prints it each tenth of
// the run, the peak, and how much it grew after the first minute, and fails
// (exit 1) past 200 MB or a growth of more than 8 MB.
//
//   build/release/bench/kuvo_memory_bench [--hours 10] [--cpu native|arm]
#include "built_board.h"
#include "board/board.h"
#include "run/boot.h"
#include "font8x16.h"
#include "run/out_folder.h"
#include "run/session.h"

#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using vboard::Picos;

constexpr double kPeakLimitMb = 200;
constexpr double kGrowthLimitMb = 8;

double resident_mb() {
    std::ifstream statm("/proc/self/statm");
    unsigned long long size = 0, resident = 0;
    statm >> size >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// What the heap has handed out and not taken back, in MB.
double heap_mb() { return static_cast<double>(mallinfo2().uordblks) / (1024.0 * 1024.0); }

// The kernel's high-water mark of the resident set (VmHWM), in MB.
double peak_mb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

// The demo's start (calibration, a groove of five tracks, a recording into
// track 3), then about a minute of playing per cycle, more than `seconds` hold.
std::string script(double seconds) {
    std::ostringstream s;
    s << "calibrate\nwait until marker 15 off timeout 10s\n"
         "press 0\nwait 1s\npress 9\nwait 1s\npress 12\nwait 1s\npress 1\nwait 1s\npress 2\nwait 2s\n"
         "input tone 440 level 0.6\npress 3 for 2.5s\nwait until segs shows 8 timeout 1s\n"
         "wait until segs off timeout 6s\ninput silence\npress 3\nwait 2s\n";
    const int minutes = static_cast<int>(seconds / 60) + 1;
    for (int m = 1; m <= minutes; ++m) {
        s << "press 6\nwait 20s\n"
             "press 5 for 2.5s\nwait 1s\npress " << m % 8 << "\nwait 500ms\n"
             "touch 280 150\nwait 1s\ntouch 40 150\nwait 1s\n"
             "press 13 for 500ms\nwait 33s\n";
        if (m % 60 == 0) s << "screenshot hour-" << m / 60 << ".png\n";
    }
    return s.str();
}

int run(int argc, char **argv) {
    double hours = 10;
    vboard::CpuKind cpu_kind = vboard::CpuKind::Native;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--hours" && i + 1 < argc) {
            hours = std::strtod(argv[++i], nullptr);
        } else if (arg == "--cpu" && i + 1 < argc) {
            const auto kind = vboard::parse_cpu_kind(argv[++i]);
            if (!kind) {
                std::fprintf(stderr, "kuvo_memory_bench: --cpu native or arm\n");
                return 2;
            }
            cpu_kind = *kind;
        } else {
            std::fprintf(stderr, "usage: kuvo_memory_bench [--hours H] [--cpu native|arm]\n");
            return 2;
        }
    }
    if (!(hours * 3600 >= 120)) {
        std::fprintf(stderr, "kuvo_memory_bench: --hours must give at least two minutes\n");
        return 2;
    }
    const double seconds = hours * 3600;
    const std::filesystem::path out =
        std::filesystem::temp_directory_path() / ("kuvo_memory_bench_" + std::to_string(::getpid()));

    std::optional<vboard::OutFolder> folder(std::in_place, out);
    vboard::Board board;
    vboard::BootOptions boot = built::boot(cpu_kind);
    const auto cpu = vboard::boot(board, boot);
    vboard::SessionOptions options;
    options.out_dir = folder->dir();
    options.record_audio = true;
    options.time_limit = vboard::seconds(seconds);
    vboard::Session session(board, *cpu, options);

    // The resident set every virtual minute, from the session's start.
    std::vector<double> samples;
    const auto wall_start = std::chrono::steady_clock::now();
    const size_t report_every = std::max<size_t>(1, static_cast<size_t>(seconds / 60 / 10));
    std::optional<vboard::Event> sampler;
    sampler.emplace(board.clock, [&] {
        samples.push_back(resident_mb());
        if ((samples.size() - 1) % report_every == 0) {
            const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
            std::printf("%8.2f h of virtual time  %7.1f MB resident  %7.2f MB of heap in use  (%.0f s of wall time)\n",
                        static_cast<double>(samples.size() - 1) / 60, samples.back(), heap_mb(), wall);
            std::fflush(stdout);
        }
        sampler->schedule_in(vboard::seconds(60));
    });
    sampler->schedule_in(0);

    const auto report = session.run(vboard::scenario::parse_text(script(seconds), "long_run.kuvo"),
                                    vboard::scenario::Font(font));
    sampler.reset();
    session.write_outputs(report);
    const auto audio_bytes = std::filesystem::file_size(folder->dir() / "audio.wav");
    folder.reset();  // not committed: removed with the audio
    std::filesystem::remove_all(out);

    const double peak = peak_mb();
    double after_first_minute = 0;
    for (size_t i = 2; i < samples.size(); ++i) after_first_minute = std::max(after_first_minute, samples[i]);
    const double at_one_minute = samples.size() > 1 ? samples[1] : 0;
    const double growth = after_first_minute - at_one_minute;
    std::printf("%s CPU: %.2f h of virtual time in %.0f s (x%.0f real time), audio.wav %.2f GB streamed\n",
                std::string(vboard::cpu_kind_name(cpu_kind)).c_str(),
                static_cast<double>(report.virtual_time) / vboard::kPicosPerSecond / 3600, report.wall_seconds,
                report.real_time_factor, static_cast<double>(audio_bytes) / 1e9);
    const bool played = report.stop == vboard::Stop::Deadline && !report.fatal_error;
    if (!played) std::printf("the run ended early: %s\n", report.fatal_error ? report.fatal_error->c_str() : report.stop_detail.c_str());
    std::printf("peak resident %.1f MB (limit %.0f MB); at 1 min %.1f MB, highest after it %.1f MB: grew %.1f MB (limit %.0f MB)\n",
                peak, kPeakLimitMb, at_one_minute, after_first_minute, growth, kGrowthLimitMb);
    const bool ok = played && peak < kPeakLimitMb && growth <= kGrowthLimitMb;
    std::printf("%s\n", ok ? "memory bounded" : "MEMORY GROWS");
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "kuvo_memory_bench: %s\n", e.what());
        return 2;
    }
}
