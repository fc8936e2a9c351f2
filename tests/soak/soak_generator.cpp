#include "soak_generator.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace soak {

namespace {

// The step editor: the cell each step key toggles (-1: no cell), key 1 plays
// the track, keys 13 and 14 leave.
constexpr std::array<int, kTracks> kCellOfKey = {0, -1, -1, 1, -1, 2, 3, -1, -1, 4, 5, -1, 6, -1, -1, 7};
constexpr int kPlayKey = 1;
// Top-left corner of each cell's number.
constexpr std::array<int, 8> kCellX = {32, 272, 112, 192, 112, 192, 32, 272};
constexpr std::array<int, 8> kCellY = {16, 16, 76, 76, 136, 136, 196, 196};

bool recordable(int track) { return track == 3 || track == 7 || track == 11; }

// The touch panel as the runner models it by default (X codes 80..940 over x
// 0..319, Y 900..100 over y 0..239, nothing past 0..1023), calibrated at its
// screen corners; a reading maps to the screen as the calibration says,
// beyond the extremes to the edge.
constexpr int kXMin = 80, kXMax = 940, kYTop = 900, kYBottom = 100;
int code(int first, int last, int pos, int pixels) {
    return std::clamp(static_cast<int>(std::lround(first + static_cast<double>(last - first) * pos / (pixels - 1))), 0, 1023);
}
int screen_x(int vx) { return vx < kXMin ? 0 : vx >= kXMax ? 319 : (vx - kXMin) * 320 / (kXMax - kXMin); }
int screen_y(int vy) { return vy < kYBottom ? 239 : vy >= kYTop ? 0 : 239 - (vy - kYBottom) * 240 / (kYTop - kYBottom); }

bool in(int v, int lo, int hi) { return v >= lo && v <= hi; }
bool middle_rows(int y) { return in(y, 60, 118) || in(y, 120, 178); }
// -1 the previous quarter, +1 the next, 0 neither.
int zone(int x, int y) {
    if (!middle_rows(y)) return 0;
    return in(x, 1, 78) ? -1 : in(x, 240, 318) ? 1 : 0;
}

// A script's time; whole microseconds.
std::string ms_text(double ms) { return std::to_string(static_cast<long long>(std::llround(ms * 1000))) + "us"; }

}  // namespace

Generator::Generator(uint64_t seed, const Table &initial, Pace pace) : rng_(seed), table_(initial), pace_(pace) {}

std::string Generator::preamble() const {
    return "# The soak's inputs and what each must show.\n"
           "input tone 440 level 0.5\n"
           "calibrate\n"
           "wait until marker 15 off timeout 3s\n"
           "wait until screen stable for 50ms timeout 3s\n";
}

std::string Generator::hold(double ms) {
    now_ += ms;
    return " for " + ms_text(ms) + "\n";
}

std::string Generator::wait(double ms) {
    now_ += ms;
    return "wait " + ms_text(ms) + "\n";
}

std::string Generator::settle(double ms) {
    if (pace_.stable_ms <= 0) return wait(ms);
    now_ += pace_.stable_ms;
    return wait(ms) + "wait until screen stable for " + ms_text(pace_.stable_ms) + " timeout 3s\n";
}

bool Generator::pattern_playing() const {
    return std::ranges::any_of(table_, [](const Track &t) {
        return t.loop && t.on && t.sound && std::ranges::any_of(t.steps, [](bool s) { return s; });
    });
}

std::string Generator::next() {
    ++counts_.inputs;
    const bool was_playing = pattern_playing();
    std::string s = chance(0.3) ? touch_input() : key_input();
    const bool playing = pattern_playing();
    // Sound is expected once pattern tracks have played for a whole pattern
    // without a break (checks()).
    if (was_playing != playing || !playing) playing_since_ = playing ? now_ : -1;
    return s + checks();
}

std::string Generator::key_input() {
    // One key, or a chord (the firmware reads the lowest-numbered key of it).
    // On the track screen, a pattern track that is on is as likely as any
    // other key, so that the groove thins out again and silence comes too.
    std::vector<int> on;
    for (int i = 0; i < kTracks; ++i) {
        if (table_[static_cast<size_t>(i)].loop && table_[static_cast<size_t>(i)].on) on.push_back(i);
    }
    std::vector<int> keys = {!editor_ && !on.empty() && chance(0.5) ? on[static_cast<size_t>(uniform(0, static_cast<int>(on.size()) - 1))]
                                                                     : uniform(0, kTracks - 1)};
    if (chance(0.1)) {
        for (int n = uniform(1, 2); n > 0; --n) {
            const int k = uniform(0, kTracks - 1);
            if (std::ranges::find(keys, k) == keys.end()) keys.push_back(k);
        }
        ++counts_.chords;
    }
    const int key = *std::ranges::min_element(keys);
    std::string line = "press ";
    for (size_t i = 0; i < keys.size(); ++i) line += (i == 0 ? "" : "+") + std::to_string(keys[i]);
    // Long presses well past 2 s, short ones well under, both well past the debounce.
    const bool long_press = chance(editor_ ? 0.05 : 0.12);
    const double held = long_press ? uniform(2400, 3000) : uniform(150, 600);
    ++(long_press ? counts_.long_presses : counts_.short_presses);
    line += hold(held);
    return line + (editor_ ? editor_key(key) : track_screen_key(key, long_press));
}

// A short press on the track screen, or key 1 in the editor: a pattern track
// on or off (off is silent at once), a one-shot played (for up to its 5.5 s).
void Generator::switch_track(Track &t) {
    if (t.loop) {
        t.on = !t.on;
        if (!t.on) silent_since_ = std::max(silent_since_, now_ + pace_.after_key_ms);
    } else if (t.sound) {
        silent_since_ = std::max(silent_since_, now_ + pace_.after_key_ms + 6000);
    }
}

std::string Generator::track_screen_key(int key, bool long_press) {
    Track &t = table_[static_cast<size_t>(key)];
    if (!long_press) {
        switch_track(t);
        return settle(pace_.after_key_ms);
    }
    if (recordable(key) && !t.sound) {
        // 5.12 s of the codec input with the mixer stopped, the digit showing 8.
        ++counts_.recordings;
        t.sound = true;
        now_ += 5120;
        quiet_since_ = now_;
        silent_since_ = std::max(silent_since_, now_ + 6000);
        return "wait until segs shows 8 timeout 3s\nwait until segs off timeout 8s\n" + wait(pace_.after_key_ms);
    }
    ++counts_.editor_entries;
    editor_ = true;
    edited_ = key;
    return "wait until text \"SALIR\" at 122 196 timeout 3s\n" + settle(pace_.after_key_ms);
}

std::string Generator::editor_key(int key) {
    if (key == 13 || key == 14) {
        ++counts_.editor_exits;
        editor_ = false;
        return "wait until not text \"SALIR\" at 122 196 timeout 3s\n" + settle(pace_.after_key_ms);
    }
    Track &t = table_[static_cast<size_t>(edited_)];
    if (key == kPlayKey) {
        switch_track(t);
    } else if (const int cell = kCellOfKey[static_cast<size_t>(key)]; cell >= 0) {
        ++counts_.edits;
        bool &step = t.steps[static_cast<size_t>(8 * quarter_ + cell)];
        step = !step;
        if (t.loop && t.on) silent_since_ = std::max(silent_since_, now_ + pace_.after_key_ms + 6000);
    }
    return settle(pace_.after_key_ms);
}

std::string Generator::touch_input() {
    ++counts_.touches;
    int x = 0, y = 0;
    std::string line;
    const int kind = uniform(0, 3);
    if (kind == 0) {  // off the screen: beyond one edge or two, as far as the panel goes
        ++counts_.off_screen;
        do {
            x = uniform(-320, 639);
            y = uniform(-240, 479);
        } while (in(x, 0, 319) && in(y, 0, 239));
        line = "touch " + std::to_string(x) + " " + std::to_string(y);
        x = screen_x(code(kXMin, kXMax, x, 320));
        y = screen_y(code(kYTop, kYBottom, y, 240));
    } else if (kind == 1) {  // the panel's codes
        ++counts_.raw;
        const int vx = uniform(0, 1023), vy = uniform(0, 1023);
        line = "touch raw " + std::to_string(vx) + " " + std::to_string(vy);
        x = screen_x(vx);
        y = screen_y(vy);
    } else {  // on the screen, half of them in a zone of the editor
        x = kind == 2 ? uniform(0, 319) : (chance(0.5) ? uniform(1, 78) : uniform(240, 318));
        y = kind == 2 ? uniform(0, 239) : uniform(60, 178);
        line = "touch " + std::to_string(x) + " " + std::to_string(y);
        x = screen_x(code(kXMin, kXMax, x, 320));
        y = screen_y(code(kYTop, kYBottom, y, 240));
    }
    // A touch over in time (the handler allows 500 ms from the pen going
    // down to its lifting), or one held well past that, which is ignored.
    // Either is held for the whole reading (20 ms after the pen goes down,
    // then X and Y, each 10 ms after its drive is set): a pen lifted sooner is
    // read as the panel's 0 codes, the screen's bottom-left corner.
    const bool held = chance(0.15);
    if (held) ++counts_.held_touches;
    line += hold(held ? uniform(650, 1200) : uniform(80, 350));
    // The mixer stands still while the handler waits for the pen.
    quiet_since_ = now_ + pace_.after_touch_ms;
    silent_since_ = silent_since_ > now_ ? silent_since_ + 1500 : silent_since_;
    if (editor_ && !held) {
        if (const int step = zone(x, y); step != 0) quarter_ = (quarter_ + 4 + step) % 4;
    }
    return line + settle(pace_.after_touch_ms);
}

std::string Generator::shows_markers() const {
    std::string s;
    for (int i = 0; i < kTracks; ++i) {
        const Track &t = table_[static_cast<size_t>(i)];
        s += "expect marker " + std::to_string(i) + (t.loop && t.on ? " on\n" : " off\n");
    }
    return s;
}

std::string Generator::shows_editor() const {
    std::string s = "expect text \"SALIR\" at 122 196\nexpect text \"" + std::to_string(quarter_) + "\" at 152 16 x2\n";
    const Track &t = table_[static_cast<size_t>(edited_)];
    for (int k = 0; k < 8; ++k) {
        const int step = 8 * quarter_ + k;
        const std::string at = std::to_string(kCellX[static_cast<size_t>(k)]) + " " + std::to_string(kCellY[static_cast<size_t>(k)]);
        s += t.steps[static_cast<size_t>(step)] ? "expect text \"" + std::to_string(step) + "\" at " + at + " x2\n"
                                                : "expect area " + at + " 32 32 is white\n";
    }
    return s;
}

std::string Generator::checks() {
    std::string s = (editor_ ? shows_editor() : shows_markers()) + "expect segs off\n";
    const double heard_from = std::max({playing_since_, quiet_since_, audio_from_});
    if (playing_since_ >= 0 && now_ - heard_from >= 6000) {
        ++counts_.sound_checks;
        s += "expect audio level above 0 for 5s\n";
    } else if (playing_since_ < 0 && now_ - std::max(silent_since_, audio_from_) >= 1000) {
        ++counts_.silence_checks;
        s += "expect audio silent for 1s\n";
    }
    return s;
}

}  // namespace soak
