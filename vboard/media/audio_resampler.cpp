/*
 * Hands out stored audio one stereo frame at a time at whatever rate the caller asks for. At the
 * audio's own rate frames are passed on unchanged; at another, refill() sends blocks through
 * libsamplerate and next() plays them from out_. Both ways advance the same read_, and silence
 * follows the end.
 */
#include "media/audio_resampler.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace vboard {

namespace {

constexpr size_t kBlock = 1024;  // frames converted at a time

// The upper limit is one step below 1.0, which would scale to 32768 and not fit in 16 bits.
int16_t to_sample(float v) { return static_cast<int16_t>(std::lround(std::clamp(v, -1.0f, 32767.0f / 32768.0f) * 32768.0f)); }

}  // namespace

void AudioResampler::Closer::operator()(SRC_STATE_tag *state) const { src_delete(state); }

AudioResampler::AudioResampler(Audio audio) : audio_(std::move(audio)), in_(2 * kBlock), out_(2 * kBlock) {
    int error = 0;
    state_.reset(src_new(SRC_SINC_MEDIUM_QUALITY, 2, &error));
    if (!state_) throw std::runtime_error(std::string("cannot start the resampler: ") + src_strerror(error));
}

AudioResampler::~AudioResampler() = default;
AudioResampler::AudioResampler(AudioResampler &&) noexcept = default;
AudioResampler &AudioResampler::operator=(AudioResampler &&) noexcept = default;

StereoFrame AudioResampler::next(uint32_t rate) {
    if (audio_.rate == 0 || rate == 0) return {0, 0};
    // Converted frames still waiting are played first. Once the input has ended, even the audio's
    // own rate stays with the converter, so the tail in its filter comes out.
    if (rate == audio_.rate && out_at_ == out_frames_ && !input_ended_) {
        // At its own rate: the frames as they are, from where the converter's input ended.
        converting_ = false;
        if (read_ >= audio_.frames.size()) return {0, 0};
        return audio_.frames[read_++];
    }
    if (!converting_) {
        src_reset(state_.get());  // nothing of an earlier stretch of conversion in its filter
        converting_ = true;
    }
    if (out_at_ == out_frames_) refill(rate);
    // Empty output is not necessarily the end: until drained_ is set, the next call tries another
    // block.
    if (out_at_ == out_frames_) return {0, 0};
    const StereoFrame f{to_sample(out_[2 * out_at_]), to_sample(out_[2 * out_at_ + 1])};
    ++out_at_;
    return f;
}

void AudioResampler::refill(uint32_t rate) {
    out_at_ = out_frames_ = 0;
    if (drained_) return;
    // The inner min keeps the unsigned subtraction from wrapping.
    const size_t n = std::min(kBlock, audio_.frames.size() - std::min(read_, audio_.frames.size()));
    for (size_t i = 0; i < n; ++i) {
        in_[2 * i] = static_cast<float>(audio_.frames[read_ + i][0]) / 32768.0f;
        in_[2 * i + 1] = static_cast<float>(audio_.frames[read_ + i][1]) / 32768.0f;
    }
    SRC_DATA data{};
    data.data_in = in_.data();
    data.input_frames = static_cast<long>(n);
    data.data_out = out_.data();
    data.output_frames = static_cast<long>(kBlock);
    data.end_of_input = read_ + n >= audio_.frames.size() ? 1 : 0;
    data.src_ratio = static_cast<double>(rate) / audio_.rate;
    if (const int error = src_process(state_.get(), &data); error != 0) {
        throw std::runtime_error(std::string("resampling the codec's input: ") + src_strerror(error));
    }
    // Advances by what was consumed, not by n: doubling the rate fills the 1024 output frames from
    // about 512 input frames, and the rest is offered again.
    read_ += static_cast<size_t>(data.input_frames_used);
    input_ended_ = data.end_of_input != 0;
    out_frames_ = static_cast<size_t>(data.output_frames_gen);
    if (input_ended_ && out_frames_ == 0) drained_ = true;
}

}  // namespace vboard
