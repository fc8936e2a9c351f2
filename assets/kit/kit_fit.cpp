/*
 * Converts the kept part of a signal to int16 in one pass, fading its end, and leaves the rest of
 * a zero-filled buffer as padding.
 */
#include "kit_fit.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kit {

std::vector<int16_t> fit_sound(std::span<const double> signal, uint32_t frames) {
    const size_t kept = std::min<size_t>(signal.size(), frames);
    // 1000 kept frames fade over 160, 400 over 100. With none kept, the loop below does not run.
    const size_t fade = std::min<size_t>(kFadeFrames, std::max<size_t>(kept / 4, 1));
    std::vector<int16_t> out(frames, 0);
    for (size_t i = 0; i < kept; ++i) {
        double gain = 1.0;
        if (const size_t from_end = kept - 1 - i; from_end < fade) {
            // Half a raised cosine: 1 just before the fade, exactly 0 on the last frame.
            const double c = std::cos(std::numbers::pi / 2 * static_cast<double>(fade - from_end) / fade);
            gain = c * c;
        }
        out[i] = static_cast<int16_t>(std::lround(std::clamp(signal[i], -1.0, 1.0) * gain * 32767.0));
    }
    return out;
}

}  // namespace kit
