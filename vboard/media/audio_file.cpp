#include "media/audio_file.h"

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace vboard {

namespace {

struct SndfileCloser {
    void operator()(SNDFILE *f) const { sf_close(f); }
};
using SndfilePtr = std::unique_ptr<SNDFILE, SndfileCloser>;

constexpr sf_count_t kChunkFrames = 4096;

constexpr uint16_t kChannels = 2;
constexpr uint16_t kFrameBytes = 4;
constexpr uint32_t kDs64Bytes = 28;  // RF64's 64-bit RIFF and data sizes, frame count, table length
// RIFF or RF64 and WAVE, JUNK or ds64, fmt, the data chunk's id and size.
constexpr size_t kWavHeaderBytes = 12 + 8 + kDs64Bytes + 8 + 16 + 8;

// A WAV header, little-endian.
struct Header {
    std::vector<std::byte> bytes;
    void text(std::string_view id) {
        for (char c : id) bytes.push_back(static_cast<std::byte>(c));
    }
    void u16(uint16_t v) {
        for (int i = 0; i < 2; ++i) bytes.push_back(static_cast<std::byte>(v >> (8 * i)));
    }
    void u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::byte>(v >> (8 * i)));
    }
    void u64(uint64_t v) {
        for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::byte>(v >> (8 * i)));
    }
    void zeros(size_t n) { bytes.insert(bytes.end(), n, std::byte{0}); }
};

[[noreturn]] void too_long(const std::filesystem::path &path, uint64_t frames) {
    throw AudioFileError(path.string() + ": " + std::to_string(frames) + " frames, more than the codec input takes (" +
                         std::to_string(kMaxInputFrames) + ")");
}

int16_t float_sample(double v) {
    return static_cast<int16_t>(std::lround(std::clamp(v * INT16_MAX, double{INT16_MIN}, double{INT16_MAX})));
}

// Reads every frame through `read` (sf_readf_short or sf_readf_double): the
// first channel, and the second (or the first again for mono) converted by
// `to_sample`. A floating-point sample that is NaN or infinite is no level at
// all: the file is refused, naming the frame, rather than read as silence.
template <typename T, typename Read, typename Convert>
void read_frames(const std::filesystem::path &path, SNDFILE *file, size_t channels, Read read, Convert to_sample,
                 std::vector<StereoFrame> &frames) {
    std::vector<T> chunk(static_cast<size_t>(kChunkFrames) * channels);
    for (;;) {
        const sf_count_t got = read(file, chunk.data(), kChunkFrames);
        if (got <= 0) break;
        if (frames.size() + static_cast<size_t>(got) > kMaxInputFrames) too_long(path, frames.size() + static_cast<size_t>(got));
        for (sf_count_t i = 0; i < got; ++i) {
            const T *f = &chunk[static_cast<size_t>(i) * channels];
            if constexpr (std::is_floating_point_v<T>) {
                for (size_t c = 0; c < channels; ++c) {
                    if (std::isfinite(f[c])) continue;
                    throw AudioFileError(path.string() + ": frame " + std::to_string(frames.size()) + ", channel " +
                                         std::to_string(c) + (std::isnan(f[c]) ? ": NaN" : ": an infinite value") +
                                         ", not a sample");
                }
            }
            frames.push_back({to_sample(f[0]), to_sample(channels > 1 ? f[1] : f[0])});
        }
    }
}

}  // namespace

void write_wav(const std::filesystem::path &path, std::span<const StereoFrame> frames, uint32_t rate) {
    WavWriter wav(path);
    wav.write(frames);
    wav.finish(rate);
}

WavWriter::WavWriter(const std::filesystem::path &path, uint64_t riff_limit) : file_(path), riff_limit_(riff_limit) {
    file_.write(std::span<const std::byte>(std::array<std::byte, kWavHeaderBytes>{}));
}

void WavWriter::write(std::span<const StereoFrame> frames) {
    static_assert(sizeof(StereoFrame) == kFrameBytes);
    file_.write(std::as_bytes(frames));  // little-endian samples, as the host holds them
    frames_ += frames.size();
}

void WavWriter::finish(uint32_t rate) {
    if (rate == 0) throw assets::OutputError(file_.path().string() + ": cannot write a frame rate of 0");
    const uint64_t data = frames_ * kFrameBytes;
    const uint64_t riff = kWavHeaderBytes - 8 + data;
    const bool rf64 = riff > riff_limit_;
    Header h;
    h.text(rf64 ? "RF64" : "RIFF");
    h.u32(rf64 ? 0xffffffff : static_cast<uint32_t>(riff));
    h.text("WAVE");
    h.text(rf64 ? "ds64" : "JUNK");
    h.u32(kDs64Bytes);
    if (rf64) {
        h.u64(riff);
        h.u64(data);
        h.u64(frames_);
        h.u32(0);  // no table of other chunk sizes
    } else {
        h.zeros(kDs64Bytes);
    }
    h.text("fmt ");
    h.u32(16);
    h.u16(1);  // PCM
    h.u16(kChannels);
    h.u32(rate);
    h.u32(rate * kFrameBytes);  // bytes a second
    h.u16(kFrameBytes);         // block align
    h.u16(16);                  // bits a sample
    h.text("data");
    h.u32(rf64 ? 0xffffffff : static_cast<uint32_t>(data));
    file_.write_at(0, h.bytes);
    file_.commit();
}

Audio read_wav(const std::filesystem::path &path) {
    const auto fail = [&path](std::string what) {
        if (!what.empty() && what.back() == '.') what.pop_back();
        throw AudioFileError(path.string() + ": " + what);
    };
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) fail("no such file");
    SF_INFO info{};
    SndfilePtr file(sf_open(path.c_str(), SFM_READ, &info));
    if (!file) fail(sf_strerror(nullptr));
    if (info.channels < 1 || info.samplerate < 1) fail("no channels or no sample rate");
    if (info.frames > static_cast<sf_count_t>(kMaxInputFrames)) too_long(path, static_cast<uint64_t>(info.frames));
    Audio audio;
    audio.rate = static_cast<uint32_t>(info.samplerate);
    const auto channels = static_cast<size_t>(info.channels);
    const int encoding = info.format & SF_FORMAT_SUBMASK;
    if (encoding == SF_FORMAT_FLOAT || encoding == SF_FORMAT_DOUBLE) {
        // Floating-point samples at their own level, 1.0 full scale. (Read as
        // shorts, libsndfile would scale them to the file's own peak with
        // SFC_SET_SCALE_FLOAT_INT_READ, or not at all without it.)
        read_frames<double>(path, file.get(), channels, sf_readf_double, float_sample, audio.frames);
    } else {
        read_frames<short>(path, file.get(), channels, sf_readf_short, [](short v) { return static_cast<int16_t>(v); },
                           audio.frames);
    }
    if (sf_error(file.get()) != SF_ERR_NO_ERROR) fail(sf_strerror(file.get()));
    return audio;
}

}  // namespace vboard
