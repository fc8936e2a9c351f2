// One run of the firmware on a booted board (boot.h) with a scenario: the
// script played against the board's devices while the CPU runs the firmware,
// and what a person would look at collected (audio, screenshots, console log,
// a summary). Used by the runner and by the whole-system tests.
//
// The memory a run takes does not grow with its length: the audio is streamed
// to audio.wav as it is played, and what the probes look back on is a ring
// sized for the script's longest audio window (recent_audio.h).
#pragma once

#include "board/board.h"
#include "board/board_input.h"
#include "cpu/cpu.h"
#include "media/recent_audio.h"
#include "scenario/scenario.h"
#include "board/symbols.h"
#include "media/waveform.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vboard {

class ArmCpu;

struct SessionOptions {
    // Where the run's files go: for the runner, the run's own folder
    // (out_folder.h); every file is written through assets::OutputFile.
    std::filesystem::path out_dir = "out";
    std::optional<Picos> time_limit;  // end the run after this much virtual time
    TouchPanel::Settings panel;
    Iis::PrescalerReading iis_prescaler = Iis::PrescalerReading::Table;
    std::optional<scenario::InputSource> input;  // codec input before the script says otherwise
    uint32_t console_bit_rate = 115200;  // the terminal on the serial console (8N1)
    bool stop_at_first_failure = false;
    // A guest error or an unimplemented feature fails the run.
    bool strict = false;
    // The board image's names for the PCs of the reports; none: the host build.
    const Symbols *symbols = nullptr;
    bool progress = false;  // show virtual time on stderr while running
    bool record_audio = false;    // stream what the DAC plays to out_dir/audio.wav during run()
    bool stop_on_signal = false;  // SIGINT and SIGTERM end the run (stop_signal.h)
    std::function<void(const scenario::Action &)> on_action;  // called as each action of the script starts
    std::function<void(const std::string &)> on_failure;  // each failure of the script, as it happens
};

struct SessionReport {
    scenario::Result result;
    Stop stop = Stop::Returned;
    std::string stop_detail;
    Picos virtual_time = 0;
    uint64_t ticks = 0;       // mixer ticks served
    uint64_t ticks_lost = 0;  // timer-0 requests not served: held off while one was pending
    Picos tick_period = 0;    // timer 0's period as programmed at the end of the run
    uint32_t line_rate = 0;   // IIS frames a second at the end of the run
    double put_sample_wait_share = 0;  // of the run's time, spent waiting for room in the IIS FIFO
    TimeShares::Totals shares;         // of the run
    uint64_t tick_budget = 0;          // core cycles between two timer-0 ticks, at the end of the run
    uint64_t frames = 0;
    uint64_t underruns = 0;
    // Of those, frames the DAC found no sample for while the mixer stood still:
    // timer 0's interrupt masked, or another interrupt being served (the
    // firmware stops the mixer to record, and a touch holds it off).
    uint64_t underruns_mixer_stopped = 0;
    int32_t peak = 0;
    std::optional<std::string> fatal_error;
    std::optional<Picos> audio_start;       // the run's time of audio.wav's first frame (none played: none)
    std::optional<Fault> fault;             // the abort or undefined instruction the CPU ran into last
    std::optional<uint32_t> stopped_at;     // the CPU's PC at the end (where a hang waits)
    double wall_seconds = 0;
    double real_time_factor = 0;  // virtual seconds per wall second
    int signal = 0;               // the SIGINT or SIGTERM that ended the run, or 0
    uint64_t guest_errors = 0;    // reported by the models over the whole run, repetitions included
    uint64_t unimplemented = 0;
    bool strict = false;          // and so they fail it
    // Key strokes and touches the firmware never read, each "FILE:LINE: what" (board_input.h).
    std::vector<std::string> lost_input;
    bool ok() const;
};

// What stopped the CPU, in words: "returned", "time limit", "board reset", ...
const char *stop_name(Stop stop);
// "SIGINT", "SIGTERM" or "signal N".
std::string signal_name(int signal);

class Session final : public scenario::Target {
public:
    // `cpu` runs the firmware on `board`, both as boot() left them.
    Session(Board &board, Cpu &cpu, SessionOptions options);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // Plays the script while the CPU runs the firmware, until the script has
    // finished, the time limit, a board reset or a hang.
    SessionReport run(const scenario::Script &script, scenario::Font font);
    // The same run in steps, for a front end that shows the board between
    // them: start(), then advance() as long as it returns true (each step
    // runs the board up to `until`, or to where the run ends), then finish()
    // for the report.
    void start(const scenario::Script &script, scenario::Font font);
    // start() for a run that goes on where a snapshot of one (save_state)
    // left it: the machine restored into `machine` (the CPU of this board),
    // the script at the action and step it was at, the inputs held, the
    // checks so far; the run's time, its counts and the summary's checks are
    // the whole run's. audio.wav holds what is played from here on. Throws
    // SnapshotError for a state of another script or no run.
    void resume(const scenario::Script &script, scenario::Font font, ArmCpu &machine, std::span<const uint8_t> state);
    // The board's time the run started at (before the snapshot, for a resumed run).
    Picos started() const { return start_; }
    // The machine and this run's place in it, now (between two advance()s).
    std::vector<uint8_t> save_state(ArmCpu &machine);
    // Pending events of what watches the run from outside (a video's
    // recorder), which its snapshots leave out: the run that resumes one
    // watches it anew.
    void leave_out(std::function<size_t()> pending_events) { watchers_events_ = std::move(pending_events); }
    // The script's `snapshot NAME` saves `machine` (the CPU of this board,
    // the image of `image_hash`); without, the action fails.
    void allow_snapshots(ArmCpu &machine, uint64_t image_hash);
    bool advance(Picos until);
    SessionReport finish();
    // The script's checks so far (while it runs).
    const scenario::Result &result() const { return executor_->result(); }
    // Finishes audio.wav, writes its picture audio.png, final.png, uart.log
    // and, last, summary.json into the out folder, listing every other file
    // there as the run's outputs (write reports of the run before it).
    // Returns the report as summarised: with stop_on_signal, a signal that
    // came while the outputs were written marks it interrupted. Throws
    // assets::OutputError.
    SessionReport write_outputs(SessionReport report);

    BoardInput &input() { return input_; }
    // The run's place beyond the machine: the inputs held, where the script
    // stands, what the report counts from, the audio the probes look back on.
    void state(StateIo &io);

    // scenario::Target
    Clock &clock() override { return board_.clock; }
    void press(std::span<const int> keys, Picos hold) override { input_.press(keys, hold); }
    void touch(int x, int y, Picos hold) override { input_.touch(x, y, hold); }
    void touch_raw(uint16_t vx, uint16_t vy, Picos hold) override { input_.touch_raw(vx, vy, hold); }
    void calibrate(std::function<void()> done) override { input_.calibrate(std::move(done)); }
    void resume_calibration(std::function<void()> done) override { input_.resume_calibration(std::move(done)); }
    void set_input(const scenario::InputSource &source) override;
    void type(std::string_view text) override { board_.uart.inject(text); }
    void screenshot(const std::filesystem::path &path) override;
    void snapshot(const std::filesystem::path &path, std::function<void()> saved) override;
    scenario::ScreenArea screen(int x, int y, int w, int h) override;
    bool lcd_on() override { return board_.lcd.showing(); }
    uint8_t segs_latch() override { return board_.segs.value(); }
    bool led(bool right) override;
    std::string uart_text() override { return board_.uart.output(); }
    std::optional<AudioLevel> audio_level(Picos window) override;
    AudioRepeat audio_repeat(int steps) override;

private:
    // The steps of start(), in order.
    void set_up_board();  // the options' panel and prescaler reading
    void listen(const scenario::Script &script, scenario::Font font);  // the probes' ring, audio.wav, the tap
    void make_executor(const scenario::Script &script, scenario::Font font);
    void start_script(const scenario::Script &script, scenario::Font font);
    void mark_start();        // the counters the report takes differences of, the deadline
    void start_own_events();  // progress and signal poll
    // The steps of finish().
    void stop_own_events();
    void end_script(SessionReport &report);  // the script's result and what stopped the run
    void measure_run(SessionReport &report) const;
    void report_board(SessionReport &report) const;  // fatal error, lost input, fault, the models' reports
    // The session's own pending events (progress, signals) and its watchers': what a snapshot leaves out.
    size_t own_events() const;
    // Writes the snapshots the script asked for; whether the run goes on
    // (the board stopped only for them).
    bool write_snapshots();

    Board &board_;
    Cpu &cpu_;
    SessionOptions options_;
    BoardInput input_;
    std::optional<RecentAudio> recent_;
    Picos run_start_ = 0;  // what the probes have heard began then
    std::unique_ptr<WavWriter> wav_;
    std::optional<Waveform> waveform_;  // audio.wav as a picture, beside it
    // The run in progress (start() to finish()).
    std::unique_ptr<scenario::Executor> executor_;
    std::optional<size_t> tap_;  // on the codec's output from start() to finish()
    Picos start_ = 0, deadline_ = kNever, tx_wait_before_ = 0;
    Picos went_ = 0;  // when this process took the run up (start or resume)
    uint64_t underruns_seen_ = 0;
    std::function<size_t()> watchers_events_;
    ArmCpu *machine_ = nullptr;  // for the script's snapshots
    uint64_t image_hash_ = 0;
    // The script's snapshots, written where the board stops next.
    struct DueSnapshot {
        std::filesystem::path path;
        int line;
        std::function<void()> saved;
    };
    std::vector<DueSnapshot> snapshots_due_;
    int action_line_ = 0;  // of the action in progress
    uint64_t ticks_before_ = 0, requests_before_ = 0;
    TimeShares::Totals shares_before_;
    std::optional<Event> progress_, signal_poll_;
    bool show_progress_ = false;
    int signal_ = 0;
    double wall_seconds_ = 0;
    uint64_t underruns_mixer_stopped_ = 0;
    Outcome outcome_{Stop::Deadline, {}};
    std::vector<LostInput> lost_;
    std::string script_file_;  // the script's name, for the lines of lost input
    std::optional<Picos> audio_start_;    // the run's time of the first frame the DAC played
    std::optional<scenario::Font> font_;  // letters audio.png's seconds
};

}  // namespace vboard
