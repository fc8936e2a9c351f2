// WAV files of the board's audio: written whole or not at all, read back as stereo frames.
#include "media/audio_file.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using vboard::StereoFrame;

// Round trips through write_wav, WavWriter and read_wav, together with the errors they must raise.
// The fixture gives each test a scratch directory and removes it with all its contents afterwards,
// so no test sees another's files. Some tests write their input with libsndfile or as raw bytes,
// which checks the reader apart from the writer. FloatFile and UnreadableSound add a parameter to
// the same fixture, and their tests run once for each table entry.
class AudioFile : public ::testing::Test {
protected:
    // The process id in the name keeps test processes running side by side out of each other's
    // directory.
    AudioFile() : dir(fs::path(::testing::TempDir()) / ("kuvo_audio_" + std::to_string(::getpid()))) {
        fs::create_directories(dir);
    }
    ~AudioFile() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(AudioFile, WrittenFramesReadBackWithTheirRate) {
    // The frames take in both ends of the 16-bit range and differ between left and right, so
    // clipping, a lost sign or swapped channels would show.
    const std::vector<StereoFrame> frames = {{0, 0}, {-32768, 32767}, {1234, -4321}};
    vboard::write_wav(dir / "a.wav", frames, 15625);
    const vboard::Audio back = vboard::read_wav(dir / "a.wav");
    EXPECT_EQ(back.rate, 15625u);
    EXPECT_EQ(back.frames, frames);
    // A finished write must not leave its temporary name behind.
    EXPECT_FALSE(fs::exists(dir / "a.wav.tmp"));
}

// The RIFF form holds sizes up to 4 GB; past that the file becomes RF64.
// The same switch at a small limit: every frame reads back, and the form is
// the one the size calls for.
TEST_F(AudioFile, StreamedFileBecomesRf64PastTheRiffLimit) {
    // 12 bytes of RIFF header, 8 + 28 of JUNK or ds64, 8 + 16 of fmt and 8 of data header make the
    // 80.
    constexpr uint64_t kHeader = 80;  // RIFF, JUNK/ds64, fmt and data headers
    constexpr uint64_t kFrames = 1000;
    // A RIFF size leaves out the first 8 bytes of the file: 80 - 8 + 4 * 1000 = 4072.
    constexpr uint64_t kFits = kHeader - 8 + 4 * kFrames;  // the RIFF size of kFrames frames
    struct Case {
        uint64_t riff_limit;
        int format;
    };
    // A limit of 4072 is just enough for plain WAV, 4071 is one byte short, and 0 makes even the
    // headers too large.
    for (const Case c : {Case{kFits, SF_FORMAT_WAV}, Case{kFits - 1, SF_FORMAT_RF64}, Case{0, SF_FORMAT_RF64}}) {
        SCOPED_TRACE("limit " + std::to_string(c.riff_limit));
        // Each limit has its own path; otherwise the file of the case before would break the check
        // that nothing is there yet.
        const fs::path path = dir / ("stream" + std::to_string(c.riff_limit) + ".wav");
        std::vector<StereoFrame> frames;
        {
            vboard::WavWriter wav(path, c.riff_limit);
            for (uint64_t i = 0; i < kFrames; ++i) {
                // The left value wraps past 32767: from i = 886 on, i * 37 no longer fits (886 *
                // 37 = 32782) and turns negative. The right one runs from 0 down to -999.
                frames.push_back({static_cast<int16_t>(i * 37), static_cast<int16_t>(-static_cast<int>(i))});
                wav.write(frames.back());
            }
            EXPECT_FALSE(fs::exists(path)) << "named only when finished";
            // The rate is given only here, after all the frames, so the header can't be complete
            // before this call.
            wav.finish(15625);
        }
        // Both forms have the same length, 4080 bytes: the ds64 chunk of RF64 takes the place of
        // the JUNK chunk and the samples stay where they are.
        EXPECT_EQ(fs::file_size(path), kHeader + 4 * kFrames);
        SF_INFO info{};
        SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
        // With no handle to ask, sf_strerror(nullptr) tells why the open failed.
        ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
        sf_close(f);
        // The mask keeps the container type and drops the sample encoding, which is not in
        // question here.
        EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, c.format);
        EXPECT_EQ(info.frames, static_cast<sf_count_t>(kFrames));
        const vboard::Audio back = vboard::read_wav(path);
        EXPECT_EQ(back.rate, 15625u);
        EXPECT_EQ(back.frames, frames);
    }
}

TEST_F(AudioFile, AnEmptyCaptureIsAValidFile) {
    // With no frames the file is headers only, and the rate must still come back from them.
    vboard::write_wav(dir / "empty.wav", {}, 16000);
    const vboard::Audio back = vboard::read_wav(dir / "empty.wav");
    EXPECT_EQ(back.rate, 16000u);
    EXPECT_TRUE(back.frames.empty());
}

TEST_F(AudioFile, MonoComesInBothChannels) {
    // For writing, libsndfile takes rate, channels and format from this struct, so they are set
    // before sf_open.
    SF_INFO info{};
    info.samplerate = 8000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    const fs::path path = dir / "mono.wav";
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    const short samples[] = {5, -7, 9};
    ASSERT_EQ(sf_writef_short(f, samples, 3), 3);
    // Closing completes the header and flushes the samples, so it has to come before read_wav.
    sf_close(f);
    const vboard::Audio back = vboard::read_wav(path);
    EXPECT_EQ(back.rate, 8000u);
    EXPECT_EQ(back.frames, (std::vector<StereoFrame>{{5, 5}, {-7, -7}, {9, 9}}));
}

// The parameter is the libsndfile sample encoding, combined with the WAV container in the test.
class FloatFile : public AudioFile, public ::testing::WithParamInterface<int> {};

// Float samples are full scale at 1.0 whatever the file's own peak: a quiet
// file stays quiet, beyond 1.0 clips.
TEST_P(FloatFile, ReadsAtItsTrueLevel) {
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | GetParam();
    const fs::path path = dir / "float.wav";
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    // Ten values, so five stereo frames; sf_writef_double counts frames, not values.
    const double samples[] = {0.25, -0.25, 0.5, -0.5, 1.0, -1.0, 1.5, -2.0, 0.0, 1e-6};
    ASSERT_EQ(sf_writef_double(f, samples, 5), 5);
    sf_close(f);
    const vboard::Audio back = vboard::read_wav(path);
    EXPECT_EQ(back.rate, 48000u);
    // The scale is 32767: 0.25 gives 8191.75, rounded to 8192, and -1.0 gives -32767. 1.5 and -2.0
    // clip to 32767 and -32768, and 1e-6 rounds to 0.
    EXPECT_EQ(back.frames, (std::vector<StereoFrame>{{8192, -8192}, {16384, -16384}, {32767, -32767}, {32767, -32768}, {0, 0}}));
}

INSTANTIATE_TEST_SUITE_P(Encodings, FloatFile, ::testing::Values(SF_FORMAT_FLOAT, SF_FORMAT_DOUBLE),
                         [](const ::testing::TestParamInfo<int> &info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names.
                             return std::string(info.param == SF_FORMAT_FLOAT ? "Float32" : "Float64");
                         });

TEST_F(AudioFile, AFailedWriteLeavesNothingAndNamesThePath) {
    // The parent directory does not exist, which is what makes the write fail. It must not be
    // created on the way either.
    const fs::path path = dir / "missing" / "out.wav";
    try {
        vboard::write_wav(path, std::vector<StereoFrame>{{1, 2}}, 15625);
        FAIL() << "expected an error";
    } catch (const std::runtime_error &e) {
        EXPECT_NE(std::string(e.what()).find("missing"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST_F(AudioFile, AnExistingFileIsReplacedWhole) {
    const fs::path path = dir / "b.wav";
    vboard::write_wav(path, std::vector<StereoFrame>{{1, 1}, {2, 2}}, 15625);
    // The second file is shorter and has another rate, so a frame or header left over from the
    // first would show.
    vboard::write_wav(path, std::vector<StereoFrame>{{3, 3}}, 16000);
    const vboard::Audio back = vboard::read_wav(path);
    EXPECT_EQ(back.rate, 16000u);
    EXPECT_EQ(back.frames, (std::vector<StereoFrame>{{3, 3}}));
}

struct BadSound {
    const char *what;
    // Makes the bad file at the path it is given.
    std::function<void(const fs::path &)> write;
    std::string reason;  // after "PATH: "
};

// GoogleTest finds this by the argument's type and prints the label in place of the struct's raw
// bytes.
void PrintTo(const BadSound &c, std::ostream *os) { *os << c.what; }

class UnreadableSound : public AudioFile, public ::testing::WithParamInterface<BadSound> {};

TEST_P(UnreadableSound, IsRefusedNamingTheFileAndWhy) {
    const fs::path path = dir / "bad.wav";
    GetParam().write(path);
    try {
        vboard::read_wav(path);
        FAIL() << "read";
    } catch (const vboard::AudioFileError &e) {
        // The whole message is compared, so a change of wording in the reader has to be made in
        // the table too.
        EXPECT_EQ(std::string(e.what()), path.string() + ": " + GetParam().reason);
    }
}

// Two frames of 32-bit float stereo, the second holding `bad` on channel 1.
auto float_file_with(double bad) {
    // `bad` is captured by value because the lambda is kept in the table long after this call has
    // returned.
    return [bad](const fs::path &path) {
        SF_INFO info{};
        info.samplerate = 16000;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr);
        // Frames and channels count from 0, so `bad` is at frame 1, channel 1, as the expected
        // messages say.
        const double samples[] = {0.5, -0.5, 0.25, bad};
        ASSERT_EQ(sf_writef_double(f, samples, 2), 2);
        sf_close(f);
    };
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnreadableSound,
    ::testing::Values(
        BadSound{"a NaN sample", float_file_with(std::nan("")), "frame 1, channel 1: NaN, not a sample"},
        BadSound{"an infinite sample", float_file_with(-HUGE_VAL), "frame 1, channel 1: an infinite value, not a sample"},
        BadSound{"more frames than the input takes (a sparse file: nothing read)",
                 [](const fs::path &path) {
                     // Mono 8-bit PCM: one byte a frame, the data chunk one frame past the limit.
                     const uint32_t data = (1u << 26) + 1;
                     // The length 44 is given because the header contains zero bytes, at which a
                     // plain C string would end. The dots hold the places of the two sizes.
                     std::string h("RIFF....WAVEfmt \x10\0\0\0\x01\0\x01\0\x80\x3e\0\0\x80\x3e\0\0\x01\0\x08\0data....", 44);
                     auto put = [&](size_t at, uint32_t v) {
                         // Low byte first, as RIFF stores its numbers.
                         for (int i = 0; i < 4; ++i) h[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
                     };
                     // The RIFF size is the 44 header bytes less the first 8, plus the data; the
                     // data size itself goes at offset 40.
                     put(4, 36 + data);
                     put(40, data);
                     // The temporary stream closes at the end of this statement, so the header is
                     // on disk before the file is resized.
                     std::ofstream(path, std::ios::binary) << h;
                     // Growing the file adds zeros without writing them, so a file of 64 MiB costs
                     // next to nothing.
                     fs::resize_file(path, 44 + data);
                 },
                 "67108865 frames, more than the codec input takes (67108864)"}));

TEST_F(AudioFile, ReadingWhatIsNoSoundNamesTheFile) {
    const fs::path path = dir / "text.wav";
    std::ofstream(path) << "not a sound";
    try {
        vboard::read_wav(path);
        FAIL() << "expected an error";
    } catch (const vboard::AudioFileError &e) {
        // rfind from position 0 is a "starts with" test: the message must open with the path, and
        // the rest is left free.
        EXPECT_EQ(std::string(e.what()).rfind(path.string() + ": ", 0), 0u) << e.what();
    }
    // A file that is not there gives the same error type as one that can't be understood.
    EXPECT_THROW(vboard::read_wav(dir / "absent.wav"), vboard::AudioFileError);
}

}  // namespace
