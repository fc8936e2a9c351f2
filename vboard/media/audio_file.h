// Audio files of the board's host side: what the codec played (written as
// WAV) and what it takes in (any file libsndfile reads), both as stereo
// 16-bit frames, through libsndfile.
#pragma once

#include "output_file.h"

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

// A 16-bit stereo PCM WAV file written as the frames come (a run's audio is
// never held whole) and given its name by finish(), whole or not at all
// (output_file.h). Data beyond what a RIFF header can count (4 GB) makes it an
// RF64 file (EBU Tech 3306, read by libsndfile, sox and ffmpeg): the room for
// the 64-bit sizes is kept by a JUNK chunk from the start and becomes the ds64
// chunk when finish() finds the data too long for a plain WAV.
class WavWriter {
public:
    // The largest RIFF size a plain WAV file can give (its 32-bit size field).
    static constexpr uint64_t kRiffLimit = 0xffffffff;

    // Throws assets::OutputError. `riff_limit` below kRiffLimit is for tests:
    // the RF64 form then begins at a small size.
    explicit WavWriter(const std::filesystem::path &path, uint64_t riff_limit = kRiffLimit);

    // Appends frames; throws assets::OutputError (the file is then gone).
    void write(std::span<const StereoFrame> frames);
    void write(const StereoFrame &frame) { write(std::span(&frame, 1)); }
    uint64_t frames() const { return frames_; }
    // Writes the header (with `rate` frames a second) and gives the file its name.
    void finish(uint32_t rate);

private:
    assets::OutputFile file_;
    uint64_t riff_limit_;
    uint64_t frames_ = 0;
};

// The whole file at once, through WavWriter.
void write_wav(const std::filesystem::path &path, std::span<const StereoFrame> frames, uint32_t rate);

// A sound file that cannot be read; what() is "FILE: what is wrong".
class AudioFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The most frames read from a file: 23 minutes at 48 kHz, 256 MB as frames.
inline constexpr uint64_t kMaxInputFrames = uint64_t{1} << 26;

// Reads a sound file in any format libsndfile reads, as 16-bit frames at its
// true level (integer samples as they are, scaled to 16 bits; floating-point
// samples with +-1.0 as +-32767, clipped beyond); a mono file comes in both
// channels, channels beyond the second are dropped. Throws AudioFileError for
// a file that cannot be read, one of more than kMaxInputFrames, and one with a
// NaN or infinite sample.
Audio read_wav(const std::filesystem::path &path);

}  // namespace vboard
