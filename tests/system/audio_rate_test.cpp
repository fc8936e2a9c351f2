// The sound at the IIS line's own rate, on both CPUs: the mixer ticking at
// the line's rate, and a recording taken and played back at its true pitch.
//
// IISPSR 0x77 at 64 MHz gives 15625 frames a second, and timer 0 asks for as
// many ticks: each tick queues a frame into a FIFO that has room for it.
#include "built_board.h"
#include "media/audio_file.h"
#include "board/board.h"
#include "run/boot.h"
#include "cpus.h"
#include "font8x16.h"
#include "line_measure.h"
#include "run/session.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

namespace {

using vboard::CpuKind;
using vboard::Picos;

constexpr double kLineRate = 15625;
constexpr uint32_t kRecBuffer3 = 0x0c700000;
constexpr int kRecFrames = 80000;
constexpr int kTimer0 = 0, kTimer0Source = 13;

const std::string kStart =
    "calibrate\n"
    "wait 1s\n"
    "wait until marker 0 off timeout 1s\n";

// Frequency of a sine from its zero crossings over `samples`, taken at `rate`.
double crossing_frequency(const std::vector<int16_t> &samples, double rate) {
    int crossings = 0;
    for (size_t i = 1; i < samples.size(); ++i) crossings += (samples[i - 1] < 0) != (samples[i] < 0);
    return crossings / 2.0 * rate / static_cast<double>(samples.size());
}

int peak_of(const std::vector<int16_t> &samples) {
    int peak = 0;
    for (int16_t s : samples) peak = std::max(peak, std::abs(static_cast<int>(s)));
    return peak;
}

class AudioRate : public ::testing::Test {
protected:
    struct LineFrame {
        Picos at;
        int16_t left;
        bool underrun;
    };

    AudioRate() {
        board.iis.add_tx_tap([this](int16_t left, int16_t, bool underrun) {
            line.push_back({board.clock.now(), left, underrun});
        });
    }

    // Boots the firmware on `kind` and plays the script on it.
    void play(CpuKind kind, const std::string &text) {
        vboard::BootOptions boot = built::boot(kind);
        boot.sounds = sounds;
        cpu = vboard::boot(board, boot);
        vboard::SessionOptions options;
        options.out_dir = scratch;
        options.time_limit = vboard::seconds(40);
        vboard::Session session(board, *cpu, options);
        report = session.run(vboard::scenario::parse_text(text, (scratch / "audio.kuvo").string()),
                             vboard::scenario::Font(font));
        std::string failures;
        for (const auto &f : report.result.failures) failures += f + "\n";
        ASSERT_TRUE(report.ok()) << failures << report.stop_detail;
    }

    // The channel-0 samples that left on the line in [from, from + duration).
    std::vector<int16_t> line_samples(Picos from, Picos duration) const {
        std::vector<int16_t> out;
        for (const LineFrame &f : line) {
            if (f.at >= from && f.at < from + duration) out.push_back(f.left);
        }
        return out;
    }

    void TearDown() override { std::filesystem::remove_all(scratch); }

    vboard::Board board;
    std::unique_ptr<vboard::Cpu> cpu;
    std::string sounds = built::kit().string();
    std::vector<LineFrame> line;
    vboard::SessionReport report;
    const std::filesystem::path scratch =
        std::filesystem::temp_directory_path() / ("kuvo_audio_rate_" + std::to_string(::getpid()));
};

std::string cpu_name(CpuKind kind) { return kind == CpuKind::Native ? "Native" : "Arm"; }

class Pacing : public AudioRate, public ::testing::WithParamInterface<CpuKind> {};

// A second of the groove on the track screen: timer 0 asks for a tick for
// every frame the line takes, each is served, no underrun.
TEST_P(Pacing, TheMixerTicksAtTheLineRate) {
    play(GetParam(), kStart + "press 12\nwait 500ms\n");
    const uint64_t served0 = board.intc.served(kTimer0Source), asked0 = board.timers.expiries(kTimer0);
    const uint64_t underruns0 = board.audio().underruns;
    const Picos from = board.clock.now();
    ASSERT_EQ(cpu->run(from + vboard::seconds(1)).stop, vboard::Stop::Deadline);
    const uint64_t served = board.intc.served(kTimer0Source) - served0, asked = board.timers.expiries(kTimer0) - asked0;
    EXPECT_NEAR(static_cast<double>(asked), kLineRate, 1);
    EXPECT_NEAR(static_cast<double>(served), static_cast<double>(asked), 1) << "no request lost";
    EXPECT_EQ(board.audio().underruns, underruns0) << "the line never ran dry";
    EXPECT_EQ(line_samples(from, vboard::seconds(1)).size(), 15625u);
    EXPECT_EQ(board.audio().rate, 15625u);
}

KUVO_ON_BOTH_CPUS(Pacing);

struct ToneCase {
    CpuKind cpu;
    double hz;
    bool float_file;  // a 48 kHz 32-bit float WAV at half scale, else the codec's tone input at 0.6
};

void PrintTo(const ToneCase &c, std::ostream *os) { *os << cpu_name(c.cpu) << " " << c.hz << " Hz"; }

class RecordedTone : public AudioRate, public ::testing::WithParamInterface<ToneCase> {
protected:
    std::filesystem::path float_tone(double hz) {
        std::filesystem::create_directories(scratch);
        const std::filesystem::path path = scratch / "tone.wav";
        SF_INFO info{};
        info.samplerate = 48000;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
        EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
        std::vector<float> samples(48000 * 10);
        for (size_t i = 0; i < samples.size(); ++i) {
            samples[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / 48000));
        }
        sf_writef_float(f, samples.data(), static_cast<sf_count_t>(samples.size()));
        sf_close(f);
        return path;
    }
};

// 80000 frames at 15625 frames a second are 5.12 s of input; played back by
// the mixer (one frame a served tick, 15625 a second) the tone keeps its pitch.
TEST_P(RecordedTone, KeepsItsPitchAndLengthFromInputToPlayback) {
    const ToneCase &c = GetParam();
    const std::string input =
        c.float_file ? "input \"" + float_tone(c.hz).string() + "\"\n" : "input tone " + std::to_string(c.hz) + " level 0.6\n";
    play(c.cpu, kStart + input +
                    "press 3 for 2.5s\n"
                    "wait until segs shows 8 timeout 1s\n"
                    "wait until segs off timeout 6s\n"
                    "input silence\n"
                    "wait 300ms\n"
                    "press 3\n"
                    "wait until audio level above 1000 for 10ms timeout 2s\n"
                    "wait 1.1s\n");

    std::vector<Picos> lit;
    for (const auto &shown : board.segs.history()) lit.push_back(shown.time);
    ASSERT_EQ(lit.size(), 3u) << "dark, 8, dark";
    EXPECT_NEAR(static_cast<double>(lit[2] - lit[1]) / vboard::kPicosPerSecond, kRecFrames / kLineRate, 0.002)
        << "the digit shows 8 for the 80000 frames";

    std::vector<int16_t> recorded(kRecFrames);
    const uint8_t *buffer = board.bus.sdram().host(kRecBuffer3);
    for (int i = 0; i < kRecFrames; ++i) std::memcpy(&recorded[static_cast<size_t>(i)], buffer + 4 * i, 2);
    EXPECT_NEAR(crossing_frequency(recorded, kLineRate), c.hz, 0.005 * c.hz) << "recorded at the line's rate";
    const double level = c.float_file ? 0.5 : 0.6;
    EXPECT_NEAR(peak_of(recorded), level * 32767, 0.02 * 32767) << "at the input's own level";

    // Playback: from the first loud frame after the recording, one second of the line.
    Picos start = 0;
    for (const LineFrame &f : line) {
        if (f.at > lit[2] && !f.underrun && std::abs(static_cast<int>(f.left)) > 1000) {
            start = f.at;
            break;
        }
    }
    ASSERT_NE(start, 0u) << "the recording was not heard";
    const auto played = line_samples(start, vboard::seconds(1));
    EXPECT_NEAR(crossing_frequency(played, kLineRate), c.hz, 0.03 * c.hz) << "played back at its own pitch";

    // The line ran dry for the take, while the mixer stood still, and hardly ever else.
    EXPECT_NEAR(static_cast<double>(report.underruns_mixer_stopped), kRecFrames, 0.01 * kRecFrames);
    EXPECT_LT(report.underruns - report.underruns_mixer_stopped, 16u) << "underruns while the mixer ran";
}

std::string tone_name(const ::testing::TestParamInfo<ToneCase> &info) {
    return cpu_name(info.param.cpu) + std::to_string(static_cast<int>(info.param.hz)) + "Hz" +
           (info.param.float_file ? "FloatFile" : "Tone");
}

// A tone put in the kit as kit_build puts a file (a 44.1 kHz WAV on the
// crash's track) and played by its key sounds at its own pitch on the line,
// timed by the instants its frames went out: the kit is at the line's rate,
// and the mixer sends a frame of it a tick at that rate.
class KitTone : public AudioRate, public ::testing::WithParamInterface<CpuKind> {};

TEST_P(KitTone, PlaysAtItsOwnPitch) {
    constexpr double kHz = 440;
    std::filesystem::create_directories(scratch / "kit");
    std::vector<vboard::StereoFrame> tone(44100);
    for (size_t i = 0; i < tone.size(); ++i) {
        const auto v = static_cast<int16_t>(std::lround(16000 * std::sin(2 * std::numbers::pi * kHz * static_cast<double>(i) / 44100)));
        tone[i] = {v, v};
    }
    vboard::write_wav(scratch / "kit/crash.wav", tone, 44100);
    sounds = (scratch / "kit").string();
    play(GetParam(), kStart + "press 8\nwait until audio level above 1000 for 10ms timeout 1s\nwait 900ms\n");

    std::vector<SentFrame> sent;
    for (const LineFrame &f : line) {
        if (!sent.empty() || (!f.underrun && std::abs(static_cast<int>(f.left)) > 1000)) sent.push_back({f.at, f.left});
    }
    ASSERT_GT(sent.size(), 15625u * 9 / 10) << "0.9 s of the tone";
    // From 50 ms in (the resampler's kernel runs off the file's start) for 0.8 s.
    const auto played = std::span(sent).subspan(781, 12500);
    const auto hz = tone_frequency(played);
    ASSERT_TRUE(hz.has_value());
    EXPECT_NEAR(*hz, kHz, 0.005 * kHz);
}

KUVO_ON_BOTH_CPUS(KitTone);

// Native/... and Arm/... as tests/support/cpus.h names them.
INSTANTIATE_TEST_SUITE_P(Native, RecordedTone,
                         ::testing::Values(ToneCase{CpuKind::Native, 440, false}, ToneCase{CpuKind::Native, 1000, true}),
                         tone_name);
INSTANTIATE_TEST_SUITE_P(Arm, RecordedTone, ::testing::Values(ToneCase{CpuKind::Arm, 1000, true}), tone_name);

}  // namespace
