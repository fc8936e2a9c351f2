// kuvo-play --record FILE: what a person plays in the window, kept as a
// scenario that kuvo-run plays back. The window hands over each change it
// makes to the board (a key down or up, the pen down or up) at its virtual
// time, and at a mark (F2) the checks that hold for the screen then; the
// scenario is written when the window closes.
//
// A scenario plays its actions one after the other, so strokes become
// `press K for HOLD` (keys that went down in the same round together, as
// `press 5+9`), touches `touch X Y for HOLD` at the point where the pen went
// down, and the time between them `wait`s, counted from the end of the
// calibration when the window calibrates by itself (the script's `calibrate`
// then stands first). A stroke that begins while another is still held is
// played after it.
#pragma once

#include "machine/clock.h"
#include "scenario/scenario.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vboard {

class SessionRecord {
public:
    // `calibrate`: the session begins with the automatic calibration.
    SessionRecord(std::filesystem::path file, bool calibrate);

    // Where the session starts: now, or when the automatic calibration is over.
    void start(Picos now);
    bool started() const { return start_.has_value(); }

    void key(int key, bool down, Picos now);
    void pen(std::optional<std::pair<int, int>> at, Picos now);
    // A mark: a screenshot named after it and an `expect` of each of `checks`.
    void mark(Picos now, const std::vector<std::string> &checks);

    // The scenario as it stands: the strokes ended so far, in order.
    std::string script() const;
    // Writes script() to the file, whole or not at all; returns its name.
    // Throws assets::OutputError naming the file.
    const std::filesystem::path &write() const;

private:
    struct Action {
        Picos at, hold;
        std::string text;  // "press 5", "touch 100 200", "screenshot mark-1.png", "expect ..."
        int key = -1;      // a key's stroke: the one pressed
    };

    std::filesystem::path file_;
    bool calibrate_;
    std::optional<Picos> start_;
    std::map<int, Picos> down_;                                      // keys held now, since when
    std::optional<std::pair<Picos, std::pair<int, int>>> touching_;  // since when, where
    std::vector<Action> actions_;                                    // ended, in the order they ended
    int marks_ = 0;
};

// The checks that hold for what the screen shows now, as a user reads it:
// which screen it is, and on the track screen each track on or off, in the
// step editor its quarter and each of that quarter's steps set or clear.
std::vector<std::string> screen_checks(scenario::Target &target, scenario::Font font);

}  // namespace vboard
