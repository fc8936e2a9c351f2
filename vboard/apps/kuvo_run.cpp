// kuvo-run: boots the firmware on the virtual board and plays a scenario,
// writing what a person would look at into the out folder (out_folder.h: the
// whole of one run, summary.json last). SIGINT or SIGTERM ends the run
// cleanly: what is whole is written, the summary says "interrupted", and the
// exit status is 128 + the signal's number. A failed write exits with 2 and
// leaves the previous run's outputs.
#include "app_errors.h"
#include "board/board.h"
#include "cpu/arm_cpu.h"
#include "machine/snapshot.h"
#include "board_option.h"
#include "run/boot.h"
#include "run/diagnosis.h"
#include "board/elf.h"
#include "file_name.h"
#include "font8x16.h"
#include "gdb_option.h"
#include "input_option.h"
#include "media/audio_resampler.h"
#include "run/junit.h"
#include "board/loader.h"
#include "run/out_folder.h"
#include "output_file.h"
#include "output_name.h"
#include "run/pin_trace.h"
#include "profile_option.h"
#include "scenario/scenario.h"
#include "run/session.h"
#include "run/stop_signal.h"
#include "board/symbols.h"
#include "version.h"
#include "run/video.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <regex>
#include <tuple>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <iostream>

namespace {

constexpr size_t kShownFindings = 20;  // the rest are in summary.json

// Only exactly 1 takes `one`; 0 takes the plural, as in "0 guest errors".
std::string counted(uint64_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Reads both numbers with stream extraction, so "80,940" gives {80, 940}, while "80;940",
// "80,1024" and "80,940x" are refused. The codes need not rise: a panel axis may run downwards, as
// in 900,100.
std::pair<int, int> parse_pair(const std::string &option, const std::string &text) {
    int a = 0, b = 0;
    char comma = 0;
    std::istringstream in(text);
    // The eof() test catches what follows the second number: after a clean parse the stream has
    // run into the end of the text, while a trailing character, even a space, leaves it short of
    // that.
    if (!(in >> a >> comma >> b) || comma != ',' || !in.eof() || a < 0 || a > 1023 || b < 0 || b > 1023) {
        throw CLI::ValidationError(option, "bad value '" + text + "': expected two codes 0..1023 as A,B");
    }
    return {a, b};
}

// `file`'s path inside `folder`, when it is named there.
std::optional<std::filesystem::path> inside(const std::filesystem::path &folder, const std::string &file) {
    // An option that was not given has an empty name, which must not be turned into the current
    // folder by absolute().
    if (file.empty() || folder.empty()) return std::nullopt;
    // Purely lexical, so neither the folder nor the file has to exist yet. With the out folder
    // "out", "out/sub/../t.vcd" gives "t.vcd".
    const std::filesystem::path rel = std::filesystem::absolute(file).lexically_normal().lexically_relative(
        std::filesystem::absolute(folder).lexically_normal());
    // An empty result means that there is no relative path (another root), a leading ".." that the
    // file lies outside, and "." that it is the folder itself.
    if (rel.empty() || *rel.begin() == ".." || rel == ".") return std::nullopt;
    return rel;
}

// A report named inside the out folder goes into the run's folder, which becomes the out folder at the end.
std::filesystem::path in_run(const vboard::OutFolder &out, const std::string &file) {
    // The name is compared with the final folder, out(), but the path is built on the run's
    // folder, dir(): with --out out, "out/trace/a.vcd" becomes dir()/trace/a.vcd. A file outside
    // the out folder is returned as it was given.
    const auto rel = inside(out.out(), file);
    if (!rel) return file;
    const std::filesystem::path path = out.dir() / *rel;
    // check_output_folder lets a missing subfolder of the out folder pass, so it has to be made
    // here before anything opens the file.
    std::filesystem::create_directories(path.parent_path());
    return path;
}

// A report's folder must be there before the run, so that no run is lost at
// its end (the out folder's own are made with it).
void check_output_folder(const std::string &option, const std::string &file, const std::string &out_dir) {
    if (const std::optional<std::string> fault = assets::file_name_fault(file)) {
        throw CLI::ValidationError(option, assets::shown_name(file) + ": the name " + *fault + "; give another");
    }
    const std::filesystem::path folder = std::filesystem::path(file).parent_path();
    // Must come before the is_directory test: a folder inside the out folder may be missing now,
    // and in_run makes it later.
    if (inside(out_dir, file)) return;
    // A bare file name has an empty parent path; it goes to the current folder and needs no check.
    if (!file.empty() && !folder.empty() && !std::filesystem::is_directory(folder)) {
        throw CLI::ValidationError(option, file + ": there is no folder " + folder.string() + " to write it into");
    }
}

// A file of the run's own in the out folder (`rel` inside it), besides the script's screenshots.
bool is_runs_own(const std::filesystem::path &rel) {
    // Static, so that the expression is compiled once. regex_match wants the whole name:
    // "failure-12.png" is the run's own, "my-failure-12.png" is not.
    static const std::regex failure_screen("failure-[0-9]+\\.png");
    // Normalised with forward slashes, so that "./final.png" is recognised as "final.png". A file
    // in a subfolder, such as "shots/final.png", does not match.
    const std::string name = rel.lexically_normal().generic_string();
    return name == "summary.json" || name == "audio.wav" || name == "audio.png" || name == "final.png" ||
           name == "uart.log" || std::regex_match(name, failure_screen);
}

// The form in which two paths are compared: symbolic links are followed in the part that exists,
// and the rest, such as an output not yet written, is only normalised. If the file system reports
// an error, the lexical form stands in, so this comparison does not end the run.
std::filesystem::path resolved(const std::filesystem::path &file) {
    std::error_code ec;
    const std::filesystem::path path = std::filesystem::weakly_canonical(std::filesystem::absolute(file), ec);
    return ec ? std::filesystem::absolute(file).lexically_normal() : path;
}

// Before the run: no output may overwrite another or an input. A screenshot
// is not named as one of the run's own files; a report (--vcd, --video,
// --junit) is not named as one of those, a screenshot, another report, or an
// input (a file the run reads, or a file in a kit folder). Throws
// assets::OutputError or ScriptError saying which.
void check_outputs_apart(const std::vector<std::pair<std::string, std::string>> &reports, const std::string &out_dir,
                         const vboard::scenario::Script &script,
                         const std::vector<std::pair<std::string, std::filesystem::path>> &inputs) {
    // line, what the script writes there, its name in the out folder
    std::vector<std::tuple<int, std::string, std::filesystem::path>> shots;
    // Collects what the script itself writes, with its line for the message. The names are
    // normalised because they are compared as whole paths further down.
    for (const vboard::scenario::Action &a : script.actions) {
        if (const auto *snap = std::get_if<vboard::scenario::Snapshot>(&a.command))
            shots.emplace_back(a.line, "snapshot", snap->file.lexically_normal());
        const auto *s = std::get_if<vboard::scenario::Screenshot>(&a.command);
        if (s == nullptr) continue;
        if (is_runs_own(s->file)) {
            throw vboard::scenario::ScriptError(script.file, a.line,
                                                "screenshot: the run writes its own " + s->file.string() +
                                                    " into the out folder; give the screenshot another name");
        }
        shots.emplace_back(a.line, "screenshot", s->file.lexically_normal());
    }
    for (size_t i = 0; i < reports.size(); ++i) {
        const auto &[option, file] = reports[i];
        if (file.empty()) continue;
        // Throws, so the first clash found ends the check, and the code after a call to it can
        // take the clash as ruled out.
        const auto fail = [&](const std::string &why) {
            throw assets::OutputError(option + " " + file + ": " + why + "; give it another name");
        };
        // Compared by the name within the out folder, because that is how the script's files and
        // the run's own are named.
        if (const auto rel = inside(out_dir, file)) {
            if (is_runs_own(*rel)) fail("the run writes its own " + rel->generic_string() + " there");
            for (const auto &[line, what, shot] : shots) {
                if (shot == rel->lexically_normal()) fail("the script's " + what + " on line " + std::to_string(line));
            }
        }
        const std::filesystem::path target = resolved(file);
        // Looking only at the earlier reports is enough: each pair is met once, when the later of
        // the two is the one checked. With the same file for --vcd and --junit, the message is
        // about --junit and names --vcd.
        for (size_t j = 0; j < i; ++j) {
            if (!reports[j].second.empty() && resolved(reports[j].second) == target)
                fail(reports[j].first + " writes it too");
        }
        for (const auto &[what, path] : inputs) {
            // An empty path is an input that this run does not have; resolved, it could be taken
            // for the current folder and refuse every report below it.
            if (path.empty()) continue;
            const std::filesystem::path read = resolved(path);
            if (read == target) fail("it is " + what + ", an input of the run");
            const std::filesystem::path rel = target.lexically_relative(read);
            // Only an input that is a folder can contain the report. For the folder /a/kit, the
            // report /a/kit/x.vcd gives "x.vcd" and is refused, while /a/out/x.vcd gives
            // "../out/x.vcd" and passes.
            if (std::filesystem::is_directory(read) && !rel.empty() && *rel.begin() != "..") {
                fail("it lies in " + what + " " + path.string() + ", an input of the run");
            }
        }
    }
}

using vboard::apps::image_hash_of;

// The command line: what it says, and what the run makes of it.
struct Command {
    // From here to `boot`, the fields are mostly filled by CLI11 during the parse. An empty string
    // means that the option was not given; only out_dir has a default here.
    std::string scenario_path, out_dir = "out", kit, wallpaper, input, panel_x, panel_y, cpu_kind, elf, vcd, junit,
                               video;
    double seconds = 0;
    int noise = 0;
    bool stop_first = false, quiet = false, verbose = false, gdb_on_failure = false, no_load = false, strict = false,
         console = false;
    vboard::apps::GdbOption gdb;
    vboard::apps::ProfileOption profile;
    vboard::Iis::PrescalerReading iis_prescaler = vboard::Iis::PrescalerReading::Table;
    unsigned vcd_groups = 0;
    std::vector<std::string> snapshot_at;
    std::string from;
    vboard::BootOptions boot;

    // Built up in steps: check_options and set_session_options first, then run() adds the out
    // folder, and BoardRun the symbols and the failure hook. It has to be complete when BoardRun
    // constructs its session.
    vboard::SessionOptions options;
    // Set together with snapshot_file by check_snapshot_options, and empty without --snapshot-at.
    std::optional<vboard::Picos> snapshot_time;
    std::string snapshot_file;

    // Depends on boot.cpu, which check_options fills from cpu_kind; asked before that, it does not
    // reflect the command line.
    bool arm() const { return boot.cpu == vboard::CpuKind::Arm; }
    std::filesystem::path board_elf() const { return boot.elf.empty() ? vboard::default_board_elf() : boot.elf; }
};

// Only binds the options to the fields of `c`; the values arrive in app.parse(), so `c` must still
// be alive and at the same address then.
void add_options(CLI::App &app, Command &c) {
    kuvo::add_version_flag(app);
    app.add_option("scenario", c.scenario_path, "scenario script to play (none: just run for --seconds)");
    app.add_option("--out", c.out_dir, "folder for audio.wav, screenshots, uart.log, summary.json")
        ->capture_default_str()
        ->check(assets::output_name());
    // A CLI11 check returns the text of the fault, and an empty string accepts the value.
    app.add_option("--seconds", c.seconds, "end the run after this much virtual time")->check([](const std::string &v) {
        return vboard::apps::seconds_fault(v, false);
    });
    vboard::apps::add_data_options(app, c.kit, c.wallpaper);
    app.add_option(
        "--input", c.input,
        std::string("codec input: a sound file (WAV, FLAC, AIFF, OGG, ...: what libsndfile reads; resampled to "
                    "the line's rate by ") +
            vboard::AudioResampler::kQuality + "), tone:<hz> or silence");
    app.add_option("--panel-x", c.panel_x, "touch panel X codes at the left and right edges, L,R (default 80,940)");
    app.add_option("--panel-y", c.panel_y, "touch panel Y codes at the top and bottom edges, T,B (default 900,100)");
    app.add_option("--panel-noise", c.noise, "touch panel noise, +- codes per conversion")->check(CLI::Range(0, 100));
    vboard::apps::add_iis_prescaler_option(app, c.iis_prescaler);
    vboard::apps::add_cpu_options(app, c.cpu_kind, c.elf);
    vboard::apps::add_trace_options(app, c.vcd, c.vcd_groups);
    app.add_option("--video", c.video,
                   "write the LCD over the run, with the keys held, the digit and the LEDs beside it, as an animated "
                   "PNG (.png) or a GIF (.gif)")
        ->check(assets::output_name());
    vboard::apps::add_profile_options(app, c.profile);
    app.add_option("--junit", c.junit, "write each expect and wait until as a test case of a JUnit XML report")
        ->check(assets::output_name());
    // Kept so that --gdb-on-failure and --no-load can require it. BoardRun relies on this: its
    // failure hook uses the debugger without testing that there is one.
    CLI::Option *gdb_option = vboard::apps::add_gdb_options(app, c.gdb);
    app.add_flag("--gdb-on-failure", c.gdb_on_failure, "at a failed check, halt and wait for a debugger")
        ->needs(gdb_option);
    app.add_flag("--no-load", c.no_load,
                 "start with nothing in memory (no image, kit or wallpaper): a debugger loads it")
        ->needs(gdb_option);
    // expected(2) asks for two values, which is why check_snapshot_options can read [0] as the
    // time and [1] as the file.
    app.add_option("--snapshot-at", c.snapshot_at,
                   "save the whole machine, with the script's place in it, to FILE at TIME seconds of the run "
                   "(the board image only)")
        ->expected(2)
        ->type_name("TIME FILE");
    app.add_option("--from", c.from,
                   "go on with the run where a snapshot (--snapshot-at) of this board image left it: the same "
                   "scenario from the action it was at, the run's time counted from the run's start")
        ->check(CLI::ExistingFile);
    app.add_flag("--stop-at-first-failure", c.stop_first, "end the run at the first failed expect");
    app.add_flag("--quiet", c.quiet, "no progress, summary or hints: only failures and errors, on stderr");
    app.add_flag("--console", c.console,
                 "print the serial console on standard output as it comes, as a terminal on the port shows it");
    app.add_flag("--strict", c.strict,
                 "fail the run (exit 1) on any guest error or unimplemented feature of the models");
    app.add_flag("--verbose", c.verbose, "print the models' guest errors and unimplemented features as they happen");
    vboard::apps::add_ram_options(app, c.boot.ram);
    vboard::apps::add_bounce_option(app, c.boot.bounce);
}

// Snapshots need the board image loaded; the time must be one.
void check_snapshot_options(Command &c) {
    if (!c.snapshot_at.empty() || !c.from.empty()) {
        // With both options given, the message names --snapshot-at.
        const char *option = c.snapshot_at.empty() ? "--from" : "--snapshot-at";
        // BoardRun::play dereferences its ArmCpu pointer for --from and --snapshot-at; this
        // refusal is what keeps that pointer from being null there.
        if (!c.arm())
            throw CLI::ValidationError(option,
                                       "snapshots need the board image (--cpu arm): the native CPU runs the "
                                       "firmware as host code, whose state cannot be saved");
        if (c.no_load) throw CLI::ValidationError(option, "snapshots belong to a board image: not with --no-load");
    }
    if (!c.snapshot_at.empty()) {
        // Checked here because a CLI11 check on the option would be applied to FILE as well as
        // TIME. It must come before std::stod, which throws on text that is not a number.
        if (const std::string fault = vboard::apps::seconds_fault(c.snapshot_at[0], true); !fault.empty())
            throw CLI::ValidationError("--snapshot-at", fault);
        c.snapshot_time = vboard::seconds(std::stod(c.snapshot_at[0]));
        c.snapshot_file = c.snapshot_at[1];
        check_output_folder("--snapshot-at", c.snapshot_file, c.out_dir);
    }
}

// What the options say beyond their own checks, before anything runs:
// CLI::ValidationError, or AudioFileError for an --input that cannot be read.
void check_options(Command &c) {
    // Comes first, because arm() is asked below for the profile options and the snapshots.
    c.boot.cpu = *vboard::parse_cpu_kind(c.cpu_kind);
    c.boot.elf = c.elf;
    // With --no-load the kit and the wallpaper are not passed on, so read_script does not count
    // them among the inputs of the run either.
    if (c.no_load) {
        c.boot.no_image = true;
    } else {
        c.boot.sounds = c.kit;
        c.boot.wallpaper = c.wallpaper;
    }
    check_output_folder("--vcd", c.vcd, c.out_dir);
    check_output_folder("--junit", c.junit, c.out_dir);
    check_output_folder("--video", c.video, c.out_dir);
    check_output_folder("--profile", c.profile.profile, c.out_dir);
    check_output_folder("--coverage", c.profile.coverage, c.out_dir);
    vboard::apps::check_profile_options(c.profile, c.arm());
    if (!c.video.empty()) {
        try {
            // Called only for its exception: a file name with no known video format becomes a
            // command line error now, not a failure once the board is up.
            vboard::Animation::format_of(c.video);
        } catch (const std::invalid_argument &e) {
            throw CLI::ValidationError("--video", e.what());
        }
    }
    if (!c.input.empty()) c.options.input = vboard::apps::parse_codec_input(c.input);
    // "80,940" sets left to 80 and right to 940. Without the option the panel keeps the defaults
    // it has in SessionOptions.
    if (!c.panel_x.empty()) std::tie(c.options.panel.left, c.options.panel.right) = parse_pair("--panel-x", c.panel_x);
    if (!c.panel_y.empty()) std::tie(c.options.panel.top, c.options.panel.bottom) = parse_pair("--panel-y", c.panel_y);
    check_snapshot_options(c);
    c.options.panel.noise = c.noise;
    c.options.iis_prescaler = c.iis_prescaler;
}

void set_session_options(Command &c) {
    c.options.stop_at_first_failure = c.stop_first;
    c.options.strict = c.strict;
    c.options.progress = !c.quiet && !c.console;  // the console has the terminal
    c.options.record_audio = true;
    // Goes with catch_stop_signals() in main, which has to be called before the session runs.
    c.options.stop_on_signal = true;
    // --seconds wins if given (0 stands for not given). Without it, a run with no scenario ends
    // after 10 s, since no script would end it, and a run with a scenario gets no limit here.
    if (c.seconds > 0)
        c.options.time_limit = vboard::seconds(c.seconds);
    else if (c.scenario_path.empty())
        c.options.time_limit = vboard::seconds(10);
}

// The script, once no output of the run would overwrite another or an input.
vboard::scenario::Script read_script(const Command &c) {
    // Without a scenario the script has no actions, and its name is only for messages and reports.
    vboard::scenario::Script script = c.scenario_path.empty() ? vboard::scenario::Script{"(no scenario)", {}}
                                                              : vboard::scenario::parse_file(c.scenario_path);
    // Inputs that are not in use are listed with an empty path, which check_outputs_apart skips.
    // The board image counts only when it is really loaded: on the ARM CPU and without --no-load.
    std::vector<std::pair<std::string, std::filesystem::path>> inputs = {
        {"the scenario", c.scenario_path},
        {"the kit", c.boot.sounds},
        {"the wallpaper", c.boot.wallpaper},
        {"the board image", c.arm() && !c.no_load ? c.board_elf() : std::filesystem::path()}};
    if (c.options.input) {
        if (const auto *f = std::get_if<vboard::scenario::WavFile>(&*c.options.input))
            inputs.emplace_back("the codec input", f->path);
    }
    // A script can switch the codec input to sound files during the run; these are read too, so no
    // report may be written over them.
    for (const vboard::scenario::Action &a : script.actions) {
        const auto *in = std::get_if<vboard::scenario::SetInput>(&a.command);
        const auto *f = in != nullptr ? std::get_if<vboard::scenario::WavFile>(&in->source) : nullptr;
        if (f != nullptr) inputs.emplace_back("the sound of line " + std::to_string(a.line), f->path);
    }
    check_outputs_apart({{"--vcd", c.vcd}, {"--video", c.video}, {"--junit", c.junit}}, c.out_dir, script, inputs);
    // The same condition as for --snapshot-at and --from, applied to the script's own snapshot
    // actions. Checked here, it stops the run before the board is booted rather than in the middle
    // of the scenario.
    for (const vboard::scenario::Action &a : script.actions) {
        if (std::holds_alternative<vboard::scenario::Snapshot>(a.command) && (!c.arm() || c.no_load))
            throw vboard::scenario::ScriptError(script.file, a.line,
                                                "snapshot: snapshots need the board image (--cpu arm): the native "
                                                "CPU runs the firmware as host code, whose state cannot be saved");
    }
    return script;
}

// The board booted as the command line asks, with what watches its run: the
// debugger, the profile, the pin trace, the video; and the session on it.
class BoardRun {
public:
    // The order of initialisation matters, and it is the order in which the members are declared.
    // boot() needs board_ and symbols_, start_gdb() needs cpu_, and both write into c.options (the
    // symbols, the failure hook) before session_ is constructed from it. Moving session_ up would
    // lose those settings.
    BoardRun(Command &c, const vboard::OutFolder &out)
        : c_(c),
          out_(out),
          cpu_(boot()),
          debugged_(start_gdb()),
          profiling_(c.profile, *cpu_, board_, c.boot.elf),
          session_(board_, debugged_ ? *debugged_ : *cpu_, c.options) {
        if (debugged_) debugged_->set_monitor(session_, vboard::scenario::Font(font), c.options.out_dir, out.out());
        // With --from, the trace and the video wait until play() has restored the snapshot;
        // started here, they would take in the board's state from before it.
        if (c.from.empty()) watch();
        // Looks at recorder_ at each call, because with --from the recorder is made only later, in
        // play(). Without --video the count is 0.
        session_.leave_out([this] { return recorder_ ? recorder_->pending_events() : size_t{0}; });
    }

    // The script played (from the snapshot of --from, saving one at
    // --snapshot-at); what watched it finished.
    vboard::SessionReport play(const vboard::scenario::Script &script) {
        // Null on the native CPU. The uses of *arm below are reached only with --from,
        // --snapshot-at or the test for null, and the options are refused for the native CPU
        // beforehand.
        vboard::ArmCpu *arm = c_.arm() ? static_cast<vboard::ArmCpu *>(cpu_.get()) : nullptr;
        // Identifies the board image. It is written into a snapshot and handed to the reader with
        // --from, so that a snapshot can be matched to the image it was made with.
        const uint64_t image_hash = arm != nullptr ? image_hash_of(c_.board_elf()) : 0;
        if (arm != nullptr && !c_.no_load) session_.allow_snapshots(*arm, image_hash);
        if (!c_.from.empty()) {
            session_.resume(script, vboard::scenario::Font(font), *arm,
                            vboard::snapshot_file::read(c_.from, image_hash));
            // After resume(), so that both begin at the snapshot's moment.
            watch();
        } else {
            session_.start(script, vboard::scenario::Font(font));
        }
        if (c_.snapshot_time) {
            // Counted from the start of the run, not from the snapshot resumed. Going on from a
            // snapshot taken at 3 s, --snapshot-at 2 lies in the past and is refused.
            const vboard::Picos at = vboard::after(session_.started(), *c_.snapshot_time);
            if (board_.clock.now() > at)
                throw vboard::SnapshotError(
                    "--snapshot-at: that time of the run is before the snapshot it starts from");
            session_.advance(at);
            // advance() can come back early when the run ends first. The clock then stands short
            // of `at`, and a snapshot saved now would be of the wrong moment.
            if (board_.clock.now() != at) throw vboard::SnapshotError("--snapshot-at: the run ended before it");
            vboard::snapshot_file::write(in_run(out_, c_.snapshot_file), image_hash, session_.save_state(*arm));
        }
        // No bound from here: the run goes on until the session itself ends it, for example at its
        // time limit or on a signal.
        session_.advance(vboard::kNever);
        vboard::SessionReport report = session_.finish();
        if (debugged_) debugged_->end("the run is over");
        // The trace and the video may lie in the run's folder, so they have to be finished before
        // run() commits it.
        if (trace_) trace_->finish();
        if (recorder_) recorder_->finish();
        return report;
    }

    // Writes --profile and --coverage; the table of the costliest functions.
    std::string finish_profile() {
        return profiling_.finish(
            c_.profile.profile.empty() ? "" : in_run(out_, c_.profile.profile),
            c_.profile.coverage.empty() ? "" : in_run(out_, c_.profile.coverage),
            "kuvo-run " + (c_.scenario_path.empty() ? std::string("(no scenario)") : c_.scenario_path));
    }

    // What went wrong on the board itself, each with its story: the fault and
    // what the models reported before it.
    std::vector<std::string> board_failures(const vboard::SessionReport &report) const {
        // Appends each line of the story on a line of its own, making one failure one string.
        // `waiting_at` is given only for a hang, where the address at which the run stopped is
        // part of the story.
        const auto with_story = [&](std::string failure, std::optional<uint32_t> waiting_at) {
            for (const std::string &line :
                 vboard::fault_story(report.fault, waiting_at, board_.log, c_.options.symbols)) {
                failure += "\n" + line;
            }
            return failure;
        };
        std::vector<std::string> failures;
        if (report.fatal_error) {
            failures.push_back(with_story("fatal error on the board: " + *report.fatal_error, std::nullopt));
        }
        if (report.stop == vboard::Stop::Hang) {
            failures.push_back(with_story("the run hung: " + report.stop_detail, report.stopped_at));
        }
        // These conditions are independent, so one run can report several failures. With one guest
        // error and nothing unimplemented, the text is "--strict: 1 guest error and 0 uses of
        // unimplemented features".
        if (c_.strict && report.guest_errors + report.unimplemented != 0) {
            failures.push_back(
                "--strict: " + counted(report.guest_errors, "guest error", "guest errors") + " and " +
                counted(report.unimplemented, "use of an unimplemented feature", "uses of unimplemented features"));
        }
        return failures;
    }

    vboard::Session &session() { return session_; }
    const vboard::Log &log() const { return board_.log; }

private:
    // The pin trace and the video; a run from a snapshot's from its moment on.
    void watch() {
        if (!c_.vcd.empty()) trace_.emplace(board_, in_run(out_, c_.vcd), c_.vcd_groups);
        if (!c_.video.empty()) recorder_.emplace(board_, in_run(out_, c_.video), vboard::scenario::Font(font));
    }

    // Runs from the constructor's initialiser list, when only c_, out_, board_ and symbols_ exist;
    // it must not touch the members declared after them.
    std::unique_ptr<vboard::Cpu> boot() {
        // Set before booting, so that with --verbose whatever the models log during the boot is
        // shown as well.
        board_.log.set_echo(c_.verbose);
        std::unique_ptr<vboard::Cpu> cpu = vboard::boot(board_, c_.boot);
        if (c_.console) {
            board_.uart.set_tx_sink([](uint8_t byte) {
                std::fputc(byte, stdout);
                // Flushed after each byte, so that an unfinished line, such as a prompt, appears
                // at once.
                std::fflush(stdout);
            });
        }
        if (c_.arm() && !c_.boot.no_image) {
            symbols_ = vboard::Symbols::read(c_.board_elf());
            // Points into symbols_, so it is valid only while this BoardRun lives. run() keeps the
            // object until tell_failures has used the pointer.
            c_.options.symbols = &*symbols_;
        }
        return cpu;
    }

    // May return null, in which case the session runs on the plain CPU; otherwise it runs on the
    // debugger's wrapper around it.
    std::unique_ptr<vboard::gdb::GdbCpu> start_gdb() {
        std::unique_ptr<vboard::gdb::GdbCpu> debugged = vboard::apps::start_gdb(c_.gdb, board_, *cpu_, "kuvo-run");
        if (debugged) debugged->server().set_stop_request([] { return vboard::stop_signal() != 0; });
        if (c_.gdb_on_failure) {
            // Reads debugged_ when a check fails, not now: the member is assigned only after this
            // function has returned.
            c_.options.on_failure = [this](const std::string &failure) { debugged_->server().halt(failure); };
        }
        return debugged;
    }

    // Not const, because boot() and start_gdb() add to its options. Both references must outlive
    // this object; in run() they do.
    Command &c_;
    const vboard::OutFolder &out_;
    vboard::Board board_;
    std::optional<vboard::Symbols> symbols_;
    std::unique_ptr<vboard::Cpu> cpu_;
    std::unique_ptr<vboard::gdb::GdbCpu> debugged_;
    vboard::apps::Profiling profiling_;
    vboard::Session session_;
    // Declared after board_, which they watch, so they are destroyed before it.
    std::optional<vboard::PinTrace> trace_;
    std::optional<vboard::VideoRecorder> recorder_;
};

// On stderr: the models' findings, input the firmware never read, the
// script's failures and the board's, and a hint when the mixer never started.
void tell_failures(const Command &c, const vboard::scenario::Script &script, const vboard::SessionReport &report,
                   const vboard::Log &log, const std::vector<std::string> &board_failures) {
    // Findings and failures are printed even with --quiet; the warnings about lost input and the
    // hint are not.
    for (const std::string &line : vboard::finding_lines(log, c.options.symbols, kShownFindings))
        std::cerr << line << "\n";
    if (!c.quiet) {
        for (const std::string &lost : report.lost_input) std::cerr << "warning: " << lost << "\n";
    }
    for (const std::string &f : report.result.failures) std::cerr << f << "\n";
    for (const std::string &f : board_failures) std::cerr << f << "\n";
    const bool calibrates = std::ranges::any_of(script.actions, [](const vboard::scenario::Action &a) {
        return std::holds_alternative<vboard::scenario::Calibrate>(a.command);
    });
    // A script that does calibrate and still has no ticks gets no hint, since its advice would not
    // help there.
    if (report.ticks == 0 && !calibrates && !c.quiet) {
        // The firmware starts the mixer only once the touch panel is calibrated.
        std::cerr << "kuvo-run: the mixer never started: the firmware waits for the touch panel's calibration; "
                     "a script that begins with 'calibrate' gets past it (e.g. scenarios/demo.kuvo)\n";
    }
}

// On stdout: the profile's table, the run in numbers and its verdict.
void print_summary(const vboard::SessionReport &report, const std::string &top10, const std::filesystem::path &out) {
    // fputs rather than printf, because the table is data, and a '%' in it must not be read as a
    // format.
    std::fputs(top10.c_str(), stdout);
    // The underruns are split in two: with 12 in all and 9 while the mixer was stopped, the last
    // figure is 3.
    std::printf(
        "%.2f s of virtual time in %.2f s (x%.1f real time): %llu ticks, %llu frames, %llu underruns "
        "(%llu while the mixer stood still: recording, touches; %llu while it ran), peak %d -> %s\n",
        static_cast<double>(report.virtual_time) / vboard::kPicosPerSecond, report.wall_seconds,
        report.real_time_factor, static_cast<unsigned long long>(report.ticks),
        static_cast<unsigned long long>(report.frames), static_cast<unsigned long long>(report.underruns),
        static_cast<unsigned long long>(report.underruns_mixer_stopped),
        static_cast<unsigned long long>(report.underruns - report.underruns_mixer_stopped), report.peak, out.c_str());
    // A signal comes before the verdict: an interrupted run says so even if its checks had held or
    // failed, in step with the exit status in run().
    std::printf("%s\n", report.signal != 0 ? "interrupted" : report.ok() ? "ok" : "FAILED");
}

// The run, its reports and the out folder; the exit status.
int run(Command &c) {
    // Read and checked first, so that a bad script or a clash of names throws before the out
    // folder is set up and the board booted.
    const vboard::scenario::Script script = read_script(c);
    vboard::OutFolder out(c.out_dir);
    // The session writes into the run's folder, not the final one. Must be set before BoardRun,
    // which constructs its session from these options.
    c.options.out_dir = out.dir();
    BoardRun board_run(c, out);
    vboard::SessionReport report = board_run.play(script);
    const std::string top10 = board_run.finish_profile();
    const std::vector<std::string> board_failures = board_run.board_failures(report);
    if (!c.junit.empty()) {
        const std::string xml =
            vboard::junit_report({script, report.result, c.cpu_kind, report.virtual_time, board_failures});
        // Written before commit(), because the report may belong in the out folder.
        assets::write_file_atomically(in_run(out, c.junit), std::as_bytes(std::span(xml.data(), xml.size())));
    }
    // The report returned replaces the earlier one, and the messages and the exit status below are
    // based on it.
    report = board_run.session().write_outputs(report);
    // Comes after all the writes: an exception from any of them skips it, and the previous run's
    // outputs stay in place.
    out.commit();
    tell_failures(c, script, report, board_run.log(), board_failures);
    // SIGINT (2) gives 130 and SIGTERM (15) gives 143. Otherwise 0 means that the run was ok, and
    // 1 that something failed.
    const int status = report.signal != 0 ? 128 + report.signal : report.ok() ? 0 : 1;
    if (!c.quiet) print_summary(report, top10, out.out());
    return status;
}

}  // namespace

int main(int argc, char **argv) {
    CLI::App app{"Boots the Kuvo firmware on the virtual S3CEV40 board and plays a scenario."};
    Command command;
    add_options(app, command);
    // The parse and the checks happen inside the callback, so that their exceptions reach run_app
    // just as those of the run do. The template arguments name further exception types for it to
    // handle.
    return vboard::apps::run_app<vboard::scenario::ScriptError, vboard::ElfError, vboard::LoadError,
                                 assets::OutputError, vboard::AudioFileError>(app, "kuvo-run", [&] {
        app.parse(argc, argv);
        check_options(command);
        set_session_options(command);
        // Installed before the board is booted, so that a signal during the run is noted and the
        // session can end in an orderly way instead of the process being killed.
        vboard::catch_stop_signals();
        return run(command);
    });
}
