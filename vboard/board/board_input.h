// What a user does to the board's input devices, on the virtual clock: key
// presses (several keys at once), touches of the panel, and the interactive
// calibration of the touch panel, which watches the LCD for each target and
// touches it once it is shown. For tests and the scenario runner.
#pragma once

#include "board/board.h"
#include "machine/clock.h"

#include <array>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <span>

namespace vboard {

// The shortest key press and touch a front end passes on for a quick tap or
// click, so that the firmware reads it: it scans the keypad after a 30 ms
// software delay and the panel after 20 ms, and its software delays run at
// about half speed while the mixer waits for FIFO room.
inline constexpr Picos kShortestKeyPress = millis(150);
inline constexpr Picos kShortestTouch = millis(100);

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
    // Targets touched since the last calibrate().
    int targets_touched() const { return touched_targets_; }

private:
    void after(Picos delay, std::function<void()> fn);
    void pen_down(std::function<void()> put, Picos hold);
    void look_for_target();

    Board &board_;
    struct OneShot {
        std::unique_ptr<Event> event;
        bool fired = false;
    };
    std::list<OneShot> one_shots_;
    std::array<int, Keypad::kKeys> key_presses_{};
    int touches_ = 0;
    Event look_;
    bool calibrating_ = false;
    size_t target_ = 0;  // the calibration target looked for
    int touched_targets_ = 0;
    CalibrationOptions options_;
    std::function<void()> done_;
};

}  // namespace vboard
