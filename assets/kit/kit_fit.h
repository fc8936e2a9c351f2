// Turns a signal into a sound of a region's exact length: cut or padded with
// silence, faded to 0 at the end of what it holds so that it ends without a
// click, and quantised to int16.
#pragma once

#include "kit_layout.h"

#include <cstdint>
#include <span>
#include <vector>

namespace kit {

constexpr uint32_t kFadeFrames = kFrameRate / 100;  // 10 ms

// `signal` is at full scale at +-1.0; values beyond are saturated (before the
// fade, so that a clipped signal still fades out smoothly). The fade
// covers the last kFadeFrames of the kept signal (a quarter of it, at least
// one frame, when it is shorter than four fades); its last frame is 0.
std::vector<int16_t> fit_sound(std::span<const double> signal, uint32_t frames);

}  // namespace kit
