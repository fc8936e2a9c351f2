// The frames of a sound at another rate, made as they are asked for: the
// codec's input, a sound file of any rate, taken by the ADC at the line's
// rate (which the firmware may change while it plays). libsamplerate's sinc
// converter of medium quality (SRC_SINC_MEDIUM_QUALITY: 97 dB of signal to
// noise, the band up to 90 % of the lower rate's Nyquist frequency kept, what
// lies above it removed instead of folded back), fed a block at a time; a
// sound already at the asked rate is passed through as it is.
#pragma once

#include "media/audio_file.h"

#include <cstddef>
#include <memory>
#include <vector>

struct SRC_STATE_tag;

namespace vboard {

class AudioResampler {
public:
    // What the help says of it.
    static constexpr const char *kQuality = "libsamplerate's medium sinc converter (97 dB SNR, 90 % bandwidth)";

    explicit AudioResampler(Audio audio);
    ~AudioResampler();
    AudioResampler(AudioResampler &&) noexcept;
    AudioResampler &operator=(AudioResampler &&) noexcept;

    // The next frame at `rate` frames a second; silence once the sound is over.
    StereoFrame next(uint32_t rate);

private:
    void refill(uint32_t rate);

    struct Closer {
        void operator()(SRC_STATE_tag *state) const;
    };
    Audio audio_;
    std::unique_ptr<SRC_STATE_tag, Closer> state_;
    size_t read_ = 0;           // input frames taken by the converter (or passed through)
    bool input_ended_ = false;  // the converter has been told that no more input comes
    std::vector<float> in_, out_;
    size_t out_at_ = 0, out_frames_ = 0;
    bool converting_ = false;   // the converter holds the stream (else frames pass through)
    bool drained_ = false;
};

}  // namespace vboard
