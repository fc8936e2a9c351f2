#include "board/board_input.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>
#include <utility>

namespace vboard {

namespace {

constexpr uint8_t kBlack = 15;

bool square_shown(const LcdFrame &f, int left, int top) {
    for (int y = top; y < top + 4; ++y) {
        for (int x = left; x < left + 4; ++x) {
            if (f.at(x, y) != kBlack) return false;
        }
    }
    return true;
}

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

BoardInput::BoardInput(Board &board) : board_(board), look_(board.clock, [this] { look_for_target(); }) {}

void BoardInput::after(Picos delay, std::function<void()> fn) {
    one_shots_.remove_if([](const OneShot &s) { return s.fired; });
    auto &slot = one_shots_.emplace_back();
    OneShot *self = &slot;
    slot.event = std::make_unique<Event>(board_.clock, [self, fn = std::move(fn)] {
        fn();
        self->fired = true;
    });
    slot.event->schedule_in(delay);
}

void BoardInput::press(std::span<const int> keys, Picos hold) {
    for (int key : keys) {
        if (key < 0 || key >= Keypad::kKeys) {
            throw std::out_of_range("press: no key " + std::to_string(key) + " (keys are 0..15)");
        }
    }
    for (int key : keys) {
        ++key_presses_[static_cast<size_t>(key)];
        board_.keypad.set_key(key, true);
        after(hold, [this, key] {
            if (--key_presses_[static_cast<size_t>(key)] == 0) board_.keypad.set_key(key, false);
        });
    }
}

void BoardInput::press(int key, Picos hold) { press(std::span<const int>(&key, 1), hold); }

void BoardInput::pen_down(std::function<void()> put, Picos hold) {
    put();
    ++touches_;
    after(hold, [this] {
        if (--touches_ == 0) board_.touch_panel.release();
    });
}

void BoardInput::touch(int x, int y, Picos hold) {
    pen_down([this, x, y] { board_.touch_panel.touch(x, y); }, hold);
}

void BoardInput::touch_raw(uint16_t vx, uint16_t vy, Picos hold) {
    pen_down([this, vx, vy] { board_.touch_panel.touch_raw(vx, vy); }, hold);
}

void BoardInput::calibrate(std::function<void()> done, CalibrationOptions options) {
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
    if (!frame || !kTargets[target_](*frame)) {
        look_.schedule_in(options_.poll);
        return;
    }
    if (options_.on_target) options_.on_target(static_cast<int>(target_), *frame);
    const CalibrationOptions::Point p = options_.points[target_];
    touch(p.x, p.y, options_.hold);
    ++touched_targets_;
    ++target_;
    // Look again (or report) once the pen is lifted: a target stays shown until then.
    after(options_.hold, [this] {
        if (target_ < kTargets.size()) {
            look_.schedule_in(options_.poll);
            return;
        }
        calibrating_ = false;
        if (done_) {
            auto done = std::move(done_);
            done_ = nullptr;
            done();
        }
    });
}

}  // namespace vboard
