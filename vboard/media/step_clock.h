// The firmware's step clock as the board sees it: the mixer ticks once per
// frame of the IIS line, and a step lasts 125 ms of ticks, to the nearest
// tick (1953 at 15625 frames a second).
#pragma once

#include <cstdint>

namespace vboard {

constexpr uint64_t ticks_per_step(uint32_t line_rate) { return (static_cast<uint64_t>(line_rate) + 4) / 8; }

static_assert(ticks_per_step(15625) == 1953 && ticks_per_step(31250) == 3906 && ticks_per_step(16000) == 2000);

}  // namespace vboard
