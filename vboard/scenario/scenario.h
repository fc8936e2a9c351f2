// The scenario language of the runner: a plain-text script of timed actions
// (key presses, touches, codec input, UART input, screenshots) and checks on
// what a person or a probe on the board could see (LCD pixels and text, the
// track markers, the seven-segment digit, the LEDs, the UART output, the
// audio the DAC played).
//
// parse_file / parse_text read a whole script up front and throw ScriptError
// "FILE:LINE: what is wrong" for the lines that cannot be parsed.
// An Executor plays a parsed script against a Target (the board model, or a
// test's fake) on virtual time: it runs actions until one needs time, then
// schedules its continuation as an event of its own on the Target's clock,
// so the firmware keeps the caller's thread and the executor is called back
// from events. Where it stands in the script is data (the action, its due
// times, what a wait has seen), saved and restored with the machine.
// Nothing here knows the board; the Target turns actions into pin levels and
// answers the probes.
#pragma once

#include "media/audio_file.h"
#include "machine/clock.h"
#include "machine/snapshot.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vboard::scenario {

// The firmware's font: 256 glyphs of 16 rows, one byte a row, bit 7 leftmost.
using Font = std::span<const uint8_t, 4096>;

inline constexpr int kScreenWidth = 320;
inline constexpr int kScreenHeight = 240;
inline constexpr int kKeys = 16;
// A touch may land anywhere on the panel, which reaches past the screen: up
// to a screen's width or height beyond each edge.
inline constexpr int kTouchXMin = -kScreenWidth, kTouchXMax = 2 * kScreenWidth - 1;
inline constexpr int kTouchYMin = -kScreenHeight, kTouchYMax = 2 * kScreenHeight - 1;
// The panel's ADC codes, for `touch raw`.
inline constexpr int kTouchCodeMax = 1023;
inline constexpr uint8_t kWhite = 0;
inline constexpr uint8_t kBlack = 15;
inline constexpr uint8_t kSegsOff = 0xFF;
// How the seven-segment digit shows the values 0..15.
inline constexpr std::string_view kSegsDigits = "0123456789AbCdEF";

inline constexpr Picos kDefaultTimeout = millis(10'000);
inline constexpr Picos kDefaultPressHold = millis(200);
inline constexpr Picos kDefaultTouchHold = millis(100);
inline constexpr double kDefaultToneLevel = 0.5;
// The codec input's test tone, in Hz: the audible range.
inline constexpr double kLowestToneHz = 1;
inline constexpr double kHighestToneHz = 20000;

// ---- conditions -------------------------------------------------------------

// A level 0..15, or `white` (0) and `black` (15) when the script names them
// so, and then so in every message about it.
struct PixelIs {
    int x = 0, y = 0;
    uint8_t level = 0;
    bool named = false;
    bool operator==(const PixelIs &) const = default;
};
// `area X Y W H is L` (every pixel at L) or `... has L` (at least one).
struct AreaIs {
    int x = 0, y = 0, w = 0, h = 0;
    uint8_t level = 0;
    bool every = true;
    bool named = false;
    bool operator==(const AreaIs &) const = default;
};
// The string drawn with the font at (x, y): ink black, the rest of each cell white.
struct TextAt {
    std::string text;
    int x = 0, y = 0;
    bool x2 = false;
    bool operator==(const TextAt &) const = default;
};
// The track's marker cell on the track screen: all white (on) or a black
// "X" on white (off). Off the track screen it holds neither way. Written
// `marker N on|off` or, as the user reads it, `track N on|off`.
struct MarkerIs {
    int track = 0;
    bool on = false;
    bool as_track = false;
    bool operator==(const MarkerIs &) const = default;
};
// Which screen the board shows, read as a user reads it: the calibration
// screen by its prompt, the step editor by "SALIR", the track screen by its
// sixteen marker cells (each white or an X, on a screen that is not blank).
enum class ScreenKind { Tracks, Editor, Calibration };
struct ScreenIs {
    ScreenKind screen = ScreenKind::Tracks;
    bool operator==(const ScreenIs &) const = default;
};
// The step editor shows quarter 0..3 (its number at the top).
struct EditorQuarter {
    int quarter = 0;
    bool operator==(const EditorQuarter &) const = default;
};
// The step editor shows step 0..31 set (its number in its cell) or clear (a
// blank cell); it holds neither way when the step is in another quarter.
struct EditorStep {
    int step = 0;
    bool on = false;
    bool operator==(const EditorStep &) const = default;
};
// The latch holds the pattern of a hexadecimal digit, or is dark (nullopt).
struct SegsShow {
    std::optional<uint8_t> digit;
    bool operator==(const SegsShow &) const = default;
};
struct LedIs {
    bool right = false;
    bool on = false;
    bool operator==(const LedIs &) const = default;
};
struct LcdIs {
    bool on = false;
    bool operator==(const LcdIs &) const = default;
};
struct UartContains {
    std::string text;
    bool operator==(const UartContains &) const = default;
};
// The level of the DAC output over a window is heard without its DC part:
// the largest distance of a sample from its channel's mean there, so a line
// standing still at any value is silence (Target::audio_level).
// The last `window` of DAC output has level 0.
struct AudioSilent {
    Picos window = 0;
    bool operator==(const AudioSilent &) const = default;
};
// The level over the last `window` of DAC output exceeds `level`.
struct AudioAbove {
    int level = 0;
    Picos window = 0;
    bool operator==(const AudioAbove &) const = default;
};
// The rhythm: the last `steps` steps of sound (125 ms of the line's frames
// each, a frame each mixer tick) are the `steps` before them again, frame
// for frame: a groove of pattern tracks repeats every 32 steps once a bar
// has passed since it last changed.
struct AudioRepeats {
    int steps = 32;
    bool operator==(const AudioRepeats &) const = default;
};
inline constexpr int kMaxRepeatSteps = 128;

using Probe = std::variant<PixelIs, AreaIs, TextAt, MarkerIs, ScreenIs, EditorQuarter, EditorStep, SegsShow, LedIs,
                           LcdIs, UartContains, AudioSilent, AudioAbove, AudioRepeats>;

struct Condition {
    Probe probe;
    bool negated = false;
    bool operator==(const Condition &) const = default;
};

// ---- actions ----------------------------------------------------------------

struct Silence {
    bool operator==(const Silence &) const = default;
};
struct Tone {
    double hz = 0;
    double level = kDefaultToneLevel;  // of full scale, 0..1
    bool operator==(const Tone &) const = default;
};
// A sound file, read whole when the script (or the option) is parsed, so that
// a file that cannot be read stops the run before it starts.
struct WavFile {
    std::filesystem::path path;  // resolved against the script's directory
    std::shared_ptr<const Audio> audio;
    // The same file: its audio is what was read from it.
    bool operator==(const WavFile &other) const { return path == other.path; }
};
// Reads the file for a WavFile; throws AudioFileError "FILE: what is wrong".
WavFile read_input_file(const std::filesystem::path &path);
using InputSource = std::variant<Silence, Tone, WavFile>;

struct Wait {
    Picos duration = 0;
    bool operator==(const Wait &) const = default;
};
struct WaitUntil {
    Condition condition;
    Picos timeout = kDefaultTimeout;
    bool operator==(const WaitUntil &) const = default;
};
// `wait until screen stable for Q`: the whole screen, and whether the panel
// shows anything, unchanged for Q as seen at each poll from the wait's start.
struct WaitStable {
    Picos quiet = 0;
    Picos timeout = kDefaultTimeout;
    bool operator==(const WaitStable &) const = default;
};
struct Press {
    std::vector<int> keys;  // held together
    Picos hold = kDefaultPressHold;
    bool operator==(const Press &) const = default;
};
// At screen coordinates (off the screen too), or at the panel's codes (raw).
struct Touch {
    int x = 0, y = 0;
    Picos hold = kDefaultTouchHold;
    bool raw = false;
    bool operator==(const Touch &) const = default;
};
struct Calibrate {
    bool operator==(const Calibrate &) const = default;
};
struct SetInput {
    InputSource source;
    bool operator==(const SetInput &) const = default;
};
struct TypeText {
    std::string text;
    bool operator==(const TypeText &) const = default;
};
struct Screenshot {
    std::filesystem::path file;  // as written: relative to the run's output directory
    bool operator==(const Screenshot &) const = default;
};
// The whole machine and the script's place, saved as a file a run can be
// taken up again from (kuvo-run --from).
struct Snapshot {
    std::filesystem::path file;  // as written: relative to the run's output directory
    bool operator==(const Snapshot &) const = default;
};
struct Expect {
    Condition condition;
    bool operator==(const Expect &) const = default;
};

using Command =
    std::variant<Wait, WaitUntil, WaitStable, Press, Touch, Calibrate, SetInput, TypeText, Screenshot, Snapshot, Expect>;

struct Action {
    int line = 0;
    Command command;
    bool operator==(const Action &) const = default;
};

struct Script {
    std::string file;  // as given, for messages
    std::vector<Action> actions;
};

// ---- parsing ----------------------------------------------------------------

// A script that cannot be parsed; what() is "FILE:LINE: what is wrong"
// (without a line when the file itself cannot be read), one line for each
// faulty line of the script up to kMaxReportedErrors, then how many more.
// `line` is the first faulty line.
class ScriptError : public std::runtime_error {
public:
    ScriptError(const std::string &file, int line, const std::string &what);
    // `messages` already in the form above.
    ScriptError(const std::string &messages, int first_line);
    int line;
};
inline constexpr int kMaxReportedErrors = 20;

// A regular file of at most kMaxScriptBytes (a generated script of a
// million inputs is about 20 MB).
inline constexpr uint64_t kMaxScriptBytes = 256u << 20;
Script parse_file(const std::filesystem::path &path);
// `file_name` names the script in messages; its directory is where relative
// input files are looked for. Screenshots and snapshots are named inside
// the run's out folder (no absolute name, no '..', none that begins with
// '-'), and no file name holds a control character (file_name.h).
Script parse_text(std::string_view text, std::string file_name);

// The longest time a script or a command line may give (11.6 days): far
// beyond any run, and far from wrapping round when added to the time of day.
inline constexpr Picos kLongestDuration = 1'000'000 * kPicosPerSecond;
// "250ms", "2s", "1.5s", "100us"; nullopt when malformed or above kLongestDuration.
std::optional<Picos> parse_duration(std::string_view text);
// The shortest text that parse_duration reads back as the same time.
std::string format_duration(Picos t);

// The canonical text of a condition or an action, as a script would say it.
std::string describe(const Condition &condition);
std::string describe(const Command &command);
// A level as the script wrote it: "white" or "black" when named, else its number.
std::string level_name(uint8_t level, bool named);
// "tracks", "editor", "calibration".
std::string_view screen_name(ScreenKind screen);
// `text` in double quotes with the script's escapes (\n \r \t \" \\, others as \xNN).
std::string quote(std::string_view text);

// ---- the board under test ---------------------------------------------------

// A rectangle of the screen as the panel shows it: grey levels 0..15 row by
// row, white where the panel shows nothing.
struct ScreenArea {
    int x = 0, y = 0, w = 0, h = 0;
    std::vector<uint8_t> levels;
    // The level at screen coordinates (px, py), inside the rectangle.
    uint8_t at(int px, int py) const {
        return levels[static_cast<size_t>(py - y) * static_cast<size_t>(w) + static_cast<size_t>(px - x)];
    }
    bool operator==(const ScreenArea &) const = default;
};

class Target {
public:
    // The virtual time the script is played on: the executor's steps are
    // events on it, its own, so that they are saved with the machine.
    virtual Clock &clock() = 0;
    Picos now() { return clock().now(); }

    // Stimuli. Each starts now; press and touch release by themselves after `hold`.
    virtual void press(std::span<const int> keys, Picos hold) = 0;
    virtual void touch(int x, int y, Picos hold) = 0;
    virtual void touch_raw(uint16_t vx, uint16_t vy, Picos hold) = 0;
    // Touches each calibration target once it is drawn; calls `done` when the
    // third touch has been released.
    virtual void calibrate(std::function<void()> done) = 0;
    // A calibration restored from a snapshot goes on: `done` as for calibrate().
    virtual void resume_calibration(std::function<void()> done) = 0;
    virtual void set_input(const InputSource &source) = 0;
    virtual void type(std::string_view text) = 0;
    virtual void screenshot(const std::filesystem::path &file) = 0;
    // Saves the whole machine with the script's place into `file` where the
    // board next stops (at once), and calls `saved` when it is written.
    virtual void snapshot(const std::filesystem::path &file, std::function<void()> saved) = 0;

    // Probes.
    // The rectangle (inside the screen) fetched now; conditions ask only for
    // the pixels they look at.
    virtual ScreenArea screen(int x, int y, int w, int h) = 0;
    virtual bool lcd_on() = 0;
    virtual uint8_t segs_latch() = 0;
    virtual bool led(bool right) = 0;
    virtual std::string uart_text() = 0;         // everything the UART sent so far
    // The DAC output's level over the last window, without its DC part, and
    // that DC part; nullopt while less than `window` has been heard.
    struct AudioLevel {
        int level = 0;
        int dc = 0;
    };
    virtual std::optional<AudioLevel> audio_level(Picos window) = 0;
    // Whether the last `steps` steps of DAC output are the `steps` before again:
    // the steps' length in frames, and how many of those frames differ from
    // the frame that long before (nullopt while fewer than twice as many were played).
    struct AudioRepeat {
        size_t period = 0;
        std::optional<size_t> differing;
    };
    virtual AudioRepeat audio_repeat(int steps) = 0;

protected:
    ~Target() = default;
};

// A condition as seen on the target now, with what was seen in words.
struct Observation {
    bool holds = false;
    std::string seen;
};
// Brief: what a poll needs; Full: also what costs more to find and helps
// a failure's reader (where on the screen a text that is not where asked is).
enum class Detail { Brief, Full };
Observation evaluate(const Condition &condition, Target &target, Font font, Detail detail = Detail::Full);

// ---- execution --------------------------------------------------------------

struct Options {
    std::filesystem::path output_dir = ".";  // screenshots go here
    bool stop_at_first_failure = false;
    // A failed check saves the screen at that moment as failure-LINE.png in output_dir.
    bool save_failure_screens = false;
    Picos poll_interval = millis(1);          // how often `wait until` looks (and `screen stable` compares)
    Picos calibrate_timeout = millis(60'000);
    std::function<void(const Action &)> on_action;  // progress: called as each action starts
    // Called with each failure's text as it is recorded, before the run goes
    // on or ends (a debugger can be waited for there).
    std::function<void(const std::string &)> on_failure;
};

// Why the script ended.
enum class Ending {
    Finished,      // after its last action
    TimedOut,      // a `wait until` or `calibrate` waited in vain
    FirstFailure,  // a failed `expect` with stop_at_first_failure
    Error,         // the target could not do an action
    Interrupted,   // the run was cut short during an action (interrupt())
};

// An `expect` or a `wait until`: what a report lists as the script's checks.
bool is_check(const Command &command);
// A check by its condition ("wait until marker 3 on": a wait's time-out left
// out); any other action as describe() says it.
std::string describe_check(const Command &command);

// The outcome of one check of the script (an `expect` or a `wait until`),
// or of another action that failed.
struct Check {
    int line = 0;
    std::string name;  // "FILE:LINE: expect <condition>", "FILE:LINE: wait until <condition>"
    Picos started = 0, ended = 0;
    std::optional<std::string> failure;  // as in Result::failures
};

struct Result {
    bool ok = true;
    std::vector<std::string> failures;  // "FILE:LINE: expected ..., saw ..."
    std::vector<Check> checks;          // in the order they ended
    Picos finished = 0;                 // virtual time the run ended
    Ending ending = Ending::Finished;
};

// Plays a script on a target. A failed `expect` is recorded and the run goes
// on (unless stop_at_first_failure); a `wait until` or `calibrate` that times
// out, and an exception thrown by the target, end the run. The executor must
// not be destroyed from inside its own on_finished callback; a calibration's
// `done` left with the target when it is destroyed does nothing.
class Executor {
public:
    Executor(Script script, Target &target, Font font, Options options = {});
    Executor(const Executor &) = delete;
    Executor &operator=(const Executor &) = delete;

    void start(std::function<void(const Result &)> on_finished);
    // After state() has restored it: goes on where it was (its step's events
    // are armed again; the snapshot it was saved by is done), or starts when
    // it had not started.
    void resume(std::function<void(const Result &)> on_finished);
    bool finished() const { return finished_; }
    const Result &result() const { return result_; }
    // "FILE:LINE: <action>" of the action in progress, or "finished".
    std::string describe() const;
    // The run was cut short (a time limit, the board stopped) during the
    // action in progress: it fails with "FILE:LINE: <why> during <action>",
    // and the script is over.
    void interrupt(const std::string &why);

    // Where the script stands: the action, its pending step, the checks so
    // far. Restoring refuses (SnapshotError) a state saved playing a script
    // of other actions.
    void state(StateIo &io);

private:
    void run();
    // Starts the current action; calls complete() now or from a later step.
    void start_action(const Action &action);
    // The current action's step is due: a wait or a hold is over, or a poll looks again.
    void step();
    void complete();
    void poll(const Action &action, const WaitUntil &wait);
    void poll_stable(const Action &action, const WaitStable &wait);
    void calibrate_timed_out();
    // What the target calls when the current action is done (a calibration, a snapshot).
    std::function<void()> completion();
    void fail(const Action &action, const std::string &text);
    // Adds the action's outcome to the result's checks.
    void record(const Action &action, std::optional<std::string> failure);
    void finish(Ending ending = Ending::Finished);
    std::string where(const Action &action) const;

    Script script_;
    uint64_t fingerprint_;  // of the script's actions, for snapshots
    Target &target_;
    Font font_;
    Options options_;
    std::function<void(const Result &)> on_finished_;
    Result result_;
    size_t index_ = 0;
    Picos action_started_ = 0;
    std::optional<size_t> recorded_;  // index of the last action whose outcome is among the checks
    bool started_ = false, finished_ = false, in_run_ = false;
    // The current action's pending step: the end of a wait or a hold, or a
    // poll's next look; and a calibration's time-out.
    Event step_, guard_;
    Picos deadline_ = 0;  // of a wait until
    // What `wait until screen stable` saw last, and since when.
    struct Stable {
        bool lcd_on = false;
        ScreenArea screen;
        Picos since = 0;
    };
    std::optional<Stable> stable_;
    std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

}  // namespace vboard::scenario
