// Firmware tests of the input devices: the board brought up as the start-up
// does (sys_init, then the drivers), a user at the keypad and the touch
// panel, and events at chosen moments of virtual time.
#pragma once

#include "board_fixture.h"
#include "board/board_input.h"
#include "system.h"
#include "ts.h"

#include <functional>
#include <memory>
#include <vector>

class InputTest : public BoardTest {
protected:
    InputTest() { call(sys_init); }

    // Runs fn at `delay` from now.
    void at(vboard::Picos delay, std::function<void()> fn) {
        auto &e = later_.emplace_back(std::make_unique<vboard::Event>(board.clock, std::move(fn)));
        e->schedule_in(delay);
    }
    vboard::Picos now() const { return board.clock.now(); }
    // Virtual time that fn takes on the firmware.
    vboard::Picos timed(const std::function<void()> &fn, vboard::Picos limit = vboard::seconds(30)) {
        const vboard::Picos t0 = now();
        call(fn, limit);
        return now() - t0;
    }
    // Runs ts_init while the user walks through the calibration; the
    // options give where each target is touched.
    void calibrate(vboard::CalibrationOptions options = {}) {
        input.calibrate({}, std::move(options));
        call(ts_init, vboard::seconds(60));
    }

    vboard::BoardInput input{board};

private:
    std::vector<std::unique_ptr<vboard::Event>> later_;
};

