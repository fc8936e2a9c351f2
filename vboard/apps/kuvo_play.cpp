// kuvo-play: the firmware on the virtual board in a window, played by hand.
//
// The board runs in slices of a few milliseconds of virtual time; between
// two slices the window takes the user's input to the keypad and the touch
// panel, hands what the codec played to the speakers (and the capture device
// to the codec's input), draws the board, and sleeps while the board is ahead
// of the wall clock; a host slower than real time simply runs flat out.
#include "app_errors.h"
#include "apps/play_audio.h"
#include "apps/play_layout.h"
#include "apps/play_window.h"
#include "board/board.h"
#include "board_option.h"
#include "board/board_input.h"
#include "cpu/arm_cpu.h"
#include "machine/snapshot.h"
#include "run/boot.h"
#include "board/elf.h"
#include "font8x16.h"
#include "gdb_option.h"
#include "input_option.h"
#include "media/audio_resampler.h"
#include "board/loader.h"
#include "output_name.h"
#include "run/pin_trace.h"
#include "profile_option.h"
#include "scenario/scenario.h"
#include "run/session.h"
#include "run/session_record.h"
#include "version.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

namespace {

using vboard::Picos;
using WallClock = std::chrono::steady_clock;

// Input reaches the board only between slices, so while the core runs, a key or the pen changes at
// steps of this length.
constexpr Picos kTick = vboard::millis(10);      // input, sound and pacing
// Two ticks, so the board is drawn on about every second round, some 50 times a virtual second.
constexpr Picos kDrawPeriod = vboard::millis(20);
// Only scales the hold shown on a key; changing it does not change when the firmware takes a press
// for a long one.
constexpr Picos kLongPress = vboard::millis(2000);
// How long the status line tells of a lost stroke or touch, or of a snapshot, in virtual time.
constexpr Picos kNoticeShown = vboard::seconds(5);
constexpr Picos kRatePeriod = vboard::seconds(1);  // real-time factor measured over this
// Wall-clock time, unlike the periods above.
constexpr auto kMaxLag = std::chrono::milliseconds(100);

// An empty tag: play_board opens the device when the variant holds it.
struct Capture {};
using InputChoice = std::variant<vboard::scenario::Silence, vboard::scenario::Tone, vboard::scenario::WavFile, Capture>;

// "capture", or what the runner's --input takes.
InputChoice parse_input(const std::string &text) {
    // Has to be caught first, as parse_codec_input would take the word for the name of a sound
    // file.
    if (text == "capture") return Capture{};
    // Opens the runner's narrower variant and puts the alternative it holds into this wider one.
    return std::visit([](const auto &source) -> InputChoice { return source; }, vboard::apps::parse_codec_input(text));
}

std::string describe(const InputChoice &input) {
    return std::visit(
        [](const auto &s) -> std::string {
            using T = std::decay_t<decltype(s)>;
            // The last branch takes whatever type is left, now Capture; a new alternative of
            // InputChoice without a branch of its own would be described as the capture device.
            if constexpr (std::is_same_v<T, vboard::scenario::Silence>) return "silence";
            else if constexpr (std::is_same_v<T, vboard::scenario::Tone>) return "tone " + std::to_string(std::lround(s.hz)) + " Hz";
            else if constexpr (std::is_same_v<T, vboard::scenario::WavFile>) return s.path.filename().string();
            else return "capture device";
        },
        input);
}

// Word-wraps `text` into `lines` lines of at most `width` characters; the rest is cut.
template <size_t N>
void wrap(std::string_view text, size_t width, std::span<std::string, N> lines) {
    size_t line = 0;
    while (!text.empty() && line < lines.size()) {
        // The search may hit a space at index `width` itself, so a line can be full. With "Keys:
        // click or" and a width of 11 the space at 11 is found and the line is "Keys: click"; with
        // a width of 10 it is the one at 5, and the line is "Keys:".
        size_t take = text.size() <= width ? text.size() : text.rfind(' ', width);
        // No space to break at, or only a leading one: the word itself is cut at the width, so
        // that the round still takes something.
        if (take == std::string_view::npos || take == 0) take = std::min(width, text.size());
        lines[line++] = std::string(text.substr(0, take));
        // The spaces at the break go too, or the next line would begin with them.
        text.remove_prefix(take);
        while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    }
}

// Front wraps this to the width of the status area and drops what does not fit, so when the text
// grows its last sentences are lost first.
constexpr std::string_view kHelp =
    "Keys: click or type 1234 / QWER / ASDF / ZXCV. A short press switches the track; held 2 s it opens its step "
    "editor, or records the input into an empty track 3, 7 or 11. Editor: 0 3 5 6 9 10 12 15 set steps, 1 plays, 13 or "
    "14 leave; a click on either half turns the quarter. Esc quits, F2 marks a recorded session, F5 saves the machine, "
    "F9 restores it.";

// Filled in by main and only read from then on. Snapshots and Front keep references to it, so it
// has to outlive both.
struct Options {
    vboard::BootOptions boot;
    std::filesystem::path vcd;
    unsigned vcd_groups = vboard::PinTrace::kAll;
    InputChoice input = vboard::scenario::Silence{};
    int scale = 2;
    bool calibrate = true;
    bool verbose = false;
    vboard::Iis::PrescalerReading iis_prescaler = vboard::Iis::PrescalerReading::Table;
    // Virtual seconds counted from the start of play, and the PNG to write.
    std::optional<std::pair<double, std::filesystem::path>> screenshot;
    vboard::apps::GdbOption gdb;
    vboard::apps::ProfileOption profile;
    std::filesystem::path record;
    std::filesystem::path out = ".";  // F5's snapshot files
    std::filesystem::path from;       // a snapshot to start from
};

constexpr const char *kNoSnapshots =
    "snapshots need the board image (--cpu arm): the native CPU runs the firmware as host code, whose state cannot be "
    "saved";

// What a snapshot of the board image names it by.
uint64_t image_hash(const Options &options) {
    // Serves both F5, which writes the hash, and --from, which reads with it, so both name the
    // image in the same way.
    return vboard::apps::image_hash_of(options.boot.elf.empty() ? vboard::default_board_elf() : options.boot.elf);
}

// Keeps virtual time from running ahead of the wall clock, and measures how
// fast it goes.
class Pacer {
public:
    explicit Pacer(Picos now) : wall0_(WallClock::now()), rate_wall_(wall0_), virtual0_(now), rate_virtual_(now) {}

    void pace(Picos now) {
        // Picoseconds to nanoseconds: a slice of 10 ms is 10,000,000,000 ps, which gives
        // 10,000,000 ns after the anchor.
        const auto target = wall0_ + std::chrono::nanoseconds((now - virtual0_) / 1000);
        const auto wall = WallClock::now();
        if (wall < target) {
            // Sleeps until a point counted from the anchor rather than for a length of time, so
            // that waking late in one round does not add up over many.
            std::this_thread::sleep_until(target);
        } else if (wall - target > kMaxLag) {  // slower than real time: no catching up
            // After a stall of, say, 150 ms both anchors move to this moment; otherwise the board
            // would run flat out until it had made up the lost time. A lag of up to 100 ms leaves
            // them alone and is made up by rounds that do not sleep.
            wall0_ = wall;
            virtual0_ = now;
        }
        if (now - rate_virtual_ >= kRatePeriod) {
            // Read anew, since `wall` dates from before the sleep and the sleep belongs to the
            // time measured.
            const auto end = WallClock::now();
            const double wall_s = std::chrono::duration<double>(end - rate_wall_).count();
            // One virtual second that took 1.25 s on the wall gives 0.8.
            factor_ = wall_s > 0 ? static_cast<double>(now - rate_virtual_) / vboard::kPicosPerSecond / wall_s : 0;
            rate_virtual_ = now;
            rate_wall_ = end;
        }
    }
    double factor() const { return factor_; }

private:
    // wall0_ has to stay declared ahead of rate_wall_: members are initialised in this order, and
    // the constructor copies the second from the first.
    WallClock::time_point wall0_, rate_wall_;
    Picos virtual0_, rate_virtual_;
    // Shown until the first kRatePeriod is over and a real factor is known.
    double factor_ = 1;
};

// What F5 or F9 did, for the status line: done, or refused and why.
struct Told {
    std::string text;
    // Also true for a save that reached memory but not its file. After F9 it decides whether Front
    // drops what it kept of the old run.
    bool done;
};

// F5 and F9: the whole machine saved (ArmCpu::save_state), in memory and as
// snapshot-N.kuvosnap in the out folder, from which kuvo-play --from starts,
// and put back as it was then. The board image's only.
class Snapshots {
public:
    // `cpu` has to be the core that boot made, not the GdbCpu that may run it: the static_cast
    // goes by options.boot.cpu alone. A null arm_ marks the native CPU, and both keys are refused
    // then.
    Snapshots(const vboard::Board &board, vboard::Cpu &cpu, const Options &options)
        : board_(board), arm_(options.boot.cpu == vboard::CpuKind::Arm ? static_cast<vboard::ArmCpu *>(&cpu) : nullptr),
          options_(options) {}

    // `busy`: what is in flight at the window's side, if anything.
    Told save(const std::string &busy) {
        if (arm_ == nullptr) return {std::string("F5: ") + kNoSnapshots, false};
        if (!busy.empty()) return {"F5: no snapshot while " + busy, false};
        // Taken into a local first, so that a refused snapshot leaves the previous one in saved_
        // for F9.
        std::vector<uint8_t> state;
        try {
            state = arm_->save_state();
        } catch (const vboard::SnapshotError &e) {
            return {std::string("F5: no snapshot: ") + e.what(), false};
        }
        saved_ = std::move(state);
        saved_at_ = time_text();
        // From here on F9 already has its copy. A failure with the folder, the hash or the file
        // costs only the file, and the save still counts as done.
        try {
            std::filesystem::create_directories(options_.out);
            // The next number free: nothing saved before is written over.
            const auto name = [this](int n) { return options_.out / ("snapshot-" + std::to_string(n) + ".kuvosnap"); };
            // Counts from 1 at each save, so gaps are filled: with snapshot-1 and snapshot-3 in
            // the folder the next one is snapshot-2.
            int n = 1;
            while (std::filesystem::exists(name(n))) ++n;
            const std::filesystem::path file = name(n);
            // Worked out at the first save and kept, so later saves do not read the whole ELF file
            // again.
            if (!image_hash_) image_hash_ = image_hash(options_);
            vboard::snapshot_file::write(file, *image_hash_, *saved_);
            return {"saved the machine at " + saved_at_ + " in " + file.string() + "; F9 restores it", true};
        } catch (const std::exception &e) {
            return {"saved the machine at " + saved_at_ + ", in memory only: " + e.what(), true};
        }
    }

    Told restore() {
        if (arm_ == nullptr) return {std::string("F9: ") + kNoSnapshots, false};
        if (!saved_) return {"F9: no snapshot to restore (F5 saves the machine)", false};
        if (!options_.record.empty()) {
            return {"F9: not while a session is recorded (--record): it cannot go back in time", false};
        }
        if (!options_.vcd.empty()) return {"F9: not while the pins are traced (--vcd): the trace cannot go back in time", false};
        if (options_.gdb.port) {
            return {"F9: not while a debugger serves the board (--gdb): what it keeps of the run cannot go back in time",
                    false};
        }
        // saved_ stays as it is, so F9 can return to the same moment repeatedly, until another F5
        // replaces it.
        arm_->restore_state(*saved_);
        return {"restored the machine as it was at " + saved_at_, true};
    }

private:
    std::string time_text() const {
        char text[32];
        std::snprintf(text, sizeof text, "%.2f s", static_cast<double>(board_.clock.now()) / vboard::kPicosPerSecond);
        return text;
    }

    const vboard::Board &board_;
    vboard::ArmCpu *arm_;
    const Options &options_;
    // Empty until an F5 succeeds; lives only as long as the window, unlike the files.
    std::optional<std::vector<uint8_t>> saved_;
    std::string saved_at_;
    std::optional<uint64_t> image_hash_;
};

// The window's side of the board, served after every kTick of virtual time.
class Front {
    // The first status line is the running one with time, speed and input; the help has the
    // others.
    static constexpr size_t kHelpLines = play::Layout::kStatusLines - 1;

public:
    Front(vboard::Board &board, vboard::BoardInput &input, const play::Layout &layout, play::Window &window,
          play::Speaker &speaker, play::Microphone *microphone, Snapshots &snapshots, const Options &options)
        : board_(board), input_(input), window_(window), speaker_(speaker), microphone_(microphone), snapshots_(snapshots),
          options_(options), start_(board.clock.now()), pacer_(start_) {
        // Only queues what the codec puts out; serve hands the queue to the speaker. The tap
        // captures `this`, so the Front must not be moved, nor the board run on after it is gone.
        board_.codec.add_output_tap([this](const vboard::StereoFrame &frame, uint32_t rate) {
            played_.push_back(frame);
            played_rate_ = rate;
        });
        wrap(kHelp, static_cast<size_t>(layout.status.w / (play::Layout::kGlyphWidth * layout.text_scale)),
             std::span<std::string, kHelpLines>(help_));
    }

    // What the user plays goes into `record` from the end of the automatic
    // calibration on; a mark (F2) takes the checks that hold on `target` then.
    void record_into(vboard::SessionRecord &record, vboard::scenario::Target &target) {
        // Both are borrowed and have to outlive the rounds. A null record_ means nothing is
        // recorded, and target_ is used only when record_ is set.
        record_ = &record;
        target_ = &target;
    }

    // One round; false once the window is done.
    bool serve() {
        if (!window_.poll()) return false;
        snapshot_keys();
        // Read after the snapshot keys, because F9 may just have moved the board's clock back, and
        // all that follows has to use the restored time.
        const Picos now = board_.clock.now();
        if (record_ != nullptr && !input_.calibrating()) record_->start(now);
        for (int k = 0; k < play::Layout::kKeys; ++k) {
            auto &held = held_since_[static_cast<size_t>(k)];
            // What the board is to see, which can differ from the user's finger: keep_tap may hold
            // a released key down a little longer, going by how long it has been down and whether
            // the firmware has read it, so that a quick click is not missed.
            const bool down = window_.key_down(k) ||
                              (held && vboard::keep_tap(now - *held, vboard::kShortestKeyPress, board_.keypad.read_since_pressed(k)));
            // `held` is what the board was last told, so only a change goes past this line.
            if (down == held.has_value()) continue;
            // Has to come before `held` is cleared below, since the note needs the time the stroke
            // began.
            if (!down && !board_.keypad.read_since_pressed(k)) note_lost({k, *held, now, held_with(k, *held), 0});
            board_.keypad.set_key(k, down);
            if (record_ != nullptr) record_->key(k, down, now);
            held = down ? std::optional<Picos>(now) : std::nullopt;
        }
        // The automatic calibration has the pen until it is done.
        if (!input_.calibrating()) {
            std::optional<play::Pen> pen = window_.pen();
            // As for the keys: a touch that ended too soon stays on the panel, at its last
            // position.
            if (!pen && pen_ &&
                vboard::keep_tap(now - pen_since_, vboard::kShortestTouch, board_.touch_panel.read_since_touched())) {
                pen = pen_;
            }
            if (pen != pen_) {
                // Set only when the pen comes down, not when it moves, so a drag counts as one
                // touch with one starting time.
                if (pen && !pen_) pen_since_ = now;
                if (!pen && !board_.touch_panel.read_since_touched()) note_lost({std::nullopt, pen_since_, now, std::nullopt, 0});
                if (pen) board_.touch_panel.touch(pen->x, pen->y);
                else board_.touch_panel.release();
                if (record_ != nullptr) record_->pen(pen ? std::optional(std::pair{pen->x, pen->y}) : std::nullopt, now);
                pen_ = pen;
            }
        }

        if (record_ != nullptr && window_.marks() > marks_) {
            // marks_ catches up with the window's number in one step: if that rose by two since
            // the last round, one mark is still all that is made.
            marks_ = window_.marks();
            record_->mark(now, vboard::screen_checks(*target_, vboard::scenario::Font(font)));
        }

        // Emptied right after, so no frame is handed over twice.
        speaker_.play(played_, played_rate_);
        played_.clear();
        // One slice's worth of capture, as a slice of kTick normally follows this round.
        if (microphone_ != nullptr) board_.codec.input_audio(microphone_->take(kTick));

        const std::string &console = board_.uart.output();
        // The console text is taken as one growing string, of which only the part past printed_ is
        // new. It is written by length, so a zero byte in it does not cut it short.
        if (console.size() > printed_) {
            std::fwrite(console.data() + printed_, 1, console.size() - printed_, stdout);
            std::fflush(stdout);
            printed_ = console.size();
        }

        // Counted from start_ and not from 0, which matters after --from, where the clock starts
        // at the time of the snapshot. Returning false then ends play as closing the window does.
        if (options_.screenshot && now - start_ >= vboard::seconds(options_.screenshot->first)) {
            window_.save_png(options_.screenshot->second, board_.lcd.frame(), view(now));
            std::printf("screenshot %s after %.2f s of virtual time\n", options_.screenshot->second.c_str(),
                        static_cast<double>(now - start_) / vboard::kPicosPerSecond);
            return false;
        }
        // UINT64_MAX stands for "not drawn yet" and needs its own test, because adding the period
        // to it would wrap round.
        if (drawn_at_ == UINT64_MAX || now >= drawn_at_ + kDrawPeriod) {
            window_.draw(board_.lcd.frame(), view(now));
            drawn_at_ = now;
        }
        // Comes last, so the time spent on input, sound and drawing is taken off the sleep.
        pacer_.pace(now);
        return true;
    }

    play::View view(Picos now) const {
        play::View v;
        v.segs = board_.segs.value();
        v.led_left = board_.leds.lit(vboard::Leds::Led::Left);
        v.led_right = board_.leds.lit(vboard::Leds::Led::Right);
        for (size_t k = 0; k < v.hold.size(); ++k) {
            // A key held for 500 ms gives 0.25. The value is not capped here: after 3 s it is 1.5.
            if (held_since_[k]) v.hold[k] = static_cast<double>(now - *held_since_[k]) / kLongPress;
        }
        char line[160];
        // snprintf cuts the line at 159 characters, which a long input file name can reach.
        std::snprintf(line, sizeof line, "%.2f s   x%.2f real time   input: %s   %s%s",
                      static_cast<double>(now - start_) / vboard::kPicosPerSecond, pacer_.factor(),
                      describe(options_.input).c_str(), speaker_.status().c_str(),
                      input_.calibrating() ? "   calibrating the touch panel..." : "");
        v.status[0] = line;
        std::copy(help_.begin(), help_.end(), v.status.begin() + 1);
        // The first comparison keeps the unsigned difference from wrapping if the notice carries a
        // later time than `now`. Only this view is changed, so the help line returns once the
        // notice has run out.
        if (notice_ && now >= notice_->second && now - notice_->second < kNoticeShown) v.status[1] = notice_->first;
        return v;
    }

    // A stroke or touch the firmware never read, shown for a while in place of the first help line.
    void note_lost(const vboard::LostInput &lost) {
        // There is room for one notice: a new one replaces the one showing and starts its own five
        // seconds.
        notice_.emplace("lost: " + vboard::describe(lost), board_.clock.now());
        std::fprintf(stderr, "kuvo-play: %s\n", vboard::describe(lost).c_str());
    }

    // F5 and F9, told on the status line and the console.
    void snapshot_keys() {
        std::optional<Told> told;
        // If both keys were pressed since the last round, F5 goes first, F9 then acts on what it
        // saved, and F9's message replaces F5's.
        if (window_.saves() > saves_) {
            saves_ = window_.saves();
            told = snapshots_.save(in_flight());
        }
        if (window_.restores() > restores_) {
            restores_ = window_.restores();
            told = snapshots_.restore();
            // Only after a real step back; a refused F9 must leave held keys, pen and pacing
            // untouched.
            if (told->done) went_back();
        }
        if (!told) return;
        // The clock is read after the restore, so the notice is dated in the time the board now
        // has.
        notice_.emplace(told->text, board_.clock.now());
        std::fprintf(told->done ? stdout : stderr, "kuvo-play: %s\n", told->text.c_str());
        std::fflush(stdout);
    }
    // What the window's side has in flight, which a snapshot would not hold.
    std::string in_flight() const {
        // Judged by what the board has been told, not by the window: a key the user has released
        // but keep_tap still holds down counts too. Only the first thing found is named, and an
        // empty string lets the save go on.
        if (input_.calibrating()) return "the touch panel is being calibrated";
        for (int k = 0; k < play::Layout::kKeys; ++k) {
            if (held_since_[static_cast<size_t>(k)]) return "key " + std::to_string(k) + " is held";
        }
        if (pen_) return "the pen is on the panel";
        return {};
    }
    // The board went back in time: what the window kept of it starts again there
    // (keys still held go down again in the next round).
    void went_back() {
        // With the old anchors, `now` would lie before virtual0_ and the unsigned difference would
        // wrap. start_ can stay, since the snapshot F9 restores was taken after it.
        pacer_ = Pacer(board_.clock.now());
        // Fits the restored board, because save refuses while a key is held or the pen is down.
        held_since_.fill(std::nullopt);
        pen_.reset();
        played_.clear();
        // Text the restored console already holds is not printed again, only what the firmware
        // writes from here on.
        printed_ = board_.uart.output().size();
        // Makes the coming round draw at once; the old time may lie ahead of the restored clock
        // and would hold drawing back until it was reached.
        drawn_at_ = UINT64_MAX;
    }
    // A key other than `key` held since `since` or before: the stroke `key` merged into.
    std::optional<int> held_with(int key, Picos since) const {
        // When several keys qualify, the one with the lowest number is named.
        for (int k = 0; k < play::Layout::kKeys; ++k) {
            const auto &held = held_since_[static_cast<size_t>(k)];
            if (k != key && held && *held <= since) return k;
        }
        return std::nullopt;
    }

    vboard::Board &board_;
    vboard::BoardInput &input_;
    play::Window &window_;
    play::Speaker &speaker_;
    play::Microphone *microphone_;
    Snapshots &snapshots_;
    const Options &options_;
    // Has to stay declared ahead of pacer_, which is initialised from it.
    Picos start_;
    Pacer pacer_;
    std::vector<vboard::StereoFrame> played_;  // since the last round
    uint32_t played_rate_ = 0;
    // For each key, the virtual time at which the board was told it went down, or empty while it
    // is up.
    std::array<std::optional<Picos>, play::Layout::kKeys> held_since_{};
    std::optional<play::Pen> pen_;
    std::optional<std::pair<std::string, Picos>> notice_;  // told, since
    // Means something only while pen_ holds a position.
    Picos pen_since_ = 0;
    vboard::SessionRecord *record_ = nullptr;
    vboard::scenario::Target *target_ = nullptr;
    // The window's numbers for F2, F5 and F9 as last acted on; a higher one there is a new press.
    int marks_ = 0, saves_ = 0, restores_ = 0;
    size_t printed_ = 0;
    Picos drawn_at_ = UINT64_MAX;
    std::array<std::string, kHelpLines> help_;
};

void set_input(vboard::Board &board, const InputChoice &input) {
    std::visit(
        [&](const auto &s) {
            using T = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<T, vboard::scenario::Silence>) board.codec.input_silence();
            else if constexpr (std::is_same_v<T, vboard::scenario::Tone>) board.codec.input_tone(s.hz, s.level);
            else if constexpr (std::is_same_v<T, vboard::scenario::WavFile>) board.codec.input_audio(*s.audio);
            else board.codec.input_silence();  // until the capture device has something
        },
        input);
}

int play_board(const Options &options) {
    vboard::Board board;
    board.log.set_echo(options.verbose);
    board.iis.set_prescaler_reading(options.iis_prescaler);
    const std::unique_ptr<vboard::Cpu> cpu = vboard::boot(board, options.boot);
    if (!options.from.empty()) {
        // The cast holds because main refuses --from for the native CPU. Done before the Front is
        // built, whose start_ and pacing are taken from the restored clock.
        static_cast<vboard::ArmCpu &>(*cpu).restore_state(vboard::snapshot_file::read(options.from, image_hash(options)));
    }
    const std::unique_ptr<vboard::gdb::GdbCpu> debugged = vboard::apps::start_gdb(options.gdb, board, *cpu, "kuvo-play");
    // Slices and the session go through this, so that a debugger sees them; profiling and
    // snapshots take the core itself.
    vboard::Cpu &runs = debugged ? *debugged : *cpu;
    vboard::apps::Profiling profiling(options.profile, *cpu, board, options.boot.elf);
    set_input(board, options.input);

    if (SDL_Init(SDL_INIT_VIDEO) != 0) throw std::runtime_error(std::string("cannot start SDL's video: ") + SDL_GetError());
    // Declared before the window, the speaker and the microphone, so it is destroyed after them:
    // SDL shuts down last, also when an exception ends play.
    struct SdlQuit {
        ~SdlQuit() { SDL_Quit(); }
    } sdl_quit;
    const std::string video = SDL_GetCurrentVideoDriver();
    // These drivers show nothing, so play without a screenshot would go on with no way to see or
    // close it; with one, it ends by itself.
    if ((video == "offscreen" || video == "dummy") && !options.screenshot) {
        throw std::runtime_error("no display to show the window on (SDL's video driver is '" + video +
                                 "'): run it on a desktop, or under xvfb-run with --screenshot-after");
    }

    const play::Layout layout(options.scale);
    play::Window window(layout, "Kuvo - virtual S3CEV40 board");
    play::Speaker speaker;
    std::unique_ptr<play::Microphone> microphone;
    if (std::holds_alternative<Capture>(options.input)) microphone = std::make_unique<play::Microphone>();

    std::optional<vboard::PinTrace> trace;
    // Attached before the calibration is asked for, so the trace can show its touches too.
    if (!options.vcd.empty()) trace.emplace(board, options.vcd, options.vcd_groups);
    vboard::BoardInput input(board);
    if (options.calibrate && options.from.empty()) input.calibrate();
    Snapshots snapshots(board, *cpu, options);
    Front front(board, input, layout, window, speaker, microphone.get(), snapshots, options);
    // The debugger's monitor commands act on the board as a script would, screenshots into the current folder,
    // and a recorded session's marks read the screen through it; the window goes on being drawn while the core
    // is halted.
    vboard::Session target(board, runs, vboard::SessionOptions{});
    std::optional<vboard::SessionRecord> record;
    if (!options.record.empty()) {
        record.emplace(options.record, options.calibrate);
        front.record_into(*record, target);
    }
    bool closed = false;
    if (debugged) {
        debugged->set_monitor(target, vboard::scenario::Font(font), ".");
        debugged->server().set_idle(
            [&] {
                // While the core is halted the loop below stands still inside run, so rounds are
                // served from here. `closed` tells that loop the window is done, so that it does
                // not serve another round.
                closed = !front.serve();
                return !closed;
            },
            std::chrono::milliseconds(20));
    }
    // Stands if the window closes before the first slice, which then counts as a normal end.
    vboard::Outcome outcome{vboard::Stop::Deadline, {}};
    while (!closed && front.serve()) {
        outcome = runs.run(board.clock.now() + kTick);
        // Reaching the deadline is the normal end of a slice; another reason ends play and is told
        // after the clean-up.
        if (outcome.stop != vboard::Stop::Deadline) break;
    }
    // Gone from the screen and silent at once; the trace is finished after.
    window.hide();
    speaker.close();
    if (debugged) debugged->end("the window was closed");
    if (trace) trace->finish();
    if (record) std::printf("the session is kept in %s: kuvo-run plays it back\n", record->write().c_str());
    // Comes before the outcome is judged, so a run that ended in a hang or a reset still gives its
    // profile. fputs takes the text as it is, where printf would read percent signs in it as
    // formats.
    std::fputs(profiling.finish(options.profile.profile, options.profile.coverage, "kuvo-play").c_str(), stdout);
    // Closed while the core was halted: the outcome then tells of the debugger's stop, not of a
    // failure.
    if (closed) return 0;
    switch (outcome.stop) {
        case vboard::Stop::Deadline: return 0;  // the window is done
        case vboard::Stop::Requested: return 0;
        case vboard::Stop::Returned: std::cerr << "kuvo-play: the firmware returned from main\n"; break;
        case vboard::Stop::Reset: std::cerr << "kuvo-play: the board was reset (" << outcome.detail << ")\n"; break;
        case vboard::Stop::Hang: std::cerr << "kuvo-play: the firmware hangs: " << outcome.detail << "\n"; break;
        case vboard::Stop::Halted:
        case vboard::Stop::Stepped:
        case vboard::Stop::Breakpoint:
        case vboard::Stop::Watchpoint: std::cerr << "kuvo-play: the core stopped: " << outcome.detail << "\n"; break;
    }
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    CLI::App app{"Plays the Kuvo firmware on the virtual S3CEV40 board in a window."};
    kuvo::add_version_flag(app);
    // The shared option functions bind to plain strings; these are turned into paths, a CPU kind
    // and an input source once the parse is done.
    std::string kit, wallpaper, input, cpu_kind, elf;
    std::optional<std::pair<double, std::string>> shot;
    Options options;
    vboard::apps::add_data_options(app, kit, wallpaper);
    app.add_option("--input", input,
                   std::string("codec input: a sound file (WAV, FLAC, AIFF, OGG, ...: what libsndfile reads; resampled to "
                               "the line's rate by ") +
                       vboard::AudioResampler::kQuality + "), tone:<hz>, silence (default) or capture (the capture device)");
    vboard::apps::add_cpu_options(app, cpu_kind, elf);
    vboard::apps::add_ram_options(app, options.boot.ram);
    vboard::apps::add_bounce_option(app, options.boot.bounce);
    app.add_option("--scale", options.scale, "window pixels per LCD pixel")->check(CLI::Range(1, 4))->capture_default_str();
    auto *calibrate = app.add_flag_callback("--calibrate", [&options] { options.calibrate = true; },
                                            "touch the calibration targets automatically at start (the default)");
    app.add_flag_callback("--no-calibrate", [&options] { options.calibrate = false; },
                          "leave the calibration to the mouse: touch its targets by hand")
        ->excludes(calibrate);
    app.add_option("--screenshot-after", shot, "save a PNG of the window after SECONDS of virtual time and quit")
        ->type_name("SECONDS FILE");
    app.add_option("--record", options.record,
                   "keep what you play as a scenario for kuvo-run: keys, touches and the waits between them; F2 adds a "
                   "screenshot and the checks of what the screen shows then")
        ->type_name("FILE")
        ->check(assets::output_name());
    // Needed for --from below, which excludes it: giving both is refused in the parse.
    auto *record = app.get_option("--record");
    app.add_option("--out", options.out,
                   "where F5 saves the machine, as snapshot-N.kuvosnap (default: the current folder)")
        ->type_name("FOLDER")
        ->check(assets::output_name());
    app.add_option("--from", options.from,
                   "start where F5 saved the machine (a snapshot-N.kuvosnap of this board image), past the automatic "
                   "calibration")
        ->type_name("FILE")
        ->excludes(record);
    vboard::apps::add_gdb_options(app, options.gdb);
    std::string vcd;
    vboard::apps::add_trace_options(app, vcd, options.vcd_groups);
    vboard::apps::add_iis_prescaler_option(app, options.iis_prescaler);
    vboard::apps::add_profile_options(app, options.profile);
    app.add_flag("--verbose", options.verbose, "print the models' guest errors and unimplemented features as they happen");
    // Messages of these three types already say which file is meant, so run_app prints them
    // without the program's name.
    return vboard::apps::run_app<vboard::AudioFileError, vboard::LoadError, vboard::ElfError>(app, "kuvo-play", [&] {
        app.parse(argc, argv);
        // Only "arm" and "native" pass the option's check and "arm" is the default, so the
        // optional is taken as filled.
        options.boot.cpu = *vboard::parse_cpu_kind(cpu_kind);
        // Depends on two options together, so it waits until both are parsed.
        if (!options.from.empty() && options.boot.cpu != vboard::CpuKind::Arm) {
            throw CLI::ValidationError("--from", kNoSnapshots);
        }
        options.boot.elf = elf;
        options.boot.sounds = kit;
        options.boot.wallpaper = wallpaper;
        options.vcd = vcd;
        // Empty means the option was not given, and the silence set in Options stays.
        if (!input.empty()) options.input = parse_input(input);
        vboard::apps::check_profile_options(options.profile, options.boot.cpu == vboard::CpuKind::Arm);
        if (shot) {
            // CLI has already made a number of it, so it goes back to text for the shared check,
            // which refuses -1 or inf and allows 0, a picture of the first round.
            const std::string fault = vboard::apps::seconds_fault(std::to_string(shot->first), true);
            if (!fault.empty()) throw CLI::ValidationError("--screenshot-after", fault);
            const std::string name_fault = assets::output_name_fault(shot->second);
            if (!name_fault.empty()) throw CLI::ValidationError("--screenshot-after", name_fault);
            options.screenshot.emplace(shot->first, shot->second);
        }
        return play_board(options);
    });
}
