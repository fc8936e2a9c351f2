/*
 * Moves stereo 16-bit frames between memory and sound files. Writing goes to a temporary file that
 * replaces the target only after it is closed. Reading picks a sample type from the file's
 * encoding, then read_frames() pulls chunks through libsndfile and reduces each frame to two
 * channels; errors during reading are looked up once the loop has ended.
 */
#include "audio_file.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

namespace vboard {

namespace {

struct SndfileCloser {
    void operator()(SNDFILE *f) const { sf_close(f); }
};
using SndfilePtr = std::unique_ptr<SNDFILE, SndfileCloser>;

constexpr sf_count_t kChunkFrames = 4096;

// Scales, clamps, then rounds: 0.5 gives 16383.5 and so 16384, -1.0 gives -32767, and -1.5 is held
// at -32768. NaN is taken out first because the clamp would let it through and lround() has no
// defined result for it.
int16_t float_sample(double v) {
    if (std::isnan(v)) return 0;
    return static_cast<int16_t>(std::lround(std::clamp(v * INT16_MAX, double{INT16_MIN}, double{INT16_MAX})));
}

// Reads every frame through `read` (sf_readf_short or sf_readf_double): the
// first channel, and the second (or the first again for mono) converted by
// `to_sample`.
template <typename T, typename Read, typename Convert>
void read_frames(SNDFILE *file, size_t channels, Read read, Convert to_sample, std::vector<StereoFrame> &frames) {
    std::vector<T> chunk(static_cast<size_t>(kChunkFrames) * channels);
    for (;;) {
        const sf_count_t got = read(file, chunk.data(), kChunkFrames);
        // Zero means the end, but a failed read may stop here too; read_wav() asks the handle
        // which it was.
        if (got <= 0) break;
        for (sf_count_t i = 0; i < got; ++i) {
            // Samples are interleaved, so a frame starts at i times the channel count: with 6
            // channels, frame 2 starts at 12, samples 12 and 13 are used and 14 to 17 are skipped.
            const T *f = &chunk[static_cast<size_t>(i) * channels];
            frames.push_back({to_sample(f[0]), to_sample(channels > 1 ? f[1] : f[0])});
        }
    }
}

}  // namespace

void write_wav(const std::filesystem::path &path, std::span<const StereoFrame> frames, uint32_t rate) {
    if (rate == 0) throw std::invalid_argument("cannot write " + path.string() + ": a frame rate of 0");
    std::filesystem::path temp = path;
    // Appends to the whole name (a.wav becomes a.wav.tmp), which keeps both names in one directory
    // so the rename need not cross file systems.
    temp += ".tmp";
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    {
        // The block closes the file before the rename, as libsndfile completes the WAV header on
        // closing.
        SndfilePtr file(sf_open(temp.c_str(), SFM_WRITE, &info));
        if (!file) {
            throw std::runtime_error("cannot create " + temp.string() + ": " + sf_strerror(nullptr));
        }
        const auto count = static_cast<sf_count_t>(frames.size());
        const auto *samples = reinterpret_cast<const short *>(frames.data());
        static_assert(sizeof(StereoFrame) == 2 * sizeof(short));
        if (sf_writef_short(file.get(), samples, count) != count) {
            // The reason is copied while the handle is open, and the handle is closed before the
            // partial file is removed.
            const std::string why = sf_strerror(file.get());
            file.reset();
            std::error_code ignored;
            std::filesystem::remove(temp, ignored);
            throw std::runtime_error("cannot write " + temp.string() + ": " + why);
        }
    }
    std::error_code ec;
    std::filesystem::rename(temp, path, ec);
    if (ec) {
        std::filesystem::remove(temp, ec);
        throw std::runtime_error("cannot rename " + temp.string() + " to " + path.string() + ": " + ec.message());
    }
}

Audio read_wav(const std::filesystem::path &path) {
    // Throws on every call, so code after a failed check can rely on what was checked.
    const auto fail = [&path](std::string what) {
        if (!what.empty() && what.back() == '.') what.pop_back();
        throw AudioFileError(path.string() + ": " + what);
    };
    std::error_code ec;
    // Gives a missing path or a directory its own message; with `ec`, a failing lookup counts as
    // no file instead of throwing a filesystem error.
    if (!std::filesystem::is_regular_file(path, ec)) fail("no such file");
    SF_INFO info{};
    SndfilePtr file(sf_open(path.c_str(), SFM_READ, &info));
    if (!file) fail(sf_strerror(nullptr));
    if (info.channels < 1 || info.samplerate < 1) fail("no channels or no sample rate");
    Audio audio;
    audio.rate = static_cast<uint32_t>(info.samplerate);
    const auto channels = static_cast<size_t>(info.channels);
    // Masks off the container type, leaving only how the samples are encoded.
    const int encoding = info.format & SF_FORMAT_SUBMASK;
    if (encoding == SF_FORMAT_FLOAT || encoding == SF_FORMAT_DOUBLE) {
        // Floating-point samples at their own level, 1.0 full scale. (Read as
        // shorts, libsndfile would scale them to the file's own peak with
        // SFC_SET_SCALE_FLOAT_INT_READ, or not at all without it.)
        read_frames<double>(file.get(), channels, sf_readf_double, float_sample, audio.frames);
    } else {
        read_frames<short>(file.get(), channels, sf_readf_short, [](short v) { return static_cast<int16_t>(v); },
                           audio.frames);
    }
    // Without this check, a read error halfway would pass for a shorter sound.
    if (sf_error(file.get()) != SF_ERR_NO_ERROR) fail(sf_strerror(file.get()));
    return audio;
}

}  // namespace vboard
