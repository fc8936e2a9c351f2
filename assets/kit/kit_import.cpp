/*
 * Turns an audio file, on disk or in memory, into a mono signal at kFrameRate. Both import_sound
 * overloads open a libsndfile handle and pass it to import_open, which owns it from then on,
 * checks the header's values, averages the channels piece by piece and hands the mix to resample.
 * For a file in memory, callbacks over a MemoryFile take the place of disk access.
 */
#include "kit_import.h"

#include "input_error.h"
#include "input_file.h"
#include "kit_layout.h"

#include <samplerate.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

namespace kit {

namespace {

// Input read past the frames the output needs, so that the converter's
// filter sees the signal that follows them.
constexpr double kReachFrames = 4096;

// Lets a unique_ptr close the handle on every return and throw.
struct SndfileCloser {
    void operator()(SNDFILE *f) const { sf_close(f); }
};

}  // namespace

std::vector<double> resample(std::span<const double> in, double in_rate, double out_rate, size_t max_frames) {
    const double ratio = out_rate / in_rate;
    // Rounded up so that a partial last frame is kept: 100 frames from 44100 to 15625 make 35.4,
    // hence 36.
    const auto frames = std::min(max_frames, static_cast<size_t>(std::ceil(static_cast<double>(in.size()) * ratio)));
    // Equal rates need only a copy, cut to max_frames; empty input or a zero limit returns here
    // without reaching the converter.
    if (in_rate == out_rate || frames == 0) {
        return {in.begin(), in.begin() + static_cast<std::ptrdiff_t>(std::min(frames, in.size()))};
    }
    // libsamplerate works on float. The output has one spare frame, which is dropped again below.
    std::vector<float> from(in.begin(), in.end()), to(frames + 1);
    SRC_DATA data{};
    data.data_in = from.data();
    data.input_frames = static_cast<long>(from.size());
    data.data_out = to.data();
    data.output_frames = static_cast<long>(to.size());
    data.src_ratio = ratio;
    if (const int error = src_simple(&data, SRC_SINC_BEST_QUALITY, 1); error != 0) {
        throw std::runtime_error(std::string("resampling: ") + src_strerror(error));
    }
    std::vector<double> out(to.begin(), to.begin() + std::min(static_cast<long>(frames), data.output_frames_gen));
    out.resize(frames, 0.0);  // the converter may give a frame or two fewer at the end
    return out;
}

namespace {

// Reads an open sound file: `name` names it in messages.
ImportedSound import_open(SNDFILE *opened, const SF_INFO &info, const std::string &name, size_t max_frames) {
    // Takes ownership before the checks, so that each throw below still closes the file.
    std::unique_ptr<SNDFILE, SndfileCloser> sf(opened);
    if (!sf) {
        throw assets::InputError(name + ": cannot read it as sound: " + sf_strerror(nullptr));
    }
    if (info.frames <= 0 || info.channels <= 0 || info.samplerate <= 0) {
        throw assets::InputError(name + ": holds no audio");
    }
    if (info.samplerate > kMaxSoundRate) {
        throw assets::InputError(name + ": " + std::to_string(info.samplerate) + " frames a second, more than " +
                                 std::to_string(kMaxSoundRate) + ", the most a kit sound may have");
    }
    if (info.frames > kMaxSoundFrames) {
        throw assets::InputError(name + ": " + std::to_string(info.frames) + " frames, more than " +
                                 std::to_string(kMaxSoundFrames) + ", the most a kit sound may have");
    }
    // Only as much input as the output needs, with the kernel's reach beyond it.
    const double in_rate = info.samplerate;
    // Going down in rate, the filter spans more input frames, so the reach grows with the ratio.
    // For 14820 output frames from 44100 Hz the ratio is 2.8224: 41827.97 + 11560.55 rounds up to
    // 53389, plus one is 53390 input frames.
    const double reach = kReachFrames * std::max(1.0, in_rate / kFrameRate);
    const auto wanted = static_cast<sf_count_t>(std::ceil(static_cast<double>(max_frames) * in_rate / kFrameRate + reach)) + 1;
    const sf_count_t frames = std::min(info.frames, wanted);

    // In pieces, so that many channels take no more memory than the mono mix.
    constexpr sf_count_t kPiece = 4096;
    const auto channels = static_cast<size_t>(info.channels);
    std::vector<float> interleaved(static_cast<size_t>(kPiece) * channels);
    std::vector<double> mono(static_cast<size_t>(frames));
    for (sf_count_t at = 0; at < frames; at += kPiece) {
        const sf_count_t want = std::min(kPiece, frames - at);
        // `want` never passes the frame count in the header, so a short read means a damaged or
        // truncated file; it is refused rather than filled with silence.
        if (sf_readf_float(sf.get(), interleaved.data(), want) != want) {
            throw assets::InputError(name + ": read error: " + sf_strerror(sf.get()));
        }
        for (size_t k = 0; k < static_cast<size_t>(want); ++k) {
            double sum = 0;
            for (size_t c = 0; c < channels; ++c) sum += interleaved[k * channels + c];
            const size_t i = static_cast<size_t>(at) + k;
            // One test covers all channels: a NaN or infinity in one of them makes the sum
            // non-finite, while finite floats cannot overflow a double here.
            if (!std::isfinite(sum)) {
                throw assets::InputError(name + ": frame " + std::to_string(i) + " holds NaN or an infinite value, not a sample");
            }
            mono[i] = sum / info.channels;
        }
    }
    // The duration comes from the whole file's frame count, not from the frames read, so it can
    // exceed the signal's length.
    return {resample(mono, in_rate, kFrameRate, max_frames), static_cast<double>(info.frames) / in_rate};
}

// libsndfile's reads from a file held in memory.
struct MemoryFile {
    // A view only: the caller's bytes must stay valid until the handle is closed.
    std::string_view bytes;
    sf_count_t at = 0;
};

sf_count_t memory_length(void *user) { return static_cast<sf_count_t>(static_cast<MemoryFile *>(user)->bytes.size()); }

sf_count_t memory_seek(sf_count_t offset, int whence, void *user) {
    auto &f = *static_cast<MemoryFile *>(user);
    const sf_count_t size = memory_length(user);
    const sf_count_t base = whence == SEEK_CUR ? f.at : whence == SEEK_END ? size : 0;
    // Keeps the position within 0..size, which memory_read relies on when it subtracts it. In a
    // 100-byte file, seeking 10 past the end lands on 100.
    f.at = std::clamp<sf_count_t>(base + offset, 0, size);
    return f.at;
}

sf_count_t memory_read(void *to, sf_count_t count, void *user) {
    auto &f = *static_cast<MemoryFile *>(user);
    // Near the end this gives fewer bytes than asked for, and 0 at the end itself.
    const sf_count_t n = std::clamp<sf_count_t>(count, 0, memory_length(user) - f.at);
    std::copy_n(f.bytes.data() + f.at, n, static_cast<char *>(to));
    f.at += n;
    return n;
}

// Fills the write slot of SF_VIRTUAL_IO; the file is opened with SFM_READ.
sf_count_t memory_write(const void *, sf_count_t, void *) { return 0; }

sf_count_t memory_tell(void *user) { return static_cast<MemoryFile *>(user)->at; }

}  // namespace

ImportedSound import_sound(const std::filesystem::path &file, size_t max_frames) {
    assets::require_regular_file(file);  // a FIFO would block the open for ever
    SF_INFO info{};
    // A failed open gives null, which import_open reports under the file's name.
    SNDFILE *sf = sf_open(file.c_str(), SFM_READ, &info);
    return import_open(sf, info, file.string(), max_frames);
}

ImportedSound import_sound(std::string_view bytes, const std::string &name, size_t max_frames) {
    SF_VIRTUAL_IO io{memory_length, memory_seek, memory_read, memory_write, memory_tell};
    // libsndfile keeps this address for its callbacks, so the object must outlive the handle;
    // import_open closes that before it returns.
    MemoryFile file{bytes};
    SF_INFO info{};
    SNDFILE *sf = sf_open_virtual(&io, SFM_READ, &info, &file);
    return import_open(sf, info, name, max_frames);
}

}  // namespace kit
