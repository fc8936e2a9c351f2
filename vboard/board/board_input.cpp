/*
 * Plays keys and pen strokes into the board and lifts them again through events on its clock. Each
 * press or touch acts at once and queues a Pending, whose event leads to release(). Overlapping
 * holds are counted, so only the last one to end lifts the key or pen, and a stroke the firmware
 * never read is then reported through on_lost_. Calibration alternates between look_, which polls
 * the LCD for the next target, and a Target release after each touch. state() saves the strokes in
 * progress but not the callbacks.
 */
#include "board/board_input.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>

namespace vboard {

namespace {

constexpr uint8_t kBlack = 15;

// True if the 4 by 4 block is fully black; for the second target that is columns 316 to 319 and
// rows 236 to 239.
bool square_shown(const LcdFrame &f, int left, int top) {
    for (int y = top; y < top + 4; ++y) {
        for (int x = left; x < left + 4; ++x) {
            if (f.at(x, y) != kBlack) return false;
        }
    }
    return true;
}

// Checks two arms of 11 pixels crossing at (160, 120): columns 155 to 165 and rows 115 to 125.
// Pixels around them are not looked at.
bool cross_shown(const LcdFrame &f) {
    for (int d = -5; d <= 5; ++d) {
        if (f.at(160 + d, 120) != kBlack || f.at(160, 120 + d) != kBlack) return false;
    }
    return true;
}

// The calibration targets, in the order the firmware shows them.
constexpr std::array<bool (*)(const LcdFrame &), 3> kTargets = {
    [](const LcdFrame &f) { return square_shown(f, 0, 0); },
    [](const LcdFrame &f) { return square_shown(f, 316, 236); },
    cross_shown,
};

}  // namespace

std::string describe(const LostInput &lost) {
    char times[96];
    std::snprintf(times, sizeof times, "down at %.3f s for %.3f s", static_cast<double>(lost.down) / kPicosPerSecond,
                  static_cast<double>(lost.up - lost.down) / kPicosPerSecond);
    std::string text = (lost.key ? "key " + std::to_string(*lost.key) : std::string("the touch")) + ", " + times +
                       ", was never read by the firmware: ";
    if (lost.held_with)
        return text + "merged into the stroke of key " + std::to_string(*lost.held_with) + ", held down the whole time";
    if (lost.key)
        return text +
               "the keypad was not scanned while it was down (its interrupt masked or held off, or the press shorter "
               "than the scan)";
    return text +
           "the panel was not converted while it was touched (its interrupt masked, held off or cleared, or the touch "
           "shorter than the reading)";
}

BoardInput::BoardInput(Board &board) : board_(board), look_(board.clock, [this] { look_for_target(); }) {}

// The callback keeps this object's address, so a Pending must stay where it was built; pending_
// has to be a container that never moves its elements.
BoardInput::Pending::Pending(BoardInput &input, Release what, int key)
    : what(what), key(key), event(input.board_.clock, [&input, this] { input.release(*this); }) {}

void BoardInput::after(Picos delay, Release what, int key) {
    pending_.remove_if([](const Pending &p) { return p.fired; });
    pending_.emplace_back(*this, what, key).event.schedule_in(delay);
}

void BoardInput::release(Pending &pending) {
    switch (pending.what) {
        case Release::Key:
            // A key pressed at 0 ms and again at 60 ms, for 100 ms each, counts 2; the release at
            // 100 ms leaves 1 and the one at 160 ms lifts it.
            if (--key_presses_[static_cast<size_t>(pending.key)] == 0) key_released(pending.key);
            break;
        case Release::Pen:
            if (--touches_ == 0) pen_lifted();
            break;
        case Release::Target: target_lifted(); break;
    }
    // Set last because target_lifted() can run the caller's done(), which may press a key and so
    // reach the clean-up in after(); an entry marked earlier would be destroyed during its own
    // callback.
    pending.fired = true;  // dropped at the next hold (not while it runs)
}

void BoardInput::press(std::span<const int> keys, Picos hold) {
    // All keys are checked before the first goes down, so a bad number leaves the board unchanged.
    for (int key : keys) {
        if (key < 0 || key >= Keypad::kKeys) {
            throw std::out_of_range("press: no key " + std::to_string(key) + " (keys are 0..15)");
        }
    }
    for (int key : keys) {
        const auto k = static_cast<size_t>(key);
        // Overlapping presses form one stroke: it keeps the time of the first press but takes the
        // tag of the latest.
        if (key_presses_[k]++ == 0) key_down_at_[k] = board_.clock.now();
        key_tag_[k] = tag_;
        board_.keypad.set_key(key, true);
        after(hold, Release::Key, key);
    }
}

void BoardInput::press(int key, Picos hold) { press(std::span<const int>(&key, 1), hold); }

void BoardInput::key_released(int key) {
    const auto k = static_cast<size_t>(key);
    // Asked before set_key() lifts the key below, while the answer still belongs to this stroke.
    if (!board_.keypad.read_since_pressed(key) && on_lost_) {
        LostInput lost{key, key_down_at_[k], board_.clock.now(), std::nullopt, key_tag_[k]};
        for (int other = 0; other < Keypad::kKeys; ++other) {
            const auto o = static_cast<size_t>(other);
            // Looks for a key still down that went down no later than this one: with key 3 held
            // since 1.0 s, a lost key 7 from 1.2 to 1.3 s names key 3. If several fit, the highest
            // number stays.
            if (other != key && key_presses_[o] != 0 && key_down_at_[o] <= lost.down) lost.held_with = other;
        }
        on_lost_(lost);
    }
    board_.keypad.set_key(key, false);
}

void BoardInput::pen_down(std::function<void()> put, Picos hold) {
    if (touches_ == 0) pen_down_at_ = board_.clock.now();
    pen_tag_ = tag_;
    // Runs before the count goes up, so if it throws, no touch is counted and no lift is queued.
    // During an overlap it puts the pen at the new place while the stroke keeps its first start
    // time.
    put();
    ++touches_;
    after(hold, Release::Pen);
}

void BoardInput::pen_lifted() {
    if (!board_.touch_panel.read_since_touched() && on_lost_) {
        on_lost_(LostInput{std::nullopt, pen_down_at_, board_.clock.now(), std::nullopt, pen_tag_});
    }
    board_.touch_panel.release();
}

void BoardInput::touch(int x, int y, Picos hold) {
    pen_down([this, x, y] { board_.touch_panel.touch(x, y); }, hold);
}

void BoardInput::touch_raw(uint16_t vx, uint16_t vy, Picos hold) {
    pen_down([this, vx, vy] { board_.touch_panel.touch_raw(vx, vy); }, hold);
}

void BoardInput::calibrate(std::function<void()> done, CalibrationOptions options) {
    // With an interval of zero, a target not yet shown would be looked for again at the same
    // instant without end.
    if (options.poll == 0) throw std::invalid_argument("calibrate: the poll interval must be above zero");
    done_ = std::move(done);
    options_ = options;
    calibrating_ = true;
    target_ = 0;
    touched_targets_ = 0;
    look_.schedule_in(0);
}

void BoardInput::look_for_target() {
    if (!calibrating_) return;
    const auto frame = board_.lcd.frame();
    // No picture counts as target not shown, and there is no limit on the number of tries.
    if (!frame || !kTargets[target_](*frame)) {
        look_.schedule_in(options_.poll);
        return;
    }
    if (options_.on_target) options_.on_target(static_cast<int>(target_), *frame);
    const CalibrationOptions::Point p = options_.points[target_];
    touch(p.x, p.y, options_.hold);
    ++touched_targets_;
    // Advanced before the lift, so after the third touch it is 3, one past the table;
    // target_lifted() tests for that before another look is scheduled.
    ++target_;
    // Look again (or report) once the pen is lifted: a target stays shown until then.
    after(options_.hold, Release::Target);
}

void BoardInput::target_lifted() {
    if (target_ < kTargets.size()) {
        look_.schedule_in(options_.poll);
        return;
    }
    calibrating_ = false;
    if (done_) {
        // Moved out and cleared before the call, so done() can start a new calibration and set its
        // own callback without it being wiped afterwards.
        auto done = std::move(done_);
        done_ = nullptr;
        done();
    }
}

// A restored calibration goes on by itself but has lost its callback, which cannot be saved; this
// supplies a new one.
void BoardInput::resume_calibration(std::function<void()> done) {
    if (!calibrating_) throw std::logic_error("resume_calibration: no calibration in progress");
    done_ = std::move(done);
}

void state_fields(StateIo &io, LostInput &lost) {
    io(lost.key);
    io(lost.down);
    io(lost.up);
    io(lost.held_with);
    io(lost.tag);
}

void BoardInput::state(StateIo &io) {
    io.mark("board input");
    io(key_presses_);
    io(key_down_at_);
    io(key_tag_);
    io(touches_);
    io(pen_down_at_);
    io(pen_tag_);
    io(tag_);
    // Entries that have fired stay in the list until the next hold, so only those still waiting
    // are counted and written, and a restore reads exactly that many.
    uint64_t pending = static_cast<uint64_t>(
        std::count_if(pending_.begin(), pending_.end(), [](const Pending &p) { return p.event.pending(); }));
    io(pending);
    if (io.restoring()) {
        pending_.clear();
        for (uint64_t i = 0; i < pending; ++i) {
            // Key and 0 are placeholders overwritten by the reads below; building the entry here
            // is what ties its event to this object.
            Pending &p = pending_.emplace_back(*this, Release::Key, 0);
            io(p.what);
            io(p.key);
            io(p.event);
        }
    } else {
        for (Pending &p : pending_) {
            if (!p.event.pending()) continue;
            io(p.what);
            io(p.key);
            io(p.event);
        }
    }
    io(look_);
    io(calibrating_);
    io(target_);
    io(touched_targets_);
    io(options_.poll);
    io(options_.hold);
    io(options_.points);
    if (io.restoring()) done_ = nullptr;
}

}  // namespace vboard
