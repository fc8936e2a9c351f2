/*
 * Plays stereo frames through an SDL output queue and collects captured ones from an SDL input
 * queue, with the caller's own calls moving the data. Speaker opens its device when frames arrive
 * at a new rate and holds it paused until enough is queued. Microphone opens in its constructor or
 * throws; take() then moves what SDL has captured into heard_ and cuts slices from the front. Each
 * class holds its own reference on SDL's audio subsystem and gives it back in its destructor.
 */
#include "apps/play_audio.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <stdexcept>

namespace play {

namespace {

// The sound libraries under SDL (ALSA above all) print their complaints to
// stderr when there is no device; what went wrong reaches the user as SDL's
// error in the window's status line instead. Holds stderr off while it lives.
class QuietStderr {
public:
    QuietStderr() {
        // Descriptor 2 belongs to the whole process, so other threads' messages vanish too.
        // Flushing first lets text already buffered reach the real stderr.
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ >= 0 && null >= 0) ::dup2(null, STDERR_FILENO);
        if (null >= 0) ::close(null);
    }
    ~QuietStderr() {
        // Whatever is still buffered must go to /dev/null before the real stderr returns, or it
        // would surface later.
        std::fflush(stderr);
        if (saved_ < 0) return;
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
    QuietStderr(const QuietStderr &) = delete;
    QuietStderr &operator=(const QuietStderr &) = delete;

private:
    int saved_ = -1;
};

constexpr uint32_t kBytesPerFrame = sizeof(vboard::StereoFrame);
constexpr double kStartSeconds = 0.06;   // queued before playback starts
constexpr double kMaxQueueSeconds = 0.25;
constexpr double kCushionSeconds = 0.04;  // heard before the codec gets any
constexpr double kMaxHeardSeconds = 0.2;

// The callback stays null, which puts SDL in queue mode; SDL_QueueAudio and SDL_DequeueAudio
// depend on that.
SDL_AudioSpec stereo16(uint32_t rate) {
    SDL_AudioSpec format{};
    format.freq = static_cast<int>(rate);
    format.format = AUDIO_S16SYS;
    format.channels = 2;
    format.samples = 512;  // ~33 ms at the line rate: short to start and to stop
    return format;
}

size_t frames_in(double seconds, uint32_t rate) { return static_cast<size_t>(seconds * rate); }

}  // namespace

Speaker::Speaker() {
    const QuietStderr quiet;
    subsystem_ = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    if (!subsystem_) status_ = std::string("no sound: ") + SDL_GetError();
}

Speaker::~Speaker() {
    const QuietStderr quiet;
    close();
    if (subsystem_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void Speaker::close() {
    if (device_ == 0) return;
    // What is still queued is dropped, not played out: the window is closing.
    SDL_PauseAudioDevice(device_, 1);
    SDL_ClearQueuedAudio(device_);
    SDL_CloseAudioDevice(device_);
    device_ = 0;
}

void Speaker::open(uint32_t rate) {
    const QuietStderr quiet;
    close();
    started_ = false;
    // Recorded even if opening fails, so play() does not retry the same rate on every call.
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
    // Dropping comes before queueing, so the new frames survive. At 48000 Hz the limit is 12000
    // frames.
    if (queued > frames_in(kMaxQueueSeconds, rate)) SDL_ClearQueuedAudio(device_);
    SDL_QueueAudio(device_, frames.data(), static_cast<uint32_t>(frames.size_bytes()));
    const uint32_t now_queued = SDL_GetQueuedAudioSize(device_) / kBytesPerFrame;
    // Equality means nothing older is left, whether it was played or just dropped above.
    if (started_ && now_queued == frames.size()) {
        // Ran dry: build the cushion again before going on.
        SDL_PauseAudioDevice(device_, 1);
        started_ = false;
    }
    // At 48000 Hz this takes 2880 frames; one large batch can restart playback within the same
    // call.
    if (!started_ && now_queued >= frames_in(kStartSeconds, rate)) {
        SDL_PauseAudioDevice(device_, 0);
        started_ = true;
    }
}

Microphone::Microphone() {
    const QuietStderr quiet;
    subsystem_ = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    if (!subsystem_) throw std::runtime_error(std::string("no audio for --input capture: ") + SDL_GetError());
    const SDL_AudioSpec want = stereo16(kRate);
    SDL_AudioSpec have{};
    device_ = SDL_OpenAudioDevice(nullptr, 1, &want, &have, 0);
    if (device_ == 0) {
        // A throwing constructor gets no destructor call, so the subsystem is released by hand.
        // The error text is copied first because quitting may change it.
        const std::string why = SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        throw std::runtime_error("--input capture: cannot open the default capture device (" + why +
                                 "); use a WAV file, tone:<hz> or silence instead");
    }
    SDL_PauseAudioDevice(device_, 0);
}

Microphone::~Microphone() {
    const QuietStderr quiet;
    SDL_CloseAudioDevice(device_);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

vboard::Audio Microphone::take(vboard::Picos duration) {
    std::array<vboard::StereoFrame, 1024> chunk;
    for (;;) {
        const uint32_t got = SDL_DequeueAudio(device_, chunk.data(), sizeof chunk) / kBytesPerFrame;
        heard_.insert(heard_.end(), chunk.begin(), chunk.begin() + got);
        // A short read means SDL's queue is empty.
        if (got < chunk.size()) break;
    }
    const size_t most = frames_in(kMaxHeardSeconds, kRate), cushion = frames_in(kCushionSeconds, kRate);
    // More than 9600 waiting frames are cut to the newest 1920, which brings the delay back to 40
    // ms.
    if (heard_.size() > most) heard_.erase(heard_.begin(), heard_.end() - static_cast<std::ptrdiff_t>(cushion));
    if (!primed_ && heard_.size() >= cushion) primed_ = true;

    vboard::Audio out;
    out.rate = kRate;
    if (!primed_) return out;
    // Slices rarely hold whole frames. 0.3 ms is 14.4 frames, so three such slices yield 14, 14
    // and 15 and no time is lost.
    owed_ += static_cast<double>(duration) * kRate / vboard::kPicosPerSecond;
    auto n = static_cast<size_t>(owed_);
    owed_ -= static_cast<double>(n);
    // Taking the last frame also counts as running dry, so the next slices stay empty until the
    // cushion is back.
    if (n >= heard_.size()) {
        n = heard_.size();
        primed_ = false;
    }
    out.frames.assign(heard_.begin(), heard_.begin() + static_cast<std::ptrdiff_t>(n));
    heard_.erase(heard_.begin(), heard_.begin() + static_cast<std::ptrdiff_t>(n));
    return out;
}

}  // namespace play
