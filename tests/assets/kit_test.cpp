// The sound kit: layout, the default sounds, fitting and resampling, and
// kit_build with real files.
#include "kit_build_cli.h"
#include "kit_fit.h"
#include "kit_image.h"
#include "kit_import.h"
#include "kit_layout.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "archive_writer.h"

namespace {

namespace fs = std::filesystem;
using kit::kSounds;
using kit::Sound;

constexpr double kPi = std::numbers::pi;

// Samples are stored low byte first, with the two channels side by side in a frame. The bytes 0x00
// 0xC0 combine to 0xC000, or 49152 as an int, and the cast back to 16 bits makes that -16384. The
// index is not checked, so the image must reach past the sound's region and frame must stay below
// sound.frames.
int16_t sample_at(std::span<const uint8_t> image, const Sound &sound, uint32_t frame, int channel) {
    const size_t at = sound.offset() + frame * kit::kFrameBytes + static_cast<size_t>(channel) * 2;
    return static_cast<int16_t>(image[at] | image[at + 1] << 8);
}

// The result has sound.frames entries, the whole region, so it includes the silence after a sound
// that ends early. Callers that want just the sounding part cut it themselves.
std::vector<int16_t> channel0(std::span<const uint8_t> image, const Sound &sound) {
    std::vector<int16_t> out(sound.frames);
    for (uint32_t i = 0; i < sound.frames; ++i) {
        out[i] = sample_at(image, sound, i, 0);
    }
    return out;
}

// Working in int leaves room for -32768, whose magnitude 32768 does not fit in 16 bits. An empty
// span gives 0.
int peak_of(std::span<const int16_t> samples) {
    int peak = 0;
    for (int16_t s : samples) {
        peak = std::max(peak, std::abs(static_cast<int>(s)));
    }
    return peak;
}

// The kit is synthesised on the first call and then shared by the tests in this process. The
// reference refers to a static, so spans taken from bytes() stay usable after the call.
const kit::KitImage &default_kit() {
    static const kit::KitImage image = kit::KitImage::synthesised();
    return image;
}

// ---- layout ---------------------------------------------------------------

TEST(KitLayout, MatchesTheTrackTable) {
    struct Entry {
        unsigned track;
        uint32_t saddr, eaddr;  // 0 for a recorded track
    };
    // An end address is one past the last byte. Track 9 spans 0x1338 bytes, which is 4920, or 1230
    // frames of two 16-bit samples; later tests use that 1230.
    const Entry table[] = {
        {0, 0x0c400000, 0x0c40e790},  {1, 0x0c420000, 0x0c42ef7c},  {2, 0x0c440000, 0x0c44f4d0},
        {3, 0, 0},                    {4, 0x0c460000, 0x0c470a78},  {5, 0x0c480000, 0x0c4909c0},
        {6, 0x0c4a0000, 0x0c4b0168},  {7, 0, 0},                    {8, 0x0c4c0000, 0x0c4d1330},
        {9, 0x0c4e0000, 0x0c4e1338},  {10, 0x0c500000, 0x0c50884c}, {11, 0, 0},
        {12, 0x0c520000, 0x0c524748}, {13, 0x0c540000, 0x0c5427a0}, {14, 0x0c560000, 0x0c564434},
        {15, 0x0c580000, 0x0c5d3904},
    };
    for (const Entry &e : table) {
        const Sound *s = kit::find_sound(e.track);
        // A recorded track has no sound in the kit, so the lookup must give a null pointer, and
        // the loop moves on before the checks that dereference it.
        if (e.saddr == 0) {
            EXPECT_EQ(s, nullptr) << "track " << e.track;
            continue;
        }
        ASSERT_NE(s, nullptr) << "track " << e.track;
        EXPECT_EQ(s->address, e.saddr) << "track " << e.track;
        EXPECT_EQ(s->end(), e.eaddr) << "track " << e.track;
    }
    EXPECT_TRUE(kit::find_sound(8)->one_shot);
    EXPECT_TRUE(kit::find_sound(15)->one_shot);
    EXPECT_FALSE(kit::find_sound(0)->one_shot);
}

// ---- the default kit ------------------------------------------------------

TEST(DefaultKit, ImageSpansSdramFromTheFirstSoundToTheEndOfTheLast) {
    // The size counts the gaps between sounds too: 0x1d3904 is 1915140 bytes, more than the sum of
    // the regions.
    EXPECT_EQ(default_kit().bytes().size(), 0x0c5d3904u - 0x0c400000u);
}

// The regions are marked in a map of the image while each is checked for a nonzero byte, and then
// whatever stayed unmarked must be zero. After track 0, for example, the bytes from 0x0c40e790 up
// to 0x0c420000 belong to no sound.
TEST(DefaultKit, EverySoundFillsItsRegionAndNothingElse) {
    const auto image = default_kit().bytes();
    std::vector<bool> inside(image.size(), false);
    for (const Sound &s : kSounds) {
        const auto first = image.begin() + s.offset();
        const auto last = first + s.frames * kit::kFrameBytes;
        EXPECT_TRUE(std::any_of(first, last, [](uint8_t b) { return b != 0; })) << s.name;
        std::fill(inside.begin() + s.offset(), inside.begin() + s.offset() + s.frames * kit::kFrameBytes, true);
    }
    // FAIL returns from the test at the first stray byte, so a misplaced sound gives one message
    // rather than thousands.
    for (size_t i = 0; i < image.size(); ++i) {
        if (!inside[i] && image[i] != 0) {
            FAIL() << "byte at " << std::hex << kit::kImageBase + i << " lies between sounds and is not zero";
        }
    }
}

// Other tests of the default kit read channel 0 alone. They speak for both channels because of the
// equality checked here.
TEST(DefaultKit, BothChannelsCarryTheSameSample) {
    const auto image = default_kit().bytes();
    for (const Sound &s : kSounds) {
        for (uint32_t i = 0; i < s.frames; ++i) {
            ASSERT_EQ(sample_at(image, s, i, 0), sample_at(image, s, i, 1)) << s.name << " frame " << i;
        }
    }
}

// Each default sound lasts as long as its region did at 16000 frames a
// second: at the line's 15625 it fills that many seconds of frames, fades
// out without a click at their end, and the rest of its region is silent.
TEST(DefaultKit, EverySoundKeepsItsLengthInTimeAndFadesOutWithoutAClick) {
    const auto image = default_kit().bytes();
    for (const Sound &s : kSounds) {
        const auto samples = channel0(image, s);
        // The closed hat's 1230 frames give 1230 * 15625 / 16000 = 1201.17, so 1201 frames sound
        // and the last 29 must be silent.
        const auto sounding = static_cast<size_t>(std::lround(s.frames * 15625.0 / 16000.0));
        // This has to stop the test on failure: first(sounding) below needs a count no larger than
        // the span, and the strict comparison also ensures there is a silent tail to look at.
        ASSERT_LT(sounding, samples.size()) << s.name;
        const auto sound = std::span(samples).first(sounding);
        EXPECT_EQ(sound.back(), 0) << s.name;
        // The last eight sounding frames may reach a hundredth of the sound's own peak, rounded
        // down: with a peak of 8192 the limit is 81. Taking it from the peak keeps the check
        // equally strict for quiet and loud sounds.
        EXPECT_LE(peak_of(sound.last(8)), peak_of(sound) / 100) << s.name;
        EXPECT_TRUE(std::all_of(samples.begin() + static_cast<long>(sounding), samples.end(), [](int16_t v) { return v == 0; }))
            << s.name << ": the rest of the region is silent";
    }
}

// The lower bound 8192 is a quarter of 32768. The upper one is strict, so a sample saturated at
// 32767 counts as clipping, and so does -32768, for which peak_of returns 32768.
TEST(DefaultKit, SoundsAreLoudWithoutTouchingFullScale) {
    const auto image = default_kit().bytes();
    for (const Sound &s : kSounds) {
        const int peak = peak_of(channel0(image, s));
        EXPECT_GE(peak, 8192) << s.name << " is quieter than -12 dBFS";
        EXPECT_LT(peak, 32767) << s.name << " clips";
    }
}

TEST(DefaultKit, GenerationIsRepeatable) {
    // A second synthesis is needed here, since default_kit() would hand back the same cached image
    // and compare it with itself.
    const kit::KitImage again = kit::KitImage::synthesised();
    EXPECT_TRUE(std::ranges::equal(default_kit().bytes(), again.bytes()));
}

// Drums where their names say: low drums cross zero slowly, metal and
// shakers fast (sign changes a second over the first 100 ms).
TEST(DefaultKit, SoundsSitOnTheTracksTheirNamesSay) {
    // The window is 1562 frames, or the whole sound if that is shorter, as with the closed hat's
    // 1230; dividing by n makes the rates comparable. Zero samples are skipped, so +5, 0, -5
    // counts as one crossing, and the first nonzero sample counts as none because previous is
    // still 0.
    const auto crossing_rate = [](std::span<const int16_t> samples) {
        const size_t n = std::min<size_t>(samples.size(), kit::kFrameRate / 10);
        int crossings = 0, previous = 0;
        for (size_t i = 0; i < n; ++i) {
            if (samples[i] != 0) {
                crossings += (samples[i] > 0) != (previous > 0) && previous != 0;
                previous = samples[i];
            }
        }
        return crossings * static_cast<double>(kit::kFrameRate) / static_cast<double>(n);
    };
    struct Expect {
        unsigned track;
        double min_rate, max_rate;
    };
    // A sine crosses zero twice a period, so the clave's 2.5 kHz gives about 5000 crossings a
    // second, in the middle of its range. With at most one crossing a frame the rate stays below
    // 15625, so the 16000 leaves the fast sounds open at the top.
    const Expect table[] = {
        {0, 50, 600}, {4, 50, 600}, {5, 50, 800},                          // kick, toms
        {8, 6000, 16000}, {9, 6000, 16000}, {10, 6000, 16000}, {12, 6000, 16000},  // crash, hats, shaker
        {14, 4000, 6000},                                                  // clave: 2.5 kHz
    };
    const auto image = default_kit().bytes();
    for (const Expect &e : table) {
        const Sound &s = *kit::find_sound(e.track);
        const double rate = crossing_rate(channel0(image, s));
        EXPECT_GE(rate, e.min_rate) << s.name;
        EXPECT_LE(rate, e.max_rate) << s.name;
    }
}

// The initial patterns of the firmware's track table, slot[0] first.
constexpr const char *kPatterns[16] = {
    "00000000000000001001000000000000", "00000000100100000000000010010000", "10010000000000000000000000000000",
    "01001000100001000000100000000000", "10000000000000000000001000000000", "00010000000000000001000000000000",
    "00000010000010001000000000000000", "10000001000001000000000000000000", "00000000000000000000000000000000",
    "00100010001000100010001000100010", "00100010001000100010001000100010", "10000000000100000000000000010000",
    "10001000100010001000100010001000", "01000000010000000100000001000000", "00001000000010000000100000001000",
    "00000000000000000000000000000000",
};

// The mixer sums every sounding track and outputs the sum / 4 saturated to 16
// bits. With every pattern track on (steps counted down from 30, each 1953
// ticks, restarts as the patterns say) and both one-shots at their peaks on
// top, the sum stays within what 16 bits hold after the shift.
TEST(DefaultKit, FullGrooveWithBothOneShotsStaysBelowFullScale) {
    // At 15625 ticks a second a step of 1953 ticks lasts about an eighth of a second, and a
    // pattern of 32 steps about four seconds.
    constexpr int kTicksPerStep = 1953, kSteps = 32;
    const auto image = default_kit().bytes();
    // A track has a single voice: next is the frame to mix on the coming tick, and it means
    // something just while playing is true.
    struct Playing {
        const Sound *sound;
        uint32_t next = 0;
        bool playing = false;
    };
    std::vector<Playing> tracks;
    // The one-shots are not simulated in time. Their peaks are added to the worst sum at the end,
    // which bounds the mix wherever in the groove they are struck.
    int one_shot_peaks = 0;
    for (const Sound &s : kSounds) {
        if (s.one_shot) {
            one_shot_peaks += peak_of(channel0(image, s));
        } else {
            tracks.push_back({&s});
        }
    }
    long worst = 0;
    // The countdown starts full on slot 31, so the first step begins at tick 1952 and moves to
    // slot 30. Slots then run down to 0 and wrap to 31.
    int slot = kSteps - 1, ticks = kTicksPerStep - 1;
    // Three passes through the pattern let sounds that still ring at the end of one pass overlap
    // the start of the next, which a single pass would miss.
    for (int tick = 0; tick < 3 * kSteps * kTicksPerStep; ++tick) {
        const bool step_start = ticks == 0;
        ticks = step_start ? kTicksPerStep - 1 : ticks - 1;
        if (step_start) {
            slot = slot == 0 ? kSteps - 1 : slot - 1;
        }
        long sum = 0;
        for (Playing &t : tracks) {
            // A hit on a track that is still sounding restarts it at frame 0 instead of adding a
            // second copy, so a track adds at most one sample to the sum.
            if (step_start && kPatterns[t.sound->track][slot] == '1') {
                t.playing = true;
                t.next = 0;
            }
            if (t.playing) {
                sum += sample_at(image, *t.sound, t.next, 0);
                // The voice stops after its last frame, which keeps the next sample_at inside the
                // sound's region.
                t.playing = ++t.next < t.sound->frames;
            }
        }
        worst = std::max(worst, std::abs(sum));
    }
    // A quarter of the sum fits in 16 bits when the sum is at most 4 * 32767 = 131068. The groove
    // and the one-shots are both taken as magnitudes, so the bound holds for either sign.
    EXPECT_LE(worst + one_shot_peaks, 4 * 32767) << "groove peak " << worst << ", one-shots " << one_shot_peaks;
}

// ---- fitting --------------------------------------------------------------

TEST(FitSound, CutsOrPadsToTheFrameCountAndFadesTheEndOfTheContent) {
    struct Case {
        size_t signal_frames;
        double level;
        uint32_t frames;
        int16_t held;  // sample before the fade
        size_t content;  // frames holding the faded signal
    };
    // The levels are chosen so that held shows the conversion as well: 0.5 must become 16384, -0.5
    // its exact mirror -16384, and 1.5 must stop at 32767 rather than wrap round to a negative
    // sample.
    const Case cases[] = {
        {3000, 0.5, 2000, 16384, 2000},   // cut
        {1000, 0.5, 2000, 16384, 1000},   // padded
        {2000, -0.5, 2000, -16384, 2000}, // exact
        {1000, 1.5, 1000, 32767, 1000},   // saturated
        {40, 0.5, 100, 16384, 40},        // shorter than four fades: a quarter of it
        {2, 0.5, 10, 16384, 2},           // shortest fade: the last frame
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("signal " + std::to_string(c.signal_frames) + " into " + std::to_string(c.frames));
        const std::vector<double> signal(c.signal_frames, c.level);
        const auto out = kit::fit_sound(signal, c.frames);
        ASSERT_EQ(out.size(), c.frames);
        // This mirrors the fade length expected of fit_sound: a quarter of the content, at least
        // one frame and at most kFadeFrames. For 40 frames it is 10; for 2 frames the quarter
        // rounds down to 0 and is raised to 1, so frame 0 keeps its level and frame 1 is silent.
        const size_t fade = std::min<size_t>(kit::kFadeFrames, std::max<size_t>(c.content / 4, 1));
        for (size_t i = 0; i < c.content - fade; ++i) {
            ASSERT_EQ(out[i], c.held) << "frame " << i;
        }
        // The first faded frame must already be below the held level, and from there the magnitude
        // may stay or fall but not rise. Looking back at out[i - 1] is in range because the
        // contents in the table leave at least one frame before the fade.
        for (size_t i = c.content - fade; i < c.content; ++i) {
            ASSERT_LT(std::abs(out[i]), std::abs(c.held)) << "frame " << i << " is not faded";
            ASSERT_LE(std::abs(out[i]), std::abs(out[i - 1])) << "fade rises at frame " << i;
        }
        EXPECT_EQ(out[c.content - 1], 0);
        EXPECT_TRUE(std::all_of(out.begin() + static_cast<long>(c.content), out.end(), [](int16_t s) { return s == 0; }));
    }
}

// ---- resampling -----------------------------------------------------------

std::vector<double> tone(double rate, double freq, double seconds, double level = 1.0) {
    // The frame count is rounded down, and the phase is 0 at frame 0. A test can therefore work
    // out the ideal resampled tone from the time n / kFrameRate alone, with no offset to find.
    std::vector<double> v(static_cast<size_t>(rate * seconds));
    for (size_t i = 0; i < v.size(); ++i) {
        v[i] = level * std::sin(2 * kPi * freq * static_cast<double>(i) / rate);
    }
    return v;
}

TEST(Resample, KeepsTheBandBelowNyquistAndRemovesWhatWouldAlias) {
    struct Case {
        double in_rate, freq;
        bool passes;
    };
    // The output runs at 15625 frames a second, so its band ends at 7812.5 Hz. A tone above that
    // would come back mirrored, 12000 Hz as 15625 - 12000 = 3625 Hz, unless it is filtered out
    // before the rate changes.
    const Case cases[] = {
        {44100, 1000, true}, {48000, 5000, true}, {8000, 1000, true}, {16000, 3000, true},
        {44100, 12000, false},  // would fold to 3.6 kHz
        {22050, 9000, false},   // would fold to 6.6 kHz
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.in_rate) + " Hz, tone " + std::to_string(c.freq));
        // The limit of 2^20 frames is far above the 7813 expected here (7812.5 rounded up), so the
        // length checked next comes from the signal and not from the limit.
        const auto out = kit::resample(tone(c.in_rate, c.freq, 0.5), c.in_rate, kit::kFrameRate, 1u << 20);
        ASSERT_EQ(out.size(), (kit::kFrameRate + 1) / 2) << "half a second, to the next whole frame";
        // Away from the ends, where the kernel runs off the signal.
        double error = 0, energy = 0;
        // The size asserted above also keeps size() - 500 from wrapping below zero. The loop
        // covers 7813 - 1000 = 6813 frames, the same number the mean below divides by.
        for (size_t n = 500; n < out.size() - 500; ++n) {
            const double ideal = std::sin(2 * kPi * c.freq * static_cast<double>(n) / kit::kFrameRate);
            error = std::max(error, std::abs(out[n] - ideal));
            energy += out[n] * out[n];
        }
        const double rms = std::sqrt(energy / static_cast<double>(out.size() - 1000));
        // A passed tone is compared frame by frame with the ideal, which catches errors of level
        // and of timing. For a removed tone the remaining energy matters: a full-scale sine left
        // in would have an RMS of about 0.71.
        if (c.passes) {
            EXPECT_LT(error, 0.01);
        } else {
            EXPECT_LT(rms, 0.01);
        }
    }
}

// One second would give 15625 frames; both calls must stop at 1230, the length of the closed hat's
// region. The two input rates differ in how far they lie from the output rate.
TEST(Resample, StopsAtTheRequestedLength) {
    EXPECT_EQ(kit::resample(tone(44100, 440, 1.0), 44100, kit::kFrameRate, 1230).size(), 1230u);
    EXPECT_EQ(kit::resample(tone(16000, 440, 1.0), 16000, kit::kFrameRate, 1230).size(), 1230u);
}

// ---- kit_build ------------------------------------------------------------

class KitBuild : public ::testing::Test {
protected:
    KitBuild() {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id and the test's name keep tests that run at the same time out of each
        // other's folders. A folder left by an earlier process with the same id is removed first,
        // because some tests count the files in it.
        dir = fs::temp_directory_path() / ("kuvo_kit_" + std::to_string(::getpid()) + "_" + info->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~KitBuild() override { fs::remove_all(dir); }

    // A 16-bit WAV; channel c of frame i is fn(c, i / rate).
    fs::path write_wav(const std::string &name, int rate, int channels, double seconds,
                       const std::function<double(int, double)> &fn) {
        const fs::path path = dir / name;
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = channels;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
        // EXPECT is used because ASSERT returns without a value and so cannot stand in a function
        // that returns a path.
        EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
        const auto frames = static_cast<size_t>(rate * seconds);
        std::vector<double> data(frames * static_cast<size_t>(channels));
        for (size_t i = 0; i < frames; ++i) {
            for (int c = 0; c < channels; ++c) {
                // Samples are interleaved: in a stereo file frame i fills data[2 * i] and data[2 *
                // i + 1]. A value of 1.0 stands for full scale.
                data[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] = fn(c, static_cast<double>(i) / rate);
            }
        }
        // This call counts in frames, not in single samples, so the channel count must not be
        // multiplied in. Closing then completes the file, which has to happen before a test hands
        // the path to run().
        sf_writef_double(f, data.data(), static_cast<sf_count_t>(frames));
        sf_close(f);
        return path;
    }

    // The views point into args, which outlives the call. Both streams are emptied first, so after
    // several runs in one test printed and err hold the last run's text alone.
    int run(const std::vector<std::string> &args) {
        const std::vector<std::string_view> views(args.begin(), args.end());
        printed.str("");
        err.str("");
        return kit::kit_build(views, printed, err);
    }

    // A file that cannot be opened gives an empty vector, not an error. Tests that go on to index
    // the bytes first assert that run() returned 0 or check the size.
    std::vector<uint8_t> read(const fs::path &path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // The peak of track's sound in the image at `out`, as a fraction of full scale.
    double peak_in(const fs::path &image_file, unsigned track) {
        const auto image = read(image_file);
        return peak_of(channel0(image, *kit::find_sound(track))) / 32767.0;
    }

    // A drumkit folder `name` with a drumkit.xml holding `instruments`.
    fs::path write_drumkit(const std::string &name, const std::string &instruments) {
        fs::create_directories(dir / name);
        std::ofstream(dir / name / "drumkit.xml") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                                     "<drumkit_info>\n <name>Fixture</name>\n <instrumentList>\n"
                                                  << instruments << " </instrumentList>\n</drumkit_info>\n";
        return dir / name;
    }

    // A 16-bit mono WAV header claiming `frames` at `rate`, the file as long as it says but sparse.
    void write_wav_header(const std::string &name, uint32_t rate, uint32_t frames) {
        // The length 44 is passed because the text holds zero bytes, at which a plain C string
        // would end. The fixed fields say PCM, one channel, two bytes a frame and 16 bits a
        // sample; the dots are filled in below.
        std::string h("RIFF....WAVEfmt \x10\0\0\0\x01\0\x01\0........\x02\0\x10\0data....", 44);
        // The value is written low byte first by shifting, as WAV requires, whatever the byte
        // order of the machine.
        const auto put = [&h](size_t at, uint32_t v) {
            for (int i = 0; i < 4; ++i) h[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
        };
        // The first size counts what follows it in the file: the remaining 36 header bytes and two
        // bytes for each frame. The field at 28 is bytes a second, twice the rate for 16-bit mono.
        put(4, 36 + 2 * frames);
        put(24, rate);
        put(28, 2 * rate);
        put(40, 2 * frames);
        std::ofstream(dir / name, std::ios::binary) << h;
        // Extending the file makes its real length agree with its header, so the claimed frame
        // count is what a reader meets, not a truncated file.
        fs::resize_file(dir / name, 44 + uint64_t{2} * frames);
    }

    // A mono 44.1 kHz sine of `level` lasting `seconds`.
    fs::path write_tone(const std::string &name, double level, double seconds = 0.3) {
        // At 300 Hz a peak comes within the first millisecond, and even the closed hat's 0.079 s
        // holds over twenty periods. The peak found in a region therefore tells the level, and so
        // which file was put there.
        return write_wav(name, 44100, 1, seconds, [level](int, double t) { return level * std::sin(2 * kPi * 300 * t); });
    }

    // The comparison is exact, byte for byte, over the sound's whole region. The image must be
    // full length, since nothing here checks its size.
    bool region_is_default(const fs::path &image_file, unsigned track) {
        const auto image = read(image_file);
        const Sound &s = *kit::find_sound(track);
        const auto defaults = default_kit().bytes();
        return std::equal(image.begin() + s.offset(), image.begin() + s.offset() + s.frames * kit::kFrameBytes,
                          defaults.begin() + s.offset());
    }

    fs::path dir;
    std::ostringstream printed, err;
};

// Kick in two layers, the soft one first; a snare; a closed hat far longer
// than its track; a conga no track is for.
constexpr const char *kFixtureInstruments =
    "  <instrument><name>Kick</name><instrumentComponent>\n"
    "   <layer><filename>kick-soft.wav</filename><min>0</min><max>0.5</max></layer>\n"
    "   <layer><filename>kick-hard.wav</filename><min>0.5</min><max>1</max></layer>\n"
    "  </instrumentComponent></instrument>\n"
    "  <instrument><name>Snare</name><layer><filename>snare.wav</filename></layer></instrument>\n"
    "  <instrument><name>Closed HH</name><layer><filename>hat.wav</filename></layer></instrument>\n"
    "  <instrument><name>Conga</name><layer><filename>conga.wav</filename></layer></instrument>\n";

TEST_F(KitBuild, PutsEachFileResampledIntoItsTrackAndKeepsTheDefaultsElsewhere) {
    // Shorter than the kick's region: 0.25 s of 441 Hz at half scale.
    const auto short_file = write_wav("short.wav", 44100, 1, 0.25, [](int, double t) { return 0.5 * std::sin(2 * kPi * 441 * t); });
    // Longer than the closed hat's region, stereo: the mixdown halves the left channel.
    const auto long_file = write_wav("long.wav", 44100, 2, 2.0,
                                     [](int c, double t) { return c == 0 ? 0.5 * std::sin(2 * kPi * 1000 * t) : 0.0; });
    const fs::path out = dir / "sounds.bin";
    ASSERT_EQ(run({"--out", out.string(), "--track", "0=" + short_file.string(), "--track", "9=" + long_file.string()}), 0)
        << err.str();

    const auto image = read(out);
    ASSERT_EQ(image.size(), kit::kImageBytes);
    struct Expect {
        unsigned track;
        double freq, level;
        uint32_t content;  // frames holding the file's sound
    };
    // Track 0 gets 0.25 s, rounded up to 3907 of its 14820 frames, with silence after. Track 9
    // gets 2 s, which would be 31250 frames, cut to 1230. Its level is (0.5 + 0) / 2 = 0.25,
    // because a mixdown averages the channels.
    const Expect expects[] = {{0, 441, 0.5, 3907}, {9, 1000, 0.25, 1230}};  // 0.25 s: 3906.25 frames
    for (const Expect &e : expects) {
        const Sound &s = *kit::find_sound(e.track);
        SCOPED_TRACE(std::string(s.name));
        for (uint32_t i = 0; i < s.frames; ++i) {
            ASSERT_EQ(sample_at(image, s, i, 0), sample_at(image, s, i, 1)) << "frame " << i;
        }
        // The tone at its level up to the fade (the kernel's reach off the start excepted).
        for (uint32_t i = 100; i < e.content - kit::kFadeFrames; ++i) {
            // The ideal tone starts at phase 0 on the region's first frame, so a sound placed a
            // few frames late would miss the tolerance of 1% of full scale.
            const double ideal = e.level * 32767 * std::sin(2 * kPi * e.freq * i / kit::kFrameRate);
            ASSERT_NEAR(sample_at(image, s, i, 0), ideal, 0.01 * 32767) << "frame " << i;
        }
        EXPECT_EQ(sample_at(image, s, e.content - 1, 0), 0);
        for (uint32_t i = e.content; i < s.frames; ++i) {
            ASSERT_EQ(sample_at(image, s, i, 0), 0) << "frame " << i << " past the file's end";
        }
    }
    // Everything outside the two regions is the default kit, byte for byte.
    const auto defaults = default_kit().bytes();
    for (const Sound &s : kSounds) {
        if (s.track != 0 && s.track != 9) {
            const auto first = s.offset(), last = s.offset() + s.frames * kit::kFrameBytes;
            EXPECT_TRUE(std::equal(image.begin() + first, image.begin() + last, defaults.begin() + first)) << s.name;
        }
    }
}

TEST_F(KitBuild, RejectsBadInputNamingItAndLeavesNoOutput) {
    const auto good = write_wav("good.wav", 44100, 1, 0.1, [](int, double t) { return 0.5 * std::sin(2 * kPi * 441 * t); });
    std::ofstream(dir / "junk.wav") << "not audio at all";
    {  // A float file with a NaN among its samples: no level at all, not silence.
        // The file has to hold floating-point samples, because a 16-bit format has no way to store
        // a NaN. It stands in the middle, at index 1, the frame the expected message names.
        SF_INFO info{};
        info.samplerate = 16000;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        SNDFILE *f = sf_open((dir / "nan.wav").c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
        const double samples[] = {0.5, std::nan(""), 0.5};
        sf_writef_double(f, samples, 3);
        sf_close(f);
    }
    // Headers claiming what no kit sound needs: 10 MHz, and 2^24 frames (a sparse file, nothing on disk).
    write_wav_header("fast.wav", 10'000'000, 100);
    // 2^24 is 16777216 frames, twice the limit of 8388608 in the expected message.
    write_wav_header("long.wav", 44100, uint32_t{1} << 24);
    // A FIFO with no writer blocks whoever opens it for reading, so a build that opened it before
    // checking its kind would hang here instead of failing.
    ASSERT_EQ(::mkfifo((dir / "fifo.wav").c_str(), 0600), 0);
    const std::string out = (dir / "sounds.bin").string();
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string names;  // in the message
    };
    // Status 2 goes with bad arguments or input, status 1 with an output that cannot be written,
    // as in the last case. The expected text is a part of the message, long enough to tell one
    // refusal from another.
    const Case cases[] = {
        {{"--out", out, "--track", "5=" + (dir / "fast.wav").string()}, 2,
         "fast.wav: 10000000 frames a second, more than 384000, the most a kit sound may have"},
        {{"--out", out, "--track", "5=" + (dir / "long.wav").string()}, 2,
         "long.wav: 16777216 frames, more than 8388608, the most a kit sound may have"},
        {{"--out", out, "--track", "5=" + (dir / "fifo.wav").string()}, 2, "fifo.wav: is a pipe (FIFO), not a file"},
        {{"--out", out, "--track", "5=" + (dir / "missing.wav").string()}, 2, "track 5: " + (dir / "missing.wav").string() + ": no such file"},
        {{"--out", out, "--track", "5=" + (dir / "junk.wav").string()}, 2, "junk.wav: cannot read it as sound"},
        {{"--out", out, "--track", "5=" + (dir / "nan.wav").string()}, 2, "nan.wav: frame 1 holds NaN or an infinite value, not a sample"},
        {{"--out", out, "--track", "16=" + good.string()}, 2, "'16'"},
        {{"--out", out, "--track", "x=" + good.string()}, 2, "'x'"},
        {{"--out", out, "--track", "=" + good.string()}, 2, "bad track number"},
        {{"--out", out, "--track", "5"}, 2, "'=' is missing"},
        {{"--out", out, "--track", "5="}, 2, "nothing after '='"},
        {{"--out", out, "--track", "3=" + good.string()}, 2, "track 3"},
        {{"--out", out, "--track", "5=" + good.string(), "--track", "5=" + good.string()}, 2, "twice"},
        {{"--out", out, "--trak", "5=" + good.string()}, 2, "--trak"},
        {{"--out", out, "--track"}, 2, "--track"},
        {{"--track", "5=" + good.string()}, 2, "--out is required"},
        {{"--out", (dir / "no/such/dir/sounds.bin").string()}, 1, "no/such/dir/sounds.bin"},
    };
    for (const Case &c : cases) {
        std::string line;
        for (const auto &a : c.args) {
            line += a + " ";
        }
        SCOPED_TRACE(line);
        EXPECT_EQ(run(c.args), c.status);
        EXPECT_NE(err.str().find(c.names), std::string::npos) << err.str();
        EXPECT_FALSE(fs::exists(out));
        // The six entries are good.wav, junk.wav, nan.wav, fast.wav, long.wav and fifo.wav. A
        // temporary file left by a failed build would make it seven; a new fixture file changes
        // the number too.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 6) << "a file was left behind";
    }
}

// The inputs have to be read before the output is replaced. Opening the output first would already
// have emptied the old image when the missing file is found.
TEST_F(KitBuild, FailureLeavesAnExistingImageAsItWas) {
    const fs::path out = dir / "sounds.bin";
    std::ofstream(out) << "previous kit";
    EXPECT_EQ(run({"--out", out.string(), "--track", "5=" + (dir / "missing.wav").string()}), 2);
    const auto kept = read(out);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "previous kit");
}

TEST_F(KitBuild, DrumkitInstrumentsGoWhereTheirNamesSayAtFullVelocity) {
    const fs::path kit_dir = write_drumkit("kit", kFixtureInstruments);
    // The levels differ from file to file, so the peak in a region shows which one landed there:
    // 0.2 on track 0 would mean the soft layer was taken. The conga's 0.9 must turn up nowhere.
    write_tone("kit/kick-soft.wav", 0.2);
    write_tone("kit/kick-hard.wav", 0.8);
    write_tone("kit/snare.wav", 0.5);
    write_tone("kit/hat.wav", 0.3, 2.0);
    write_tone("kit/conga.wav", 0.9);
    const fs::path out = dir / "sounds.bin";
    ASSERT_EQ(run({"--out", out.string(), "--drumkit", kit_dir.string()}), 0) << err.str();

    EXPECT_NEAR(peak_in(out, 0), 0.8, 0.02) << "the kick's loud layer";
    EXPECT_NEAR(peak_in(out, 1), 0.5, 0.02);
    EXPECT_NEAR(peak_in(out, 9), 0.3, 0.02);
    for (const Sound &s : kSounds) {
        if (s.track != 0 && s.track != 1 && s.track != 9) {
            EXPECT_TRUE(region_is_default(out, s.track)) << s.name;
        }
    }
    const std::string table = printed.str();
    for (const char *line : {"track  0 KICK     Kick: kick-hard.wav\n", "track  1 SNARE    Snare: snare.wav\n",
                             "track  9 HAT CL   Closed HH: hat.wav\n", "track 15 SWEEP    (default)\n"}) {
        EXPECT_NE(table.find(line), std::string::npos) << line << "in:\n" << table;
    }
    // 2 s into the closed hat's 1230 frames.
    EXPECT_EQ(err.str(), "kit_build: track 9 (HAT CL): " + (kit_dir / "hat.wav").string() +
                             " lasts 2.000 s, 1.921 s longer than the track's 0.079 s: cut to fit\n");
}

TEST_F(KitBuild, EachInstrumentPlaysAtTheLevelItsDrumkitMixesIt) {
    // Levels multiply as the drum machine mixes them: the instrument's volume and
    // gain, its component's gain and the kit's volume for that component, the layer's gain.
    const fs::path kit_dir = dir / "kit";
    fs::create_directories(kit_dir);
    // The XML is written out here because write_drumkit has no place for a component list, which
    // stands outside the instruments.
    std::ofstream(kit_dir / "drumkit.xml")
        << "<drumkit_info><name>Levels</name>\n"
           "<componentList><drumkitComponent><id>0</id><volume>0.5</volume></drumkitComponent></componentList>\n"
           "<instrumentList>\n"
           "<instrument><name>Kick</name><volume>0.8</volume><gain>1.5</gain>\n"
           " <instrumentComponent><component_id>0</component_id><gain>2</gain>\n"
           "  <layer><filename>kick.wav</filename><gain>0.5</gain></layer></instrumentComponent></instrument>\n"
           "<instrument><name>Snare</name><volume>0.6</volume><layer><filename>snare.wav</filename></layer></instrument>\n"
           "<instrument><name>Closed HH</name><filename>hat.wav</filename><gain>0.01</gain></instrument>\n"
           "</instrumentList></drumkit_info>\n";
    write_tone("kit/kick.wav", 0.5);
    write_tone("kit/snare.wav", 0.5);
    write_tone("kit/hat.wav", 0.5);
    const fs::path out = dir / "sounds.bin";
    ASSERT_EQ(run({"--out", out.string(), "--drumkit", kit_dir.string()}), 0) << err.str();

    // The kick comes to 0.5 * 0.8 * 1.5 * 2 * 0.5 * 0.5 = 0.3. Leaving out a single factor would
    // move it by at least 0.06, well beyond the tolerance.
    EXPECT_NEAR(peak_in(out, 0), 0.5 * 0.8 * 1.5 * 2 * 0.5 * 0.5, 0.01);
    // The snare's layer stands directly in its instrument, outside a component, so the component
    // volume of 0.5 does not apply: 0.5 * 0.6 = 0.3, not 0.15.
    EXPECT_NEAR(peak_in(out, 1), 0.5 * 0.6, 0.01);
    EXPECT_NEAR(peak_in(out, 9), 0.5 * 0.01, 0.001);
    EXPECT_NE(printed.str().find("track  1 SNARE    Snare: snare.wav at x0.6 (-4.4 dB)\n"), std::string::npos) << printed.str();
    // Only the hat, at -46 dBFS, is faint.
    const std::string notes = err.str();
    // The message is checked in two parts, before and after the measured peak, so the test does
    // not depend on how the resampler rounds that figure.
    EXPECT_NE(notes.find("kit_build: track 9 (HAT CL): " + (kit_dir / "hat.wav").string() + " peaks at "), std::string::npos)
        << notes;
    EXPECT_NE(notes.find(" dBFS), below -30 dBFS: it sounds faint beside the other tracks\n"), std::string::npos) << notes;
    EXPECT_EQ(notes.find("track 0"), std::string::npos) << notes;
    EXPECT_EQ(notes.find("track 1"), std::string::npos) << notes;
}

TEST_F(KitBuild, AnH2drumkitArchiveBuildsTheImageItsFolderBuilds) {
    const fs::path kit_dir = write_drumkit("kit", kFixtureInstruments);
    const auto xml = read(kit_dir / "drumkit.xml");
    // The archive holds the same bytes as the folder, one level down under Fixture/, so a
    // difference between the two images can come just from how the kit is read.
    std::vector<ArchiveEntry> entries = {{"Fixture/drumkit.xml", std::string(xml.begin(), xml.end())}};
    for (const char *name : {"kick-soft", "kick-hard", "snare", "hat", "conga"}) {
        const auto file = write_tone("kit/" + std::string(name) + ".wav", 0.5);
        const auto bytes = read(file);
        entries.push_back({"Fixture/" + std::string(name) + ".wav", std::string(bytes.begin(), bytes.end())});
    }
    write_archive(dir / "fixture.h2drumkit", entries);
    ASSERT_EQ(run({"--out", (dir / "from-folder.bin").string(), "--drumkit", kit_dir.string()}), 0) << err.str();
    ASSERT_EQ(run({"--out", (dir / "from-archive.bin").string(), "--drumkit", (dir / "fixture.h2drumkit").string()}), 0)
        << err.str();
    EXPECT_EQ(read(dir / "from-folder.bin"), read(dir / "from-archive.bin"));
    // The second run's messages are the ones left in err. The hat's 0.3 s is too long for its
    // track, and the note about it must name the archive and the entry inside it, as there is no
    // file on disk to point to.
    EXPECT_NE(err.str().find("fixture.h2drumkit:Fixture/hat.wav lasts 0.300 s"), std::string::npos) << err.str();
}

TEST_F(KitBuild, MapAndTrackOverrideTheNames) {
    const fs::path kit_dir = write_drumkit("kit", kFixtureInstruments);
    // The files start at one level, and the two the maps refer to are then written again at levels
    // of their own, so their peaks can be told apart.
    for (const char *name : {"kick-soft", "kick-hard", "snare", "hat", "conga"}) write_tone("kit/" + std::string(name) + ".wav", 0.5);
    write_tone("kit/kick-hard.wav", 0.8);
    write_tone("kit/conga.wav", 0.9);
    const fs::path own = write_tone("own.wav", 0.1);
    const fs::path out = dir / "sounds.bin";
    // The names in --map differ in case from those in the kit, so matching must ignore case. The
    // word default keeps the built-in sound on track 9 although Closed HH would go there.
    ASSERT_EQ(run({"--out", out.string(), "--drumkit", kit_dir.string(), "--map", "1=kick", "--map", "12=CONGA", "--map",
                   "9=default", "--track", "14=" + own.string()}),
              0)
        << err.str();
    EXPECT_NEAR(peak_in(out, 1), 0.8, 0.02) << "the kick on the snare's track";
    EXPECT_NEAR(peak_in(out, 12), 0.9, 0.02) << "the conga on the shaker's";
    EXPECT_NEAR(peak_in(out, 14), 0.1, 0.02) << "the file of --track";
    // Mapping the kick to track 1 moves it and does not copy it: track 0 falls back to its default
    // sound, and the snare loses its place.
    for (unsigned track : {0u, 9u}) EXPECT_TRUE(region_is_default(out, track)) << "track " << track;
    EXPECT_NE(printed.str().find("track 14 CLAVE    " + own.string() + "\n"), std::string::npos) << printed.str();
}

TEST_F(KitBuild, RefusesABadDrumkitNamingWhatIsWrong) {
    const fs::path kit_dir = write_drumkit("kit", kFixtureInstruments);
    // hat.wav is left out on purpose. The XML still names it, which is what the first case relies
    // on.
    for (const char *name : {"kick-soft", "kick-hard", "snare", "conga"}) write_tone("kit/" + std::string(name) + ".wav", 0.5);
    const fs::path congas = write_drumkit("congas", "<instrument><name>Conga</name><filename>conga.wav</filename></instrument>\n");
    write_tone("congas/conga.wav", 0.5);
    // Every file of a kit is a regular file inside its folder, by where it leads.
    const std::string snare = "<instrument><name>Snare</name><layer><filename>snare.wav</filename></layer></instrument>\n";
    const fs::path piped_xml = dir / "piped-xml", piped = write_drumkit("piped", snare), linked = write_drumkit("linked", snare),
                   linked_files = dir / "linked-files", linked_xml = dir / "linked-xml";
    fs::create_directories(piped_xml);
    ASSERT_EQ(::mkfifo((piped_xml / "drumkit.xml").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((piped / "snare.wav").c_str(), 0600), 0);
    write_tone("outside.wav", 0.5);
    // A relative link is resolved from the folder it lies in, so this one leads from linked/ up to
    // outside.wav. The target is a good sound file, which leaves its place as the reason to refuse
    // it.
    fs::create_symlink("../outside.wav", linked / "snare.wav");
    // This folder gets no drumkit.xml, so the file's own name, Snare.wav, says its track. The rule
    // about links must hold on this path too.
    fs::create_directories(linked_files);
    fs::create_symlink(dir / "outside.wav", linked_files / "Snare.wav");
    fs::create_directories(linked_xml);
    // The target is a readable drumkit.xml of another kit, so a build that followed the link would
    // get past this point and fail later with a different message.
    fs::create_symlink(kit_dir / "drumkit.xml", linked_xml / "drumkit.xml");
    const std::string out = (dir / "sounds.bin").string();
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    // The 10 in the first message is the line of the Closed HH in the XML: four lines of opening,
    // four for the kick and one for the snare come before it.
    const Case cases[] = {
        {{"--drumkit", kit_dir.string()},
         (kit_dir / "drumkit.xml").string() + ":10: instrument 'Closed HH': " + (kit_dir / "hat.wav").string() + ": no such file"},
        {{"--drumkit", kit_dir.string(), "--map", "0=Cowbell"},
         "--map 0=Cowbell: " + (kit_dir / "drumkit.xml").string() +
             " has no instrument of that name (it has 'Kick', 'Snare', 'Closed HH', 'Conga')"},
        {{"--map", "0=Kick"}, "--map requires --drumkit"},
        {{"--drumkit", (dir / "nowhere").string()}, (dir / "nowhere").string() + ": no such folder"},
        {{"--drumkit", congas.string()}, "no instrument's name says which track it is for ('Conga')"},
        {{"--drumkit", piped_xml.string()}, (piped_xml / "drumkit.xml").string() + ": is a pipe (FIFO), not a file"},
        {{"--drumkit", piped.string()}, (piped / "snare.wav").string() + ": is a pipe (FIFO), not a file"},
        {{"--drumkit", linked.string()},
         (linked / "snare.wav").string() + ": leads to " + (dir / "outside.wav").string() + ", outside the drumkit's folder " +
             linked.string()},
        {{"--drumkit", linked_files.string()},
         (linked_files / "Snare.wav").string() + ": leads to " + (dir / "outside.wav").string() +
             ", outside the drumkit's folder " + linked_files.string()},
        {{"--drumkit", linked_xml.string()},
         (linked_xml / "drumkit.xml").string() + ": leads to " + (kit_dir / "drumkit.xml").string() +
             ", outside the drumkit's folder " + linked_xml.string()},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"--out", out};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(run(args), 2) << c.says;
        EXPECT_NE(err.str().find(c.says), std::string::npos) << err.str();
        EXPECT_FALSE(fs::exists(out));
    }
}

}  // namespace
