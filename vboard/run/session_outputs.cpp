// The outputs of a run, written at its end: audio.wav finished with its
// picture, final.png, uart.log and summary.json.
#include "run/session.h"

#include "media/animation.h"
#include "run/diagnosis.h"
#include "run/json.h"
#include "run/out_folder.h"
#include "output_file.h"
#include "run/screenshot.h"
#include "run/stop_signal.h"

#include <algorithm>
#include <sstream>

namespace vboard {

namespace {

// "time_shares": the run's virtual time by where it went, adding up to 1;
// "mixer_tick": the TIMER0 handler's runs in core cycles against the budget
// between two ticks (null when it never ran).
void write_time_shares(std::ostream &j, const SessionReport &report) {
    const TimeShares::Totals &t = report.shares;
    // Kept as a double so that share() yields fractions; a run of zero virtual time gives 0 for
    // them instead of dividing by zero.
    const double all = static_cast<double>(report.virtual_time);
    const auto share = [&](Picos p) { return all > 0 ? static_cast<double>(p) / all : 0.0; };
    // The main loop has no timer of its own here: it gets what remains after idle, FIFO waits and
    // the printed handlers are taken off. With idle 0.5, fifo_wait 0.2 and handlers adding up to
    // 0.1, main_loop is 0.2.
    double rest = 1.0 - share(t.idle) - share(t.fifo_wait);
    j << "  \"time_shares\": {\n    \"handlers\": {";
    bool first = true;
    for (const auto &[name, h] : t.handlers) {
        // A handler that did not run is left out before the separator is written, so `first` still
        // tells whether an entry has been printed and no stray comma appears.
        if (h.runs == 0) continue;
        j << (first ? "\n" : ",\n") << "      " << json_string(name) << ": " << share(h.time);
        rest -= share(h.time);
        first = false;
    }
    // With no entry printed the brace closes on the same line, as {}; otherwise it goes on a line
    // of its own.
    j << (first ? "},\n" : "\n    },\n");
    j << "    \"idle\": " << share(t.idle) << ",\n";
    j << "    \"fifo_wait\": " << share(t.fifo_wait) << ",\n";
    // The clamp keeps rounding in the subtractions from printing a tiny negative share.
    j << "    \"main_loop\": " << std::max(0.0, rest) << "\n  },\n";
    const auto mixer = t.handlers.find("TIMER0");
    // Both ways out of this function end in a comma, so the caller must write another member after
    // it.
    if (mixer == t.handlers.end() || mixer->second.runs == 0) {
        j << "  \"mixer_tick\": null,\n";
        return;
    }
    const TimeShares::Handler &h = mixer->second;
    const double budget = static_cast<double>(report.tick_budget);
    // A budget of 0 gives shares of 0, which keeps inf and nan, not valid in JSON, out of the
    // summary.
    const auto of_budget = [&](uint64_t c) { return budget > 0 ? static_cast<double>(c) / budget : 0.0; };
    j << "  \"mixer_tick\": {\n    \"budget_cycles\": " << report.tick_budget << ",\n    \"worst_cycles\": " << h.worst()
      << ",\n    \"worst_share\": " << of_budget(h.worst()) << ",\n    \"typical_cycles\": " << h.median()
      << ",\n    \"typical_share\": " << of_budget(h.median()) << ",\n    \"measured_ticks\": " << h.runs << "\n  },\n";
}

// What ended the run: the CPU's reason, or for a script that ended it, how the script ended.
std::string stop_reason(const SessionReport &report) {
    // The script's ending is looked at only when the stop was requested; for another stop the
    // CPU's own reason stands.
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
    // The last failure in the list is taken as the one that ended the script. A script that
    // finished falls through to the report's own detail even if checks failed on the way; those
    // are listed under "failures".
    if (report.stop == Stop::Requested && report.result.ending != scenario::Ending::Finished &&
        !report.result.failures.empty()) {
        return report.result.failures.back();
    }
    return report.stop_detail;
}

void write_text(const std::filesystem::path &path, const std::string &text) {
    assets::write_file_atomically(path, std::as_bytes(std::span(text.data(), text.size())));
}

}  // namespace

// Takes the report by value and returns it, because a signal caught during the writing changes it
// and the caller has to see that. The summary is written last, since it lists the other files and
// tells whether the writing was interrupted.
SessionReport Session::write_outputs(SessionReport report) {
    const std::filesystem::path &dir = options_.out_dir;
    std::filesystem::create_directories(dir);
    if (wav_) {
        // The sound file is finished and let go before its picture is made, and the reset keeps a
        // second call from finishing it again. waveform_ is used without a test of its own, so it
        // must be set whenever wav_ is. A run without an audio start is drawn from time 0.
        wav_->finish(board_.audio().rate);
        wav_.reset();
        assets::write_file_atomically(dir / "audio.png", encode_png(waveform_->picture(audio_start_.value_or(0), font_), WaveformLayout::palette()));
    }
    save_png(dir / "final.png", board_.lcd.frame());
    write_text(dir / "uart.log", board_.uart.output());
    // Polled after the other files and before the summary's text is built, so that the text can
    // carry the signal. A signal already in the report is kept along with its detail.
    if (options_.stop_on_signal && report.signal == 0 && stop_signal() != 0) {
        report.signal = stop_signal();  // the outputs are whole, but the run was asked to stop
        report.stop_detail = "interrupted by " + signal_name(report.signal) + " while the outputs were written";
    }

    std::ostringstream j;
    j << "{\n";
    // A signal outranks the verdict: an interrupted run is reported as such even when report.ok()
    // holds.
    j << "  \"result\": " << json_string(report.signal != 0 ? "interrupted" : report.ok() ? "ok" : "failed") << ",\n";
    j << "  \"stop\": " << json_string(stop_reason(report)) << ",\n";
    j << "  \"stop_detail\": " << json_string(stop_detail(report)) << ",\n";
    j << "  \"virtual_time_s\": " << static_cast<double>(report.virtual_time) / kPicosPerSecond << ",\n";
    // The rate follows from the period: 125 us gives 1e6 / 125 = 8000 Hz. A period of 0 is printed
    // as rate 0 without dividing.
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
    // std::to_string makes both branches strings, so a missing start comes out as a bare null and
    // not as a quoted word.
    j << "  \"audio_start_s\": "
      << (report.audio_start ? std::to_string(static_cast<double>(*report.audio_start) / kPicosPerSecond) : "null") << ",\n";
    j << "  \"underruns\": " << report.underruns << ",\n";
    j << "  \"underruns_mixer_stopped\": " << report.underruns_mixer_stopped << ",\n";
    j << "  \"peak\": " << report.peak << ",\n";
    j << "  \"fatal_error\": " << (report.fatal_error ? json_string(*report.fatal_error) : "null") << ",\n";
    j << "  \"fault\": " << fault_json(report.fault, options_.symbols) << ",\n";
    j << "  \"wall_time_s\": " << report.wall_seconds << ",\n";
    j << "  \"real_time_factor\": " << report.real_time_factor << ",\n";
    j << "  \"guest_errors\": " << findings_json(board_.log, Log::Kind::GuestError, options_.symbols, "  ") << ",\n";
    j << "  \"unimplemented\": " << findings_json(board_.log, Log::Kind::Unimplemented, options_.symbols, "  ") << ",\n";
    // The separator stands before an entry, and an empty list closes at once as []; "failures"
    // below is built the same way.
    j << "  \"lost_input\": [";
    for (size_t i = 0; i < report.lost_input.size(); ++i) {
        j << (i == 0 ? "\n    " : ",\n    ") << json_string(report.lost_input[i]);
    }
    j << (report.lost_input.empty() ? "],\n" : "\n  ],\n");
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
