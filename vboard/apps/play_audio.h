// kuvo-play's sound (SDL2 audio queues): the codec's output to the default
// output device, and the default capture device as the codec's input.
#pragma once

#include "media/audio_file.h"
#include "machine/clock.h"

#include <SDL.h>

#include <cstdint>
#include <deque>
#include <span>
#include <string>

namespace play {

// The board's audio to the speakers. Without an output device the board runs
// silently; status() says why.
class Speaker {
public:
    Speaker();
    ~Speaker();
    Speaker(const Speaker &) = delete;
    Speaker &operator=(const Speaker &) = delete;

    // Queues frames that the codec played at `rate` frames a second; the
    // device is (re)opened at that rate. Playback starts once a short cushion
    // is queued; a queue grown long (the host stalled) is dropped.
    void play(std::span<const vboard::StereoFrame> frames, uint32_t rate);
    const std::string &status() const { return status_; }

    // Stops at once, dropping what is queued, and lets the device go.
    void close();

private:
    void open(uint32_t rate);

    bool subsystem_ = false;
    SDL_AudioDeviceID device_ = 0;
    uint32_t rate_ = 0;
    bool started_ = false;
    std::string status_ = "no sound yet";
};

// The default capture device, handed to the codec in slices of virtual time.
class Microphone {
public:
    static constexpr uint32_t kRate = 48000;

    // Throws std::runtime_error when there is no capture device to open.
    Microphone();
    ~Microphone();
    Microphone(const Microphone &) = delete;
    Microphone &operator=(const Microphone &) = delete;

    // The next `duration` of what was heard, at kRate. Empty until a short
    // cushion has come in (and again after running dry); what piles up
    // beyond a fraction of a second (the host stalled) is dropped.
    vboard::Audio take(vboard::Picos duration);

private:
    bool subsystem_ = false;
    SDL_AudioDeviceID device_ = 0;
    std::deque<vboard::StereoFrame> heard_;
    bool primed_ = false;
    double owed_ = 0;  // fraction of a frame carried to the next slice
};

}  // namespace play
