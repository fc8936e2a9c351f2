// A fresh board with the firmware at load-time state, for tests that run
// firmware code on the native CPU.
#pragma once

#include "board/board.h"
#include "cpu/native_cpu.h"

#include <gtest/gtest.h>

#include <functional>

class BoardTest : public ::testing::Test {
protected:
    // Runs fn on the native CPU and expects it to return within `limit` of virtual time.
    void call(const std::function<void()> &fn, vboard::Picos limit = vboard::seconds(30)) {
        auto outcome = cpu.call(fn, board.clock.now() + limit);
        ASSERT_EQ(outcome.stop, vboard::Stop::Returned) << outcome.detail;
    }

    // Runs fn until `duration` of virtual time has passed; fn must not return before.
    vboard::Outcome run_for(const std::function<void()> &fn, vboard::Picos duration) {
        return cpu.call(fn, board.clock.now() + duration);
    }

    // A register write from outside the firmware (a test preparing the chip).
    void poke(uint32_t addr, uint32_t value) { board.bus.store(addr, 4, value); }
    uint32_t peek(uint32_t addr) { return board.bus.load(addr, 4); }

    vboard::Board board;
    vboard::NativeCpu cpu{board};
};
