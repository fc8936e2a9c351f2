#include "run/session.h"

#include "media/audio_file.h"
#include "run/diagnosis.h"
#include "run/json.h"
#include "run/out_folder.h"
#include "output_file.h"
#include "run/screenshot.h"
#include "run/stop_signal.h"

#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <sstream>

namespace vboard {

namespace {

constexpr int kTimer0 = 0;

constexpr Picos kProgressPeriod = millis(250);
constexpr Picos kSignalPoll = millis(10);
// What the probes can always look back on (a debugger's monitor asks too);
// a script's longer audio window makes the ring longer.
constexpr Picos kAudioLookBack = seconds(60);
const std::string kFatalMark = "*** ERROR FATAL: ";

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
    return "?";
}

// What ended the run: the CPU's reason, or for a script that ended it, how the script ended.
std::string stop_reason(const SessionReport &report) {
    if (report.stop != Stop::Requested) return stop_name(report.stop);
    switch (report.result.ending) {
        case scenario::Ending::Finished: return "script finished";
        case scenario::Ending::TimedOut: return "wait timed out";
        case scenario::Ending::FirstFailure: return "first failure";
        case scenario::Ending::Error: return "action failed";
        case scenario::Ending::Interrupted: return "interrupted";
    }
    return "?";
}

// The words behind the reason: the failure that ended the script, or what the CPU said.
std::string stop_detail(const SessionReport &report) {
    if (report.stop == Stop::Requested && report.result.ending != scenario::Ending::Finished &&
        !report.result.failures.empty()) {
        return report.result.failures.back();
    }
    return report.stop_detail;
}

void write_text(const std::filesystem::path &path, const std::string &text) {
    assets::write_file_atomically(path, std::as_bytes(std::span(text.data(), text.size())));
}

std::string signal_name(int signal) { return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "signal " + std::to_string(signal); }

Picos longest_audio_window(const scenario::Script &script) {
    Picos longest = kAudioLookBack;
    for (const scenario::Action &a : script.actions) {
        const scenario::Condition *c = nullptr;
        if (const auto *e = std::get_if<scenario::Expect>(&a.command)) c = &e->condition;
        if (const auto *w = std::get_if<scenario::WaitUntil>(&a.command)) c = &w->condition;
        if (c == nullptr) continue;
        if (const auto *s = std::get_if<scenario::AudioSilent>(&c->probe)) longest = std::max(longest, s->window);
        if (const auto *p = std::get_if<scenario::AudioAbove>(&c->probe)) longest = std::max(longest, p->window);
    }
    return longest;
}

// The mixer is timer 0's handler: it stands still while that interrupt is
// masked, or while another handler runs (the firmware's handlers do not nest).
bool mixer_stopped(const Intc &intc) {
    constexpr uint32_t kGlobal = 1u << Intc::kSources;
    return (intc.mask() & (Intc::bit(Intc::TIMER0) | kGlobal)) != 0 || (intc.in_service() & ~Intc::bit(Intc::TIMER0)) != 0;
}

}  // namespace

bool SessionReport::ok() const {
    return result.ok && !fatal_error && stop != Stop::Hang && signal == 0 && !(strict && guest_errors + unimplemented != 0);
}

Session::Session(Board &board, Cpu &cpu, SessionOptions options)
    : board_(board), cpu_(cpu), options_(std::move(options)), input_(board) {
    board_.uart.connect_terminal(options_.console_bit_rate);
}

void Session::schedule_in(Picos delay, std::function<void()> fn) {
    events_.remove_if([](const Event &e) { return !e.pending(); });
    events_.emplace_back(board_.clock, std::move(fn));
    events_.back().schedule_in(delay);
}

void Session::set_input(const scenario::InputSource &source) {
    std::visit(
        [&](const auto &s) {
            using T = std::decay_t<decltype(s)>;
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
    if (!levels) levels.emplace(static_cast<size_t>(w) * static_cast<size_t>(h), scenario::kWhite);
    return {x, y, w, h, std::move(*levels)};
}

void Session::screenshot(const std::filesystem::path &path) {
    const std::filesystem::path &full = path;  // the executor resolves it against the out folder
    if (full.has_parent_path()) std::filesystem::create_directories(full.parent_path());
    save_png(full, board_.lcd.frame());
}

bool Session::led(bool right) { return board_.leds.lit(right ? Leds::Led::Right : Leds::Led::Left); }

std::optional<int> Session::audio_peak(Picos window) {
    if (!recent_ || board_.clock.now() - run_start_ < window) return std::nullopt;
    return recent_->peak(window);
}

SessionReport Session::run(const scenario::Script &script, scenario::Font font) {
    board_.touch_panel.set_settings(options_.panel);
    board_.iis.set_prescaler_reading(options_.iis_prescaler);
    if (options_.input) set_input(*options_.input);
    recent_.emplace(longest_audio_window(script));
    run_start_ = board_.clock.now();
    if (options_.record_audio) {
        wav_ = std::make_unique<WavWriter>(options_.out_dir / "audio.wav");
        waveform_.emplace(board_.intc.served(Intc::TIMER0));
    }
    uint64_t underruns_mixer_stopped = 0;
    struct Tap {
        Uda1341 &codec;
        size_t id;
        ~Tap() { codec.remove_output_tap(id); }
    } const tap{board_.codec, board_.codec.add_output_tap([this, &underruns_mixer_stopped, underruns = board_.audio().underruns](
                                                               const StereoFrame &frame, uint32_t rate) mutable {
                    if (board_.audio().underruns != underruns) {
                        underruns = board_.audio().underruns;
                        if (mixer_stopped(board_.intc)) ++underruns_mixer_stopped;
                    }
                    recent_->add(frame, rate);
                    if (wav_) {
                        wav_->write(frame);
                        waveform_->add(frame, rate, board_.intc.served(Intc::TIMER0));
                    }
                })};

    scenario::Options exec_options;
    exec_options.output_dir = options_.out_dir;
    exec_options.stop_at_first_failure = options_.stop_at_first_failure;
    exec_options.save_failure_screens = true;
    exec_options.on_action = options_.on_action;
    exec_options.on_failure = options_.on_failure;
    scenario::Executor executor(script, *this, font, exec_options);
    executor.start([this](const scenario::Result &) { cpu_.request_stop(); });

    const Picos start = board_.clock.now();
    const uint64_t ticks_before = board_.intc.served(Intc::TIMER0);
    const uint64_t requests_before = board_.timers.expiries(kTimer0);
    const Picos tx_wait_before = board_.iis.tx_wait();
    const TimeShares::Totals shares_before = board_.shares.totals();
    const Picos deadline = options_.time_limit ? after(start, *options_.time_limit) : kNever;
    std::optional<Event> progress;
    const bool show = options_.progress && isatty(STDERR_FILENO);
    if (show) {
        progress.emplace(board_.clock, [&] {
            const double t = static_cast<double>(board_.clock.now() - start) / kPicosPerSecond;
            if (options_.time_limit) {
                std::fprintf(stderr, "\r  %7.2f s of %.2f s  %-60.60s", t, static_cast<double>(*options_.time_limit) / kPicosPerSecond,
                             executor.describe().c_str());
            } else {
                std::fprintf(stderr, "\r  %7.2f s  %-60.60s", t, executor.describe().c_str());
            }
            progress->schedule_in(kProgressPeriod);
        });
        progress->schedule_in(kProgressPeriod);
    }

    int signal = 0;
    std::optional<Event> signal_poll;
    if (options_.stop_on_signal) {
        signal_poll.emplace(board_.clock, [&] {
            signal = stop_signal();
            if (signal != 0) cpu_.request_stop();
            else signal_poll->schedule_in(kSignalPoll);
        });
        signal_poll->schedule_in(0);
    }

    const auto wall_start = std::chrono::steady_clock::now();
    // A script that is over before the board has run (comments only, waits of
    // no time) ends the run at once, unless a time limit asks for the run.
    const Outcome outcome = executor.finished() && !options_.time_limit ? Outcome{Stop::Requested, "stopped"}
                                                                        : cpu_.run(deadline);
    const auto wall_end = std::chrono::steady_clock::now();
    progress.reset();
    signal_poll.reset();
    if (show) std::fprintf(stderr, "\r%90s\r", "");

    // A stop requested in a wait of the CPU's own (a debugger's halt) rather than at an event.
    if (options_.stop_on_signal && signal == 0 && outcome.stop == Stop::Requested) signal = stop_signal();
    SessionReport report;
    report.signal = outcome.stop == Stop::Requested ? signal : 0;
    if (!executor.finished()) {
        const std::string why = report.signal != 0 ? "interrupted by " + signal_name(report.signal)
                                                   : std::string(stop_name(outcome.stop)) + ": " + outcome.detail;
        executor.interrupt("the run ended (" + why + ")");
    }
    report.result = executor.result();
    report.stop = outcome.stop;
    report.stop_detail = report.signal != 0 ? "interrupted by " + signal_name(report.signal) : outcome.detail;
    report.virtual_time = board_.clock.now() - start;
    report.ticks = board_.intc.served(Intc::TIMER0) - ticks_before;
    const uint64_t requests = board_.timers.expiries(kTimer0) - requests_before;
    report.ticks_lost = requests > report.ticks ? requests - report.ticks : 0;
    report.tick_period = board_.timers.period(kTimer0);
    report.line_rate = board_.audio().rate;
    if (report.virtual_time != 0) {
        report.put_sample_wait_share =
            static_cast<double>(board_.iis.tx_wait() - tx_wait_before) / static_cast<double>(report.virtual_time);
    }
    report.shares = TimeShares::between(shares_before, board_.shares.totals());
    report.tick_budget = static_cast<uint64_t>(static_cast<unsigned __int128>(report.tick_period) * board_.clock.mclk() /
                                               kPicosPerSecond);
    report.frames = board_.audio().frames;
    report.underruns = board_.audio().underruns;
    report.underruns_mixer_stopped = underruns_mixer_stopped;
    report.peak = board_.audio().peak;
    const std::string &console = board_.uart.output();
    if (auto at = console.find(kFatalMark); at != std::string::npos) {
        const auto from = at + kFatalMark.size();
        report.fatal_error = console.substr(from, console.find('\n', from) - from);
    }
    report.guest_errors = board_.log.count(Log::Kind::GuestError);
    report.unimplemented = board_.log.count(Log::Kind::Unimplemented);
    report.strict = options_.strict;
    report.wall_seconds = std::chrono::duration<double>(wall_end - wall_start).count();
    report.real_time_factor =
        report.wall_seconds > 0 ? static_cast<double>(report.virtual_time) / kPicosPerSecond / report.wall_seconds : 0;
    return report;
}

namespace {

// "time_shares": the run's virtual time by where it went, adding up to 1;
// "mixer_tick": the TIMER0 handler's runs in core cycles against the budget
// between two ticks (null when it never ran).
void write_time_shares(std::ostream &j, const SessionReport &report) {
    const TimeShares::Totals &t = report.shares;
    const double all = static_cast<double>(report.virtual_time);
    const auto share = [&](Picos p) { return all > 0 ? static_cast<double>(p) / all : 0.0; };
    double rest = 1.0 - share(t.idle) - share(t.fifo_wait);
    j << "  \"time_shares\": {\n    \"handlers\": {";
    bool first = true;
    for (const auto &[name, h] : t.handlers) {
        if (h.runs == 0) continue;
        j << (first ? "\n" : ",\n") << "      " << json_string(name) << ": " << share(h.time);
        rest -= share(h.time);
        first = false;
    }
    j << (first ? "},\n" : "\n    },\n");
    j << "    \"idle\": " << share(t.idle) << ",\n";
    j << "    \"fifo_wait\": " << share(t.fifo_wait) << ",\n";
    j << "    \"main_loop\": " << std::max(0.0, rest) << "\n  },\n";
    const auto mixer = t.handlers.find("TIMER0");
    if (mixer == t.handlers.end() || mixer->second.runs == 0) {
        j << "  \"mixer_tick\": null,\n";
        return;
    }
    const TimeShares::Handler &h = mixer->second;
    const double budget = static_cast<double>(report.tick_budget);
    const auto of_budget = [&](uint64_t c) { return budget > 0 ? static_cast<double>(c) / budget : 0.0; };
    j << "  \"mixer_tick\": {\n    \"budget_cycles\": " << report.tick_budget << ",\n    \"worst_cycles\": " << h.worst()
      << ",\n    \"worst_share\": " << of_budget(h.worst()) << ",\n    \"typical_cycles\": " << h.median()
      << ",\n    \"typical_share\": " << of_budget(h.median()) << ",\n    \"measured_ticks\": " << h.runs << "\n  },\n";
}

}  // namespace

SessionReport Session::write_outputs(SessionReport report) {
    const std::filesystem::path &dir = options_.out_dir;
    std::filesystem::create_directories(dir);
    if (wav_) {
        wav_->finish(board_.audio().rate);
        wav_.reset();
        assets::write_file_atomically(dir / "audio.png", encode_png(waveform_->picture(), WaveformLayout::palette()));
    }
    save_png(dir / "final.png", board_.lcd.frame());
    write_text(dir / "uart.log", board_.uart.output());
    if (options_.stop_on_signal && report.signal == 0 && stop_signal() != 0) {
        report.signal = stop_signal();  // the outputs are whole, but the run was asked to stop
        report.stop_detail = "interrupted by " + signal_name(report.signal) + " while the outputs were written";
    }

    std::ostringstream j;
    j << "{\n";
    j << "  \"result\": " << json_string(report.signal != 0 ? "interrupted" : report.ok() ? "ok" : "failed") << ",\n";
    j << "  \"stop\": " << json_string(stop_reason(report)) << ",\n";
    j << "  \"stop_detail\": " << json_string(stop_detail(report)) << ",\n";
    j << "  \"virtual_time_s\": " << static_cast<double>(report.virtual_time) / kPicosPerSecond << ",\n";
    const double period_us = static_cast<double>(report.tick_period) / kPicosPerUs;
    j << "  \"timer0_period_us\": " << period_us << ",\n";
    j << "  \"timer0_rate_hz\": " << (report.tick_period != 0 ? 1e6 / period_us : 0) << ",\n";
    j << "  \"ticks\": " << report.ticks << ",\n";
    j << "  \"ticks_lost\": " << report.ticks_lost << ",\n";
    j << "  \"iis_prescaler\": "
      << json_string(options_.iis_prescaler == Iis::PrescalerReading::Table ? "table" : "linear") << ",\n";
    j << "  \"line_rate_hz\": " << report.line_rate << ",\n";
    j << "  \"put_sample_wait_share\": " << report.put_sample_wait_share << ",\n";
    write_time_shares(j, report);
    j << "  \"frames\": " << report.frames << ",\n";
    j << "  \"underruns\": " << report.underruns << ",\n";
    j << "  \"underruns_mixer_stopped\": " << report.underruns_mixer_stopped << ",\n";
    j << "  \"peak\": " << report.peak << ",\n";
    j << "  \"fatal_error\": " << (report.fatal_error ? json_string(*report.fatal_error) : "null") << ",\n";
    j << "  \"wall_time_s\": " << report.wall_seconds << ",\n";
    j << "  \"real_time_factor\": " << report.real_time_factor << ",\n";
    j << "  \"guest_errors\": " << findings_json(board_.log, Log::Kind::GuestError, options_.symbols, "  ") << ",\n";
    j << "  \"unimplemented\": " << findings_json(board_.log, Log::Kind::Unimplemented, options_.symbols, "  ") << ",\n";
    j << "  \"failures\": [";
    for (size_t i = 0; i < report.result.failures.size(); ++i) {
        j << (i == 0 ? "\n    " : ",\n    ") << json_string(report.result.failures[i]);
    }
    j << (report.result.failures.empty() ? "],\n" : "\n  ],\n");
    // The run's other files, written before this one: the out folder check knows them by it.
    j << "  \"outputs\": [";
    const std::vector<std::string> outputs = output_names(dir);
    for (size_t i = 0; i < outputs.size(); ++i) j << (i == 0 ? "" : ", ") << json_string(outputs[i]);
    j << "]\n";
    j << "}\n";
    write_text(dir / "summary.json", j.str());
    return report;
}

}  // namespace vboard
