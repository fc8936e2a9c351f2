// kuvo-compare: plays one scenario on both CPUs, the host build of the
// firmware on the native CPU and the board image on the ARM core, and shows
// where they part: the first mixer tick, counted from the first timer-0 tick,
// whose frame differs (with what the script was doing on each), and the
// screens at the end and at each of the script's screenshots.
//
// Inputs land at other instants relative to the ticks on the two CPUs (the
// native CPU charges no time for computation), so only scripts made for it
// compare exactly: see tests/scenarios/cpu_match.kuvo.
#include "app_errors.h"
#include "board/board.h"
#include "board_option.h"
#include "run/boot.h"
#include "font8x16.h"
#include "run/out_folder.h"
#include "output_name.h"
#include "run/run_compare.h"
#include "scenario/scenario.h"
#include "run/screenshot.h"
#include "run/session.h"
#include "version.h"

#include <CLI/CLI.hpp>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <vector>

namespace {

struct Played {
    vboard::RunRecord record;
    bool ok = false;
};

Played play(vboard::CpuKind kind, const vboard::scenario::Script &script, vboard::BootOptions boot,
            const std::filesystem::path &out) {
    Played p;
    p.record.name = std::string(vboard::cpu_kind_name(kind));
    for (const auto &a : script.actions) {
        p.record.actions.push_back(script.file + ":" + std::to_string(a.line) + ": " +
                                   vboard::scenario::describe(a.command));
    }
    vboard::Board board;
    boot.cpu = kind;
    const std::unique_ptr<vboard::Cpu> cpu = vboard::boot(board, boot);
    // The action in progress, by its line: the session plays a copy of the script.
    std::map<int, size_t> index_of_line;
    for (size_t i = 0; i < script.actions.size(); ++i) index_of_line[script.actions[i].line] = i;
    size_t doing = p.record.actions.size();
    vboard::OutFolder folder(out / p.record.name);
    vboard::SessionOptions options;
    options.out_dir = folder.dir();
    options.record_audio = true;
    options.on_action = [&](const vboard::scenario::Action &a) { doing = index_of_line.at(a.line); };
    vboard::Session session(board, *cpu, options);
    // The mixer's frames: from its first tick on (before it, the firmware's
    // start-up sends silence of its own while it times the line).
    board.iis.add_tx_tap([&](int16_t left, int16_t right, bool underrun) {
        if (!underrun && board.intc.served(vboard::Intc::TIMER0) > 0) {
            p.record.ticks.push_back({left, right, board.clock.now(), doing});
        }
    });
    const vboard::SessionReport report = session.run(script, vboard::scenario::Font(font));
    session.write_outputs(report);
    folder.commit();
    p.record.screen = board.lcd.frame();
    p.record.line_rate = report.line_rate;
    p.ok = report.ok();
    std::printf("%s: %.2f s of virtual time, %zu ticks, %s\n", p.record.name.c_str(),
                static_cast<double>(report.virtual_time) / vboard::kPicosPerSecond, p.record.ticks.size(),
                p.ok ? "ok" : "FAILED");
    for (const std::string &f : report.result.failures) std::printf("  %s\n", f.c_str());
    return p;
}

// Where both runs write: OUT, or else a folder of this process's own in the
// temporary directory, removed when the comparison ends.
struct RunsFolder {
    explicit RunsFolder(const std::string &out) : path(out), keep(!out.empty()) {
        if (!keep) path = std::filesystem::temp_directory_path() / ("kuvo-compare-" + std::to_string(::getpid()));
    }
    ~RunsFolder() {
        std::error_code ec;
        if (!keep) std::filesystem::remove_all(path, ec);
    }
    RunsFolder(const RunsFolder &) = delete;
    RunsFolder &operator=(const RunsFolder &) = delete;

    std::filesystem::path path;
    bool keep;
};

}  // namespace

int main(int argc, char **argv) {
    CLI::App app{"Plays a scenario on both CPUs (native, arm) and shows the first mixer tick and the screens "
                 "where they differ."};
    kuvo::add_version_flag(app);
    std::string scenario_path, out_dir, kit, wallpaper, elf = vboard::default_board_elf();
    uint64_t from_tick = 1, to_tick = 0;
    app.add_option("scenario", scenario_path, "scenario script to play on both")->required();
    app.add_option("--out", out_dir, "keep both runs' outputs in OUT/native and OUT/arm (default: not kept)")->check(assets::output_name());
    vboard::apps::add_data_options(app, kit, wallpaper);
    app.add_option("--elf", elf, "board image for the ARM core")->capture_default_str();
    app.add_option("--from-tick", from_tick, "first mixer tick compared, counted from 1")->check(CLI::PositiveNumber);
    app.add_option("--to-tick", to_tick, "last mixer tick compared (default: as far as both runs go)")
        ->check(CLI::PositiveNumber);
    return vboard::apps::run_app<vboard::scenario::ScriptError>(app, "kuvo-compare", [&] {
        app.parse(argc, argv);
        const RunsFolder out(out_dir);
        const vboard::scenario::Script script = vboard::scenario::parse_file(scenario_path);
        vboard::BootOptions boot;
        boot.elf = elf;
        boot.sounds = kit;
        boot.wallpaper = wallpaper;

        // One board at a time: the board's memory sits at fixed addresses of this process.
        const Played native = play(vboard::CpuKind::Native, script, boot, out.path);
        const Played arm = play(vboard::CpuKind::Arm, script, boot, out.path);

        bool same = true;
        const auto mixer = vboard::first_mixer_divergence(native.record, arm.record, {from_tick, to_tick});
        const uint64_t last = to_tick != 0 ? to_tick : std::min(native.record.ticks.size(), arm.record.ticks.size());
        if (mixer) {
            std::printf("mixer: %s\n", mixer->c_str());
            same = false;
        } else {
            std::printf("mixer: ticks %llu..%llu the same\n", static_cast<unsigned long long>(from_tick),
                        static_cast<unsigned long long>(last));
        }
        auto compare_screens = [&](const std::string &what, const std::optional<vboard::LcdFrame> &a,
                                   const std::optional<vboard::LcdFrame> &b) {
            const auto d = vboard::screen_difference("native", a, "arm", b);
            std::printf("%s: %s\n", what.c_str(), d ? d->c_str() : "the same");
            same = same && !d;
        };
        compare_screens("screen at the end", native.record.screen, arm.record.screen);
        for (const auto &a : script.actions) {
            if (const auto *s = std::get_if<vboard::scenario::Screenshot>(&a.command)) {
                compare_screens("screenshot " + s->file.string(), vboard::load_png(out.path / "native" / s->file),
                                vboard::load_png(out.path / "arm" / s->file));
            }
        }
        const bool ok = same && native.ok && arm.ok;
        std::printf("%s\n", ok ? "the same" : same ? "FAILED" : "they differ");
        return ok ? 0 : 1;
    });
}
