/*
 * Moves sound between the board, which makes and takes it in bursts of virtual time, and SDL
 * devices that run in real time. Both directions keep a small cushion: playback starts only once
 * enough is queued and pauses to refill when it runs dry, and captured sound is held back until
 * there is enough to hand out evenly. Both also drop sound when too much piles up, so that the
 * delay stays short. A missing output device only changes the status text, while a missing capture
 * device is an error.
 */
#include "apps/play_audio.h"

#include <array>
#include <stdexcept>

namespace play {

namespace {

// Frames go to and from SDL as raw bytes, so StereoFrame must have the layout that stereo16() asks
// for.
constexpr uint32_t kBytesPerFrame = sizeof(vboard::StereoFrame);
constexpr double kStartSeconds = 0.06;   // queued before playback starts
constexpr double kMaxQueueSeconds = 0.25;
constexpr double kCushionSeconds = 0.04;  // heard before the codec gets any
constexpr double kMaxHeardSeconds = 0.2;

SDL_AudioSpec stereo16(uint32_t rate) {
    SDL_AudioSpec format{};
    format.freq = static_cast<int>(rate);
    format.format = AUDIO_S16SYS;
    format.channels = 2;
    format.samples = 1024;
    return format;
}

size_t frames_in(double seconds, uint32_t rate) { return static_cast<size_t>(seconds * rate); }

}  // namespace

Speaker::Speaker() {
    subsystem_ = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    if (!subsystem_) status_ = std::string("no sound: ") + SDL_GetError();
}

Speaker::~Speaker() {
    if (device_ != 0) SDL_CloseAudioDevice(device_);
    if (subsystem_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

// A new SDL device starts paused, which is why started_ goes back to false. rate_ is set even if
// opening fails, so play() does not try again until the rate changes.
void Speaker::open(uint32_t rate) {
    if (device_ != 0) SDL_CloseAudioDevice(device_);
    started_ = false;
    rate_ = rate;
    const SDL_AudioSpec want = stereo16(rate);
    SDL_AudioSpec have{};
    // No allowed changes: SDL converts to whatever the device takes.
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    status_ = device_ != 0 ? "sound " + std::to_string(rate) + " Hz" : std::string("no sound: ") + SDL_GetError();
}

void Speaker::play(std::span<const vboard::StereoFrame> frames, uint32_t rate) {
    if (!subsystem_ || frames.empty() || rate == 0) return;
    if (rate != rate_) open(rate);
    if (device_ == 0) return;
    const uint32_t queued = SDL_GetQueuedAudioSize(device_) / kBytesPerFrame;
    // Too much is waiting, so all of it is dropped to cut the delay. The queue then holds only the
    // new frames, which the test below takes as run dry, and the cushion is built again.
    if (queued > frames_in(kMaxQueueSeconds, rate)) SDL_ClearQueuedAudio(device_);
    SDL_QueueAudio(device_, frames.data(), static_cast<uint32_t>(frames.size_bytes()));
    const uint32_t now_queued = SDL_GetQueuedAudioSize(device_) / kBytesPerFrame;
    // If nothing but the frames just added is queued, the device had already used up the rest.
    if (started_ && now_queued == frames.size()) {
        // Ran dry: build the cushion again before going on.
        SDL_PauseAudioDevice(device_, 1);
        started_ = false;
    }
    if (!started_ && now_queued >= frames_in(kStartSeconds, rate)) {
        SDL_PauseAudioDevice(device_, 0);
        started_ = true;
    }
}

Microphone::Microphone() {
    subsystem_ = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    if (!subsystem_) throw std::runtime_error(std::string("no audio for --input capture: ") + SDL_GetError());
    const SDL_AudioSpec want = stereo16(kRate);
    SDL_AudioSpec have{};
    device_ = SDL_OpenAudioDevice(nullptr, 1, &want, &have, 0);
    if (device_ == 0) {
        // The text is copied first, since the clean-up could change SDL's error. The clean-up is
        // done here because a destructor does not run when its constructor throws.
        const std::string why = SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        throw std::runtime_error("--input capture: cannot open the default capture device (" + why +
                                 "); use a WAV file, tone:<hz> or silence instead");
    }
    SDL_PauseAudioDevice(device_, 0);
}

Microphone::~Microphone() {
    SDL_CloseAudioDevice(device_);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

vboard::Audio Microphone::take(vboard::Picos duration) {
    std::array<vboard::StereoFrame, 1024> chunk;
    for (;;) {
        const uint32_t got = SDL_DequeueAudio(device_, chunk.data(), sizeof chunk) / kBytesPerFrame;
        heard_.insert(heard_.end(), chunk.begin(), chunk.begin() + got);
        // A chunk that is not full means that SDL's queue is empty for now.
        if (got < chunk.size()) break;
    }
    const size_t most = frames_in(kMaxHeardSeconds, kRate), cushion = frames_in(kCushionSeconds, kRate);
    // Past 0.2 s only the newest 0.04 s are kept, so the codec does not hear old sound.
    if (heard_.size() > most) heard_.erase(heard_.begin(), heard_.end() - static_cast<std::ptrdiff_t>(cushion));
    if (!primed_ && heard_.size() >= cushion) primed_ = true;

    vboard::Audio out;
    out.rate = kRate;
    // While the cushion builds up the result has a rate but no frames, and owed_ does not grow.
    if (!primed_) return out;
    // Carries the fraction of a frame over to the next call: at a rate of 22,050 Hz, 10 ms are
    // 220.5 frames, so calls give 220 and 221 in turn.
    owed_ += static_cast<double>(duration) * kRate / vboard::kPicosPerSecond;
    auto n = static_cast<size_t>(owed_);
    owed_ -= static_cast<double>(n);
    // Hands out what is left and waits for a new cushion, rather than giving a few frames at each
    // call.
    if (n >= heard_.size()) {
        n = heard_.size();
        primed_ = false;
    }
    out.frames.assign(heard_.begin(), heard_.begin() + static_cast<std::ptrdiff_t>(n));
    heard_.erase(heard_.begin(), heard_.begin() + static_cast<std::ptrdiff_t>(n));
    return out;
}

}  // namespace play
