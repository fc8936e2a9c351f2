// Sounds from the user's own audio files: read with libsndfile (WAV, FLAC,
// AIFF, OGG, ...), mixed down to mono and resampled to the kit's frame rate.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kit {

// Band-limited resampling by libsamplerate's best sinc converter
// (SRC_SINC_BEST_QUALITY: 97 dB of signal to noise, the band up to 97 % of
// the lower rate's Nyquist frequency kept): what lies above that band, which
// would alias when going down in rate, is removed. Returns at most
// `max_frames` frames, time-aligned with the input.
std::vector<double> resample(std::span<const double> in, double in_rate, double out_rate, size_t max_frames);

// What the help says of it.
constexpr const char *kResamplerName = "libsamplerate's best sinc converter (97 dB SNR, 97 % bandwidth)";

struct ImportedSound {
    std::vector<double> signal;  // at kFrameRate, mono, full scale at +-1.0
    double seconds;              // how long the whole file lasts
};

// The highest sample rate and the most frames a kit sound's file may have
// (8 M frames: over 3 minutes at 44.1 kHz): what is read of it stays bounded.
constexpr int kMaxSoundRate = 384000;
constexpr int64_t kMaxSoundFrames = int64_t{1} << 23;

// The first `max_frames` frames of `file` at kFrameRate, mono (the mean of
// its channels). Throws assets::InputError naming the file when it cannot be
// read, holds no audio, or is faster or longer than the bounds above; a
// file that is not a regular file (a FIFO, a device) is refused unopened.
ImportedSound import_sound(const std::filesystem::path &file, size_t max_frames);

// The same for a file held in memory (a drumkit archive's); `name` names it
// in messages.
ImportedSound import_sound(std::string_view bytes, const std::string &name, size_t max_frames);

}  // namespace kit
