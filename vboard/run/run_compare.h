// Two runs of one scenario side by side (the same script on the native CPU and
// on the ARM core): the mixer's output tick by tick, counted from the first
// timer-0 tick, and the screens pixel by pixel. For kuvo-compare.
#pragma once

#include "machine/clock.h"
#include "devices/lcd.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vboard {

// What one run left to compare.
struct RunRecord {
    struct Tick {
        int16_t left = 0, right = 0;  // the tick's frame, as it went out on the IIS line
        Picos at = 0;                 // when it went out
        size_t doing = 0;             // the script's action in progress, an index into `actions`
    };
    std::string name;                  // "native", "arm"
    std::vector<std::string> actions;  // in words ("demo.kuvo:12: press 5 for 200ms")
    std::vector<Tick> ticks;           // element n - 1 is tick n
    uint32_t line_rate = 15625;        // frames a second of the IIS line, the mixer's ticks
    std::optional<LcdFrame> screen;  // at the end (empty: the panel showed nothing)
};

// Ticks first..last (counted from 1; last 0: as far as both runs go).
struct TickWindow {
    uint64_t first = 1, last = 0;
};

// The first tick in the window where the two runs' frames differ, said in
// words with what each script was doing then, and how many differ in all;
// nullopt when every tick in the window is the same. Throws
// std::invalid_argument for a window that starts past either run's end.
std::optional<std::string> first_mixer_divergence(const RunRecord &a, const RunRecord &b, TickWindow window = {});

// How many pixels of two screens differ and the first, or which one shows
// nothing; nullopt when they are the same.
std::optional<std::string> screen_difference(const std::string &name_a, const std::optional<LcdFrame> &a,
                                             const std::string &name_b, const std::optional<LcdFrame> &b);

}  // namespace vboard
