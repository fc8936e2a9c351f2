// Audio files of the board's host side: what the codec played (written as
// WAV) and what it takes in (any file libsndfile reads), both as stereo
// 16-bit frames, through libsndfile.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <vector>

namespace vboard {

// One stereo frame: channel 0 (left, sent first on IIS) then channel 1.
using StereoFrame = std::array<int16_t, 2>;

struct Audio {
    std::vector<StereoFrame> frames;
    uint32_t rate = 0;  // frames per second
};

// Writes a 16-bit stereo PCM WAV file. It is written next to `path` under a
// temporary name and renamed into place: the file appears whole or not at all.
void write_wav(const std::filesystem::path &path, std::span<const StereoFrame> frames, uint32_t rate);

// A sound file that cannot be read; what() is "FILE: what is wrong".
class AudioFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads a sound file in any format libsndfile reads, as 16-bit frames at its
// true level (integer samples as they are, scaled to 16 bits; floating-point
// samples with +-1.0 as +-32767, clipped beyond); a mono file comes in both
// channels, channels beyond the second are dropped. Throws AudioFileError.
Audio read_wav(const std::filesystem::path &path);

}  // namespace vboard
