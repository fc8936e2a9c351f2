// Long random scenarios for the soak: one user input at a time (short and
// long presses, several keys at once, touches anywhere on the panel, on and
// off the screen, as raw codes and held past the touch handler's 500 ms,
// recordings, the step editor's entry, edits and exit), each followed by the
// waits a person would leave and `expect` lines for what the board must show
// then: the track screen's markers for the pattern tracks switched on, the
// editor's quarter and cells, the digit, sound while pattern tracks play and
// silence when nothing does.
//
// The generator keeps its own model of the machine (the track table as the
// keys left it, the screen shown, the quarter, the recordings made) and
// changes it as the firmware is meant to; the board is not looked at. A
// model that parts from the board shows as a failed `expect`.
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <string>

namespace soak {

inline constexpr int kTracks = 16, kSteps = 32;

// The machine at power-on, as its track table says.
struct Track {
    bool loop = false;       // a pattern track (else one-shot)
    bool sound = false;      // has a sound (a recordable track has none until recorded)
    bool on = false;
    std::array<bool, kSteps> steps{};
};
using Table = std::array<Track, kTracks>;

// How long the firmware may take to act on an input and draw the result:
// the 100 ms wait after a key is let go (stretched by the mixer's waits),
// the redraw on the board image. Generous, not tight. On the board image
// drawing takes time, so each input also waits for the screen to stay
// unchanged for `stable_ms`; the native CPU draws in no time (0: no such wait).
struct Pace {
    double after_key_ms = 300;
    double after_touch_ms = 150;
    double stable_ms = 0;
};

// What kind of input each was, for the soak's report.
struct Counts {
    uint64_t inputs = 0, short_presses = 0, long_presses = 0, chords = 0, touches = 0, off_screen = 0, raw = 0,
             held_touches = 0, recordings = 0, editor_entries = 0, editor_exits = 0, edits = 0, sound_checks = 0,
             silence_checks = 0;
};

class Generator {
public:
    Generator(uint64_t seed, const Table &initial, Pace pace);

    // The scenario's first lines: the codec input that recordings take, the
    // calibration and the first track screen.
    std::string preamble() const;
    // One input and what must be seen after it.
    std::string next();
    // The inputs from here on are played as a new script, whose audio probes
    // look back no further than its start.
    void new_script() { audio_from_ = now_; }

    const Counts &counts() const { return counts_; }
    double virtual_ms() const { return now_; }

private:
    std::string key_input();
    std::string touch_input();
    std::string editor_key(int key);
    void switch_track(Track &t);
    std::string track_screen_key(int key, bool long_press);
    std::string checks();
    std::string shows_editor() const;
    std::string shows_markers() const;
    std::string hold(double ms);
    std::string wait(double ms);
    std::string settle(double ms);  // the wait, then the screen's
    int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
    bool pattern_playing() const;

    std::mt19937_64 rng_;
    Table table_;
    Pace pace_;
    Counts counts_;
    bool editor_ = false;
    int edited_ = 0, quarter_ = 0;
    // Virtual time as the script counts it (ms; the firmware's own delays come on top).
    double now_ = 0;
    double audio_from_ = 0;
    double quiet_since_ = 0;     // no touch and no recording since: the mixer ran throughout
    double playing_since_ = -1;  // pattern tracks with sound and steps on since (-1: none on)
    double silent_since_ = 0;    // neither pattern tracks nor one-shots sounding since
};

}  // namespace soak
