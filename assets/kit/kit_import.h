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

// Band-limited resampling with a Blackman-windowed sinc: below the lower of
// the two Nyquist rates the signal passes unchanged; above it (aliases when
// going down in rate) it is removed. Returns at most `max_frames` frames.
std::vector<double> resample(std::span<const double> in, double in_rate, double out_rate, size_t max_frames);

struct ImportedSound {
    std::vector<double> signal;  // at kFrameRate, mono, full scale at +-1.0
    double seconds;              // how long the whole file lasts
};

// The first `max_frames` frames of `file` at kFrameRate, mono (the mean of
// its channels). Throws assets::InputError naming the file when it cannot be
// read or holds no audio.
ImportedSound import_sound(const std::filesystem::path &file, size_t max_frames);

// The same for a file held in memory (a drumkit archive's); `name` names it
// in messages.
ImportedSound import_sound(std::string_view bytes, const std::string &name, size_t max_frames);

}  // namespace kit
