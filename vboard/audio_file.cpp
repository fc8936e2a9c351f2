/*
 * Moves stereo 16-bit frames between memory and sound files through libsndfile. Writing goes to a
 * temporary neighbour that is closed and then renamed over the target; reading decodes in chunks
 * and folds any channel count to two. Failures are thrown as exceptions that name the file.
 */
#include "audio_file.h"

#include <sndfile.h>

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

}  // namespace

// A zero rate is refused before anything is created. An empty span is accepted and gives a file
// without frames.
void write_wav(const std::filesystem::path &path, std::span<const StereoFrame> frames, uint32_t rate) {
    if (rate == 0) throw std::invalid_argument("cannot write " + path.string() + ": a frame rate of 0");
    std::filesystem::path temp = path;
    temp += ".tmp";
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    {
        // The inner block closes the file before the rename, so the data and final header are
        // written by then.
        SndfilePtr file(sf_open(temp.c_str(), SFM_WRITE, &info));
        if (!file) {
            throw std::runtime_error("cannot create " + temp.string() + ": " + sf_strerror(nullptr));
        }
        const auto count = static_cast<sf_count_t>(frames.size());
        const auto *samples = reinterpret_cast<const short *>(frames.data());
        static_assert(sizeof(StereoFrame) == 2 * sizeof(short));
        // Counts frames, not samples: 3 frames are 6 shorts. A short count means failure.
        if (sf_writef_short(file.get(), samples, count) != count) {
            // Copied before the close, because the reason is asked of the open handle.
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
    // Must be zeroed, as libsndfile expects a format of 0 when it is to detect the type itself.
    SF_INFO info{};
    SndfilePtr file(sf_open(path.c_str(), SFM_READ, &info));
    if (!file) {
        throw std::runtime_error("cannot read sound file " + path.string() + ": " + sf_strerror(nullptr));
    }
    if (info.channels < 1 || info.samplerate < 1) {
        throw std::runtime_error(path.string() + ": no channels or no sample rate in the file");
    }
    Audio audio;
    audio.rate = static_cast<uint32_t>(info.samplerate);
    const auto channels = static_cast<size_t>(info.channels);
    std::vector<short> chunk(static_cast<size_t>(kChunkFrames) * channels);
    for (;;) {
        const sf_count_t got = sf_readf_short(file.get(), chunk.data(), kChunkFrames);
        if (got <= 0) break;
        for (sf_count_t i = 0; i < got; ++i) {
            // Samples are interleaved: with 6 channels, frame 2 starts at sample 12, and samples
            // 12 and 13 are kept.
            const short *f = &chunk[static_cast<size_t>(i) * channels];
            audio.frames.push_back({f[0], channels > 1 ? f[1] : f[0]});
        }
    }
    // The loop ends alike at the end of the file and on a read error; this tells them apart, so a
    // partial sound is not returned.
    if (sf_error(file.get()) != SF_ERR_NO_ERROR) {
        throw std::runtime_error("cannot read sound file " + path.string() + ": " + sf_strerror(file.get()));
    }
    return audio;
}

}  // namespace vboard
