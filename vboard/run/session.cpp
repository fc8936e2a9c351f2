/*
 * Plays a script against a board while its CPU runs the firmware, and turns what happened into a
 * report. start() or resume() taps the codec's output and creates the executor, advance() runs the
 * CPU, and finish() detaches everything and builds the report, largely from differences to
 * counters noted at the start. The script's end, a signal and a due snapshot all stop the CPU
 * through the same request_stop(), so the code after a run tells them apart by signal_, the
 * snapshot queue and the executor's state.
 */
#include "run/session.h"

#include "cpu/arm_cpu.h"
#include "machine/snapshot.h"

#include "media/audio_file.h"
#include "run/screenshot.h"
#include "media/step_clock.h"
#include "run/stop_signal.h"

#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <utility>

namespace vboard {

namespace {

constexpr int kTimer0 = 0;

constexpr Picos kProgressPeriod = millis(250);
// Counted on the board's clock, not the wall's: a signal is noticed within 10 ms of virtual time,
// however long that takes the host.
constexpr Picos kSignalPoll = millis(10);
// What the probes can always look back on (a debugger's monitor asks too);
// a script's longer audio window makes the ring longer.
constexpr Picos kAudioLookBack = seconds(60);
const std::string kFatalMark = "*** ERROR FATAL: ";

// The ring's length is fixed when the run starts, so the script is searched beforehand for the
// longest stretch a check or wait will ask about.
Picos longest_audio_window(const scenario::Script &script) {
    Picos longest = kAudioLookBack;
    for (const scenario::Action &a : script.actions) {
        const scenario::Condition *c = nullptr;
        if (const auto *e = std::get_if<scenario::Expect>(&a.command)) c = &e->condition;
        if (const auto *w = std::get_if<scenario::WaitUntil>(&a.command)) c = &w->condition;
        if (c == nullptr) continue;
        if (const auto *s = std::get_if<scenario::AudioSilent>(&c->probe)) longest = std::max(longest, s->window);
        if (const auto *p = std::get_if<scenario::AudioAbove>(&c->probe)) longest = std::max(longest, p->window);
        if (const auto *r = std::get_if<scenario::AudioRepeats>(&c->probe)) {
            // Two periods of steps of 125 ms (to the nearest frame: a little more).
            longest = std::max(longest, seconds(2 * 0.126 * r->steps));
        }
    }
    return longest;
}

// The mixer is timer 0's handler: it stands still while that interrupt is
// masked, or while another handler runs (the firmware's handlers do not nest).
bool mixer_stopped(const Intc &intc) {
    constexpr uint32_t kGlobal = 1u << Intc::kSources;
    // Timer 0's own bit is taken out of the in-service set, because its handler running means the
    // mixer is at work.
    return (intc.mask() & (Intc::bit(Intc::TIMER0) | kGlobal)) != 0 || (intc.in_service() & ~Intc::bit(Intc::TIMER0)) != 0;
}

}  // namespace

const char *stop_name(Stop s) {
    switch (s) {
        case Stop::Returned: return "returned";
        case Stop::Deadline: return "time limit";
        case Stop::Requested: return "script finished";
        case Stop::Reset: return "board reset";
        case Stop::Hang: return "firmware waits for ever";
        case Stop::Halted: return "halted";
        case Stop::Stepped: return "stepped";
        case Stop::Breakpoint: return "breakpoint";
        case Stop::Watchpoint: return "watchpoint";
    }
    // Reached only by a value outside the enumeration; without a default case, compilers can warn
    // when a new enumerator has no name here.
    return "?";
}

std::string signal_name(int signal) { return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "signal " + std::to_string(signal); }

bool SessionReport::ok() const {
    // Guest errors and unimplemented features count only under strict. A time limit does not fail
    // the run by itself; the script's result decides then.
    return result.ok && !fatal_error && stop != Stop::Hang && signal == 0 && !(strict && guest_errors + unimplemented != 0);
}

Session::Session(Board &board, Cpu &cpu, SessionOptions options)
    : board_(board), cpu_(cpu), options_(std::move(options)), input_(board) {
    board_.uart.connect_terminal(options_.console_bit_rate);
    input_.on_lost([this](const LostInput &lost) { lost_.push_back(lost); });
}

Session::~Session() {
    // The board outlives the session and the tap's lambda holds this, so a run left before
    // finish() must still take its tap off. After finish() tap_ is empty and nothing is removed
    // twice.
    if (tap_) board_.codec.remove_output_tap(*tap_);
}

void Session::set_input(const scenario::InputSource &source) {
    std::visit(
        [&](const auto &s) {
            using T = std::decay_t<decltype(s)>;
            // The last branch takes every other alternative, so a new kind of input source
            // compiles there only if it has an audio member.
            if constexpr (std::is_same_v<T, scenario::Silence>) {
                board_.codec.input_silence();
            } else if constexpr (std::is_same_v<T, scenario::Tone>) {
                board_.codec.input_tone(s.hz, s.level);
            } else {
                board_.codec.input_audio(*s.audio);
            }
        },
        source);
}

scenario::ScreenArea Session::screen(int x, int y, int w, int h) {
    std::optional<std::vector<uint8_t>> levels = board_.lcd.area(LcdRect{x, y, w, h});
    // A panel without a picture reads as w * h white levels, so the script's screen checks need no
    // special case for it.
    if (!levels) levels.emplace(static_cast<size_t>(w) * static_cast<size_t>(h), scenario::kWhite);
    return {x, y, w, h, std::move(*levels)};
}

void Session::screenshot(const std::filesystem::path &path) {
    const std::filesystem::path &full = path;  // the executor resolves it against the out folder
    if (full.has_parent_path()) std::filesystem::create_directories(full.parent_path());
    save_png(full, board_.lcd.frame());
}

bool Session::led(bool right) { return board_.leds.lit(right ? Leds::Led::Right : Leds::Led::Left); }

std::optional<Session::AudioLevel> Session::audio_level(Picos window) {
    // No answer until the run has lasted the whole window: asked for 2 s at 1.5 s into the run, a
    // level would cover only part of it.
    if (!recent_ || board_.clock.now() - run_start_ < window) return std::nullopt;
    const RecentAudio::Level l = recent_->level(window);
    return AudioLevel{l.level, l.dc};
}

Session::AudioRepeat Session::audio_repeat(int steps) {
    const size_t period = static_cast<size_t>(steps) * ticks_per_step(board_.audio().rate);
    return {period, recent_ ? recent_->differences(period) : std::nullopt};
}

void Session::start(const scenario::Script &script, scenario::Font font) {
    set_up_board();
    // Set before the script starts, so that an input chosen by the script's first actions replaces
    // it.
    if (options_.input) set_input(*options_.input);
    listen(script, font);
    start_script(script, font);
    mark_start();
    start_own_events();
    wall_seconds_ = 0;
    outcome_ = Outcome{Stop::Deadline, {}};
}

// The order matters: restoring calls state(), which needs the ring from listen() and the executor
// from make_executor(), and overwrites the start values listen() has just set.
void Session::resume(const scenario::Script &script, scenario::Font font, ArmCpu &machine,
                     std::span<const uint8_t> state) {
    set_up_board();
    listen(script, font);
    make_executor(script, font);
    machine.restore_state(state, [this](StateIo &io) { this->state(io); });
    // audio.wav and its picture from here, the tap's count as the machine's.
    if (waveform_) waveform_.emplace(board_.intc.served(Intc::TIMER0));
    // listen() read this count before the restore; without reading it again, the first frame
    // played could pass for a new underrun.
    underruns_seen_ = board_.audio().underruns;
    went_ = board_.clock.now();
    // Measured from the restored start: with a limit of 60 s and a snapshot taken at 40 s, 20 s
    // are left.
    deadline_ = options_.time_limit ? after(start_, *options_.time_limit) : kNever;
    start_own_events();
    wall_seconds_ = 0;
    outcome_ = Outcome{Stop::Deadline, {}};
    executor_->resume([this](const scenario::Result &) { cpu_.request_stop(); });
}

std::vector<uint8_t> Session::save_state(ArmCpu &machine) {
    // The session's own events are host-side callbacks that start_own_events() makes anew on
    // resume, so their number is passed along for the machine to leave them out.
    return machine.save_state(own_events(), [this](StateIo &io) { state(io); });
}

void Session::allow_snapshots(ArmCpu &machine, uint64_t image_hash) {
    machine_ = &machine;
    image_hash_ = image_hash;
}

void Session::snapshot(const std::filesystem::path &path, std::function<void()> saved) {
    if (machine_ == nullptr)
        throw SnapshotError("snapshots need the board image (--cpu arm): the native CPU runs the firmware as host "
                            "code, whose state cannot be saved");
    // The line is kept with the request so that an error in the later write can still name the
    // action that asked.
    snapshots_due_.push_back({path, action_line_, std::move(saved)});
    cpu_.request_stop();  // the machine is saved between two runs of the CPU
}

bool Session::write_snapshots() {
    if (snapshots_due_.empty()) return false;
    // The script goes on once each is written, and may ask for the next at once.
    while (!snapshots_due_.empty()) {
        // The queue is emptied before the callbacks run, since saved() may add the next request to
        // it. One state serves all that are due, as the board has not moved between them.
        const std::vector<DueSnapshot> due = std::exchange(snapshots_due_, {});
        const std::vector<uint8_t> state = save_state(*machine_);
        for (const DueSnapshot &d : due) {
            try {
                if (d.path.has_parent_path()) std::filesystem::create_directories(d.path.parent_path());
                snapshot_file::write(d.path, image_hash_, state);
            } catch (const std::exception &e) {
                throw SnapshotError(script_file_ + ":" + std::to_string(d.line) + ": snapshot: " + e.what());
            }
        }
        // Called only after every file of this batch is written: the script goes on from here and
        // may change the machine's inputs.
        for (const DueSnapshot &d : due) d.saved();
    }
    // Stopped for them alone: not by a signal, nor by the script's end.
    return outcome_.stop == Stop::Requested && signal_ == 0 && !executor_->finished();
}

// One function both saves and restores, so the order of these calls is the format; a field added,
// dropped or moved makes earlier snapshots unreadable.
void Session::state(StateIo &io) {
    if (!executor_) throw std::logic_error("session: no run to save or restore (start() first)");
    if (io.restoring() && io.at_end())
        throw SnapshotError("snapshot: the machine alone, with no run in it (taken between two scripts): start a "
                            "script on it rather than resume one");
    io.mark("run");
    input_.state(io);
    executor_->state(io);
    io(run_start_);
    io(start_);
    io(ticks_before_);
    io(requests_before_);
    io(tx_wait_before_);
    io(shares_before_);
    io(underruns_mixer_stopped_);
    io(lost_);
    recent_->state(io);
}

void Session::set_up_board() {
    board_.touch_panel.set_settings(options_.panel);
    board_.iis.set_prescaler_reading(options_.iis_prescaler);
}

void Session::listen(const scenario::Script &script, scenario::Font font) {
    recent_.emplace(longest_audio_window(script));
    run_start_ = board_.clock.now();
    script_file_ = script.file;
    font_ = font;
    if (options_.record_audio) {
        wav_ = std::make_unique<WavWriter>(options_.out_dir / "audio.wav");
        waveform_.emplace(board_.intc.served(Intc::TIMER0));
    }
    underruns_mixer_stopped_ = 0;
    underruns_seen_ = board_.audio().underruns;
    tap_ = board_.codec.add_output_tap([this](const StereoFrame &frame, uint32_t rate) {
        // A changed count means the DAC has just missed a sample. Whether the mixer stood still
        // has to be judged now, as the interrupt state is gone by the end of the run.
        if (board_.audio().underruns != underruns_seen_) {
            underruns_seen_ = board_.audio().underruns;
            if (mixer_stopped(board_.intc)) ++underruns_mixer_stopped_;
        }
        if (!audio_start_) audio_start_ = board_.clock.now() - run_start_;
        recent_->add(frame, rate);
        if (wav_) {
            wav_->write(frame);
            waveform_->add(frame, rate, board_.intc.served(Intc::TIMER0));
        }
    });
}

void Session::make_executor(const scenario::Script &script, scenario::Font font) {
    scenario::Options exec_options;
    exec_options.output_dir = options_.out_dir;
    exec_options.stop_at_first_failure = options_.stop_at_first_failure;
    exec_options.save_failure_screens = true;
    exec_options.on_action = [this](const scenario::Action &action) {
        input_.set_tag(action.line);  // a stroke the firmware never reads names its line
        action_line_ = action.line;
        if (options_.on_action) options_.on_action(action);
    };
    exec_options.on_failure = options_.on_failure;
    // The executor gets this session as its target and calls back into press(), screen(),
    // snapshot() and the rest, so it must not outlive it.
    executor_ = std::make_unique<scenario::Executor>(script, *this, font, exec_options);
}

void Session::start_script(const scenario::Script &script, scenario::Font font) {
    make_executor(script, font);
    executor_->start([this](const scenario::Result &) { cpu_.request_stop(); });
}

// The board's counters run on from before the script, so their values are noted here for
// measure_run() to subtract.
void Session::mark_start() {
    start_ = board_.clock.now();
    went_ = start_;
    ticks_before_ = board_.intc.served(Intc::TIMER0);
    requests_before_ = board_.timers.expiries(kTimer0);
    tx_wait_before_ = board_.iis.tx_wait();
    shares_before_ = board_.shares.totals();
    deadline_ = options_.time_limit ? after(start_, *options_.time_limit) : kNever;
}

void Session::start_own_events() {
    // Only on a terminal: the line is redrawn with carriage returns, which would clutter a log
    // file.
    show_progress_ = options_.progress && isatty(STDERR_FILENO);
    if (show_progress_) {
        progress_.emplace(board_.clock, [this] {
            const double t = static_cast<double>(board_.clock.now() - start_) / kPicosPerSecond;
            if (options_.time_limit) {
                std::fprintf(stderr, "\r  %7.2f s of %.2f s  %-60.60s", t,
                             static_cast<double>(*options_.time_limit) / kPicosPerSecond, executor_->describe().c_str());
            } else {
                std::fprintf(stderr, "\r  %7.2f s  %-60.60s", t, executor_->describe().c_str());
            }
            // An event fires once, so the callback schedules itself again.
            progress_->schedule_in(kProgressPeriod);
        });
        progress_->schedule_in(kProgressPeriod);
    }
    signal_ = 0;
    if (options_.stop_on_signal) {
        signal_poll_.emplace(board_.clock, [this] {
            signal_ = stop_signal();
            if (signal_ != 0) cpu_.request_stop();
            else signal_poll_->schedule_in(kSignalPoll);
        });
        // The first poll is due at once, so a signal that came before the run is seen without
        // waiting a period. After a signal the poll is not scheduled again.
        signal_poll_->schedule_in(0);
    }
}

bool Session::advance(Picos until) {
    const auto wall_start = std::chrono::steady_clock::now();
    write_snapshots();  // asked for before the board ran (the script's first actions)
    // A script that is over before the board has run (comments only, waits of
    // no time) ends the run at once, unless a time limit asks for the run.
    do {
        // After a snapshot the loop runs on towards the same until, so the caller of advance()
        // does not notice the pause.
        outcome_ = executor_->finished() && !options_.time_limit ? Outcome{Stop::Requested, "stopped"}
                                                                 : cpu_.run(std::min(until, deadline_));
    } while (write_snapshots());
    wall_seconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    // True only if until was what ended the step: with a limit of 60 s, a step up to 10 s returns
    // true and one that reaches 60 s returns false.
    return outcome_.stop == Stop::Deadline && board_.clock.now() < deadline_;
}

// Needs a start() or resume() before it, once for each. The script is closed before the board is
// read, and the tap is gone by then, so the audio counts no longer change.
SessionReport Session::finish() {
    stop_own_events();
    SessionReport report;
    end_script(report);
    measure_run(report);
    report_board(report);
    return report;
}

void Session::stop_own_events() {
    progress_.reset();
    signal_poll_.reset();
    // Ninety blanks between two carriage returns wipe the progress line and leave the cursor at
    // its start.
    if (show_progress_) std::fprintf(stderr, "\r%90s\r", "");
    board_.codec.remove_output_tap(*tap_);
    tap_.reset();
}

void Session::end_script(SessionReport &report) {
    // A stop requested in a wait of the CPU's own (a debugger's halt) rather than at an event.
    if (options_.stop_on_signal && signal_ == 0 && outcome_.stop == Stop::Requested) signal_ = stop_signal();
    // A signal is reported only if it is what stopped the CPU; one seen as the run hit a hang or
    // its time limit leaves that reason standing.
    report.signal = outcome_.stop == Stop::Requested ? signal_ : 0;
    if (!executor_->finished()) {
        const std::string why = report.signal != 0 ? "interrupted by " + signal_name(report.signal)
                                                   : std::string(stop_name(outcome_.stop)) + ": " + outcome_.detail;
        // Must come before result() is read, so that a script cut short records why, for example
        // "time limit" with its detail.
        executor_->interrupt("the run ended (" + why + ")");
    }
    report.result = executor_->result();
    report.stop = outcome_.stop;
    report.stop_detail = report.signal != 0 ? "interrupted by " + signal_name(report.signal) : outcome_.detail;
}

void Session::measure_run(SessionReport &report) const {
    report.virtual_time = board_.clock.now() - start_;
    report.ticks = board_.intc.served(Intc::TIMER0) - ticks_before_;
    const uint64_t requests = board_.timers.expiries(kTimer0) - requests_before_;
    // A request pending at the start may be served within the run, making ticks the larger; the
    // test keeps the unsigned difference from wrapping. 1000 requests and 990 ticks give 10 lost.
    report.ticks_lost = requests > report.ticks ? requests - report.ticks : 0;
    report.tick_period = board_.timers.period(kTimer0);
    report.line_rate = board_.audio().rate;
    if (report.virtual_time != 0) {
        report.put_sample_wait_share =
            static_cast<double>(board_.iis.tx_wait() - tx_wait_before_) / static_cast<double>(report.virtual_time);
    }
    report.shares = TimeShares::between(shares_before_, board_.shares.totals());
    // The product can pass 64 bits: a period of 1 s at 60 MHz is 10^12 * 6 * 10^7 = 6 * 10^19. A
    // period of 1 ms gives 60000 cycles.
    report.tick_budget = static_cast<uint64_t>(static_cast<unsigned __int128>(report.tick_period) * board_.clock.mclk() /
                                               kPicosPerSecond);
    report.frames = board_.audio().frames;
    report.underruns = board_.audio().underruns;
    report.underruns_mixer_stopped = underruns_mixer_stopped_;
    report.peak = board_.audio().peak;
    report.audio_start = audio_start_;
    report.wall_seconds = wall_seconds_;
    // Counted from went_, as the wall time covers this process only: resumed at 40 s and ended at
    // 60 s after 10 wall seconds, the factor is 2, not 6.
    report.real_time_factor = report.wall_seconds > 0 ? static_cast<double>(board_.clock.now() - went_) /
                                                             kPicosPerSecond / report.wall_seconds
                                                       : 0;
}

void Session::report_board(SessionReport &report) const {
    const std::string &console = board_.uart.output();
    if (auto at = console.find(kFatalMark); at != std::string::npos) {
        const auto from = at + kFatalMark.size();
        // Takes the rest of the line after the first mark. If no newline follows, npos - from is
        // still longer than what is left, and substr stops at the end.
        report.fatal_error = console.substr(from, console.find('\n', from) - from);
    }
    for (const LostInput &lost : lost_) {
        // Tag 0 means no script line is known for the input, so it is described without the file
        // and line prefix.
        report.lost_input.push_back((lost.tag != 0 ? script_file_ + ":" + std::to_string(lost.tag) + ": " : "") + describe(lost));
    }
    report.fault = cpu_.last_fault();
    report.stopped_at = cpu_.current_pc();
    report.guest_errors = board_.log.count(Log::Kind::GuestError);
    report.unimplemented = board_.log.count(Log::Kind::Unimplemented);
    // Copied so that ok() can judge from the report alone.
    report.strict = options_.strict;
}

size_t Session::own_events() const {
    return (progress_ && progress_->pending() ? 1 : 0) + (signal_poll_ && signal_poll_->pending() ? 1 : 0) +
           (watchers_events_ ? watchers_events_() : 0);
}

SessionReport Session::run(const scenario::Script &script, scenario::Font font) {
    start(script, font);
    // One call is enough: with until at kNever the step is bounded by the deadline alone, so it
    // ends only where the run does.
    advance(kNever);
    return finish();
}

}  // namespace vboard
