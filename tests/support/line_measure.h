// Measures taken on what the IIS line sent, frame by frame with the instant
// each frame went out: the pitch of a tone and where sounds begin. For the
// system tests and the benchmarks, on either CPU.
#pragma once

#include "machine/clock.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

struct SentFrame {
    vboard::Picos at;
    int16_t left;
};

// The frequency of a tone in Hz: whole periods between its first and its
// last rising zero crossing, each placed between its two frames by linear
// interpolation of the samples and of the instants; nullopt with fewer than
// two crossings.
inline std::optional<double> tone_frequency(std::span<const SentFrame> frames) {
    std::optional<double> first, last;
    int periods = -1;
    for (size_t i = 1; i < frames.size(); ++i) {
        const int a = frames[i - 1].left, b = frames[i].left;
        if (!(a < 0 && b >= 0)) continue;
        const double f = static_cast<double>(-a) / static_cast<double>(b - a);
        const double at = static_cast<double>(frames[i - 1].at) + f * static_cast<double>(frames[i].at - frames[i - 1].at);
        if (!first) first = at;
        last = at;
        ++periods;
    }
    if (periods < 1) return std::nullopt;
    return periods * static_cast<double>(vboard::kPicosPerSecond) / (*last - *first);
}

// The instants at which a sound begins: a frame that is not 0 after at least
// `quiet` frames that are.
inline std::vector<vboard::Picos> onsets(std::span<const SentFrame> frames, size_t quiet) {
    std::vector<vboard::Picos> out;
    size_t zeros = 0;
    for (const SentFrame &f : frames) {
        if (f.left == 0) {
            ++zeros;
            continue;
        }
        if (zeros >= quiet) out.push_back(f.at);
        zeros = 0;
    }
    return out;
}
