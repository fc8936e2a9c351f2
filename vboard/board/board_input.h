// What a user does to the board's input devices, on the virtual clock: key
// presses (several keys at once), touches of the panel, and the interactive
// calibration of the touch panel, which watches the LCD for each target and
// touches it once it is shown. For tests and the scenario runner.
#pragma once

#include "board/board.h"
#include "machine/clock.h"
#include "machine/snapshot.h"

#include <array>
#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <span>
#include <string>

namespace vboard {

// The shortest key press and touch a front end passes on for a quick tap or
// click, so that the firmware reads it: it scans the keypad after a 30 ms
// software delay and the panel after 20 ms, and its software delays run at
// about half speed while the mixer waits for FIFO room.
inline constexpr Picos kShortestKeyPress = millis(150);
inline constexpr Picos kShortestTouch = millis(100);
// A front end keeps a tap that the firmware has not read yet (it was busy
// drawing, or had the keypad's interrupt masked) down for up to this long,
// short of a long press (2 s), so that the firmware still reads it.
inline constexpr Picos kLongestUnreadTap = millis(1500);

// Whether a front end keeps a stroke or touch down that the user has let go
// of `held` ago: for at least `shortest`, and while the firmware has not
// `read` it, up to kLongestUnreadTap.
inline bool keep_tap(Picos held, Picos shortest, bool read) {
    return held < shortest || (!read && held < kLongestUnreadTap);
}

struct CalibrationOptions {
    struct Point {
        int x, y;
    };
    Picos poll = millis(20);   // how often the LCD is looked at
    Picos hold = millis(100);  // how long each target is touched
    // Where each target is touched: by default the targets themselves; a
    // user who misses one is another point here.
    std::array<Point, 3> points = {{{0, 0}, {319, 239}, {160, 120}}};
    // Called with each target's index and the picture, as it is found.
    std::function<void(int target, const LcdFrame &shown)> on_target = nullptr;
};

// A key stroke or a touch that began and ended while the firmware did not
// read it (its interrupt masked or held off, shorter than the scan, merged
// into another stroke): the user's input that the firmware never saw.
struct LostInput {
    std::optional<int> key;  // the key; none: a touch
    Picos down = 0, up = 0;
    std::optional<int> held_with;  // a key down the whole time: the stroke this one merged into
    int tag = 0;                   // what the input was given under (a script's line), 0: none
};
// "key 4, down at 1.234 s for 0.200 s, was never read by the firmware: ..."
std::string describe(const LostInput &lost);
void state_fields(StateIo &io, LostInput &lost);

class BoardInput {
public:
    explicit BoardInput(Board &board);
    BoardInput(const BoardInput &) = delete;
    BoardInput &operator=(const BoardInput &) = delete;

    // Presses the keys now and lets go of each after `hold`. A key pressed
    // again while held stays down until its last press ends.
    void press(std::span<const int> keys, Picos hold);
    void press(int key, Picos hold);
    // Touches screen (x, y), or the panel where it gives codes (vx, vy), now
    // and lifts the pen after `hold`; a later touch moves the pen, which
    // lifts when the last touch ends.
    void touch(int x, int y, Picos hold);
    void touch_raw(uint16_t vx, uint16_t vy, Picos hold);

    // Touches the three calibration targets in turn, each once the LCD shows
    // it: the black 4 x 4 squares in the top-left and bottom-right corners
    // (by default at their outer corner pixel, where the firmware takes the
    // screen's edges) and the cross centred on (160, 120). `done` is called
    // when the third touch has been lifted.
    void calibrate(std::function<void()> done = {}, CalibrationOptions options = {});
    bool calibrating() const { return calibrating_; }
    // A calibration restored by state() goes on, calling `done` at its end
    // (a callback is not saved; the options' on_target stays as it is).
    void resume_calibration(std::function<void()> done);
    // Targets touched since the last calibrate().
    int targets_touched() const { return touched_targets_; }

    // Called with each press or touch that ends without the firmware having
    // read it (Keypad::read_since_pressed, TouchPanel::read_since_touched).
    void on_lost(std::function<void(const LostInput &)> fn) { on_lost_ = std::move(fn); }
    // The tag of the inputs from now on (LostInput::tag).
    void set_tag(int tag) { tag_ = tag; }

    // What is held and when it is let go, and where a calibration stands:
    // saved and restored with the machine (the releases re-armed in place).
    void state(StateIo &io);

private:
    // What comes at the end of a hold.
    enum class Release : uint8_t {
        Key,     // a key is let go
        Pen,     // the pen is lifted
        Target,  // a calibration target's touch is over: look for the next
    };
    struct Pending {
        Pending(BoardInput &input, Release what, int key);
        Release what;
        int key;
        bool fired = false;
        Event event;
    };
    void after(Picos delay, Release what, int key = 0);
    void release(Pending &pending);
    void pen_down(std::function<void()> put, Picos hold);
    void look_for_target();
    void target_lifted();

    Board &board_;
    std::list<Pending> pending_;
    void key_released(int key);
    void pen_lifted();

    std::array<int, Keypad::kKeys> key_presses_{};
    std::array<Picos, Keypad::kKeys> key_down_at_{};
    std::array<int, Keypad::kKeys> key_tag_{};
    int touches_ = 0;
    Picos pen_down_at_ = 0;
    int pen_tag_ = 0;
    int tag_ = 0;
    std::function<void(const LostInput &)> on_lost_;
    Event look_;
    bool calibrating_ = false;
    size_t target_ = 0;  // the calibration target looked for
    int touched_targets_ = 0;
    CalibrationOptions options_;
    std::function<void()> done_;
};

}  // namespace vboard
