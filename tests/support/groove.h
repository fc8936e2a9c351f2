// The default groove (pattern tracks 0, 1, 2, 9 and 12 of the initial table)
// and the mix the mixer should make of it, computed here from the kit image,
// the patterns and the timing rules alone.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace groove {

constexpr uint32_t kSoundBase = 0x0c400000;
constexpr long kTicksPerStep = 1953;  // 125 ms at the line's 15625 ticks a second, to the nearest tick

struct Track {
    int number;
    uint32_t addr, frames;
    const char *pattern;
};

constexpr std::array<Track, 5> kTracks = {{
    {0, 0x0c400000, 14820, "00000000000000001001000000000000"},
    {1, 0x0c420000, 15327, "00000000100100000000000010010000"},
    {2, 0x0c440000, 15668, "10010000000000000000000000000000"},
    {9, 0x0c4e0000, 1230, "00100010001000100010001000100010"},
    {12, 0x0c520000, 4562, "10001000100010001000100010001000"},
}};

// The built kit image (empty when it cannot be read).
inline std::vector<uint8_t> read_kit(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

// The mix of ticks 1..ticks (element n - 1 is tick n) with track kTracks[i]
// switched on before tick armed[i]. A step start every kTicksPerStep ticks
// moves to step 30, 29, ..., 0, 31, ... and restarts the sound of each armed
// track whose step is set; the sum of the sounding samples is divided by 4,
// rounding down, and saturates to 16 bits.
inline std::vector<int16_t> expected_mix(const std::vector<uint8_t> &kit, size_t ticks,
                                         const std::array<long, kTracks.size()> &armed) {
    std::array<long, kTracks.size()> start;
    start.fill(-1);
    std::vector<int16_t> out;
    for (long n = 1; n <= static_cast<long>(ticks); ++n) {
        if (n % kTicksPerStep == 0) {
            const long step = ((31 - n / kTicksPerStep) % 32 + 32) % 32;
            for (size_t t = 0; t < kTracks.size(); ++t) {
                if (n >= armed[t] && kTracks[t].pattern[step] == '1') start[t] = n;
            }
        }
        long sum = 0;
        for (size_t t = 0; t < kTracks.size(); ++t) {
            if (start[t] < 0) continue;
            const long i = n - start[t];
            if (i >= static_cast<long>(kTracks[t].frames)) continue;
            int16_t s;
            std::memcpy(&s, &kit[kTracks[t].addr - kSoundBase + 4 * static_cast<size_t>(i)], 2);
            sum += s;
        }
        const long v = sum >= 0 ? sum / 4 : -((-sum + 3) / 4);
        out.push_back(static_cast<int16_t>(std::clamp(v, -32768L, 32767L)));
    }
    return out;
}

}  // namespace groove
