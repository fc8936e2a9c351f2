// The animation encoders read back by independent decoders (our chunk reader
// over zlib for APNG, stb_image for GIF): every frame as it was added, each
// shown for the time until the next.
#include "media/animation.h"
#include "animation_reader.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using vboard::Animation;
using vboard::IndexedPicture;
using vboard::Rgb;

// Builds n colours that differ in their first two components, so a wrong index in a decoded frame
// shows as a wrong colour. The third component wraps at 256: index 37 gives 259, stored as 3. The
// round trip writes pictures with this palette, then compares the decoded RGB with the same
// palette applied by rgb_of. An index must be below n, which may be at most 256 for the colours to
// stay distinct.
std::vector<Rgb> palette(size_t n) {
    std::vector<Rgb> p;
    for (size_t i = 0; i < n; ++i) p.push_back({static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 7)});
    return p;
}

std::vector<uint8_t> rgb_of(const IndexedPicture &picture, const std::vector<Rgb> &pal) {
    std::vector<uint8_t> out;
    for (uint8_t i : picture.pixels) out.insert(out.end(), pal[i].begin(), pal[i].end());
    return out;
}

struct Sequence {
    const char *name;
    size_t colours;
    // Frames of 160 x 120: noise (long LZW codes, the table starting over),
    // a flat fill, one pixel changed, nothing changed, one colour in a corner.
    std::vector<IndexedPicture> frames() const {
        // The fixed seed gives the same noise on every call, so a failure can be repeated.
        std::mt19937 random(7);
        std::vector<IndexedPicture> f;
        IndexedPicture p(160, 120);
        for (uint8_t &px : p.pixels) px = static_cast<uint8_t>(random() % colours);
        f.push_back(p);
        p.fill(0, 0, 160, 120, static_cast<uint8_t>(colours - 1));
        f.push_back(p);
        p.at(159, 119) = 0;
        f.push_back(p);
        f.push_back(p);
        // The colour is 13 of 26 or 128 of 256; with two colours it is 1, the colour already
        // there, so that frame repeats the one before.
        p.fill(0, 0, 3, 2, static_cast<uint8_t>(colours / 2));
        f.push_back(p);
        return f;
    }
};

class AnimationRoundTrip : public ::testing::TestWithParam<Sequence> {
protected:
    TempDir dir;
};

TEST_P(AnimationRoundTrip, EveryFrameReadsBackAsAddedForItsTime) {
    const std::vector<vboard::Picos> at = {0, vboard::millis(20), vboard::millis(60), vboard::millis(1060),
                                           vboard::millis(1080)};
    const auto pal = palette(GetParam().colours);
    const auto pictures = GetParam().frames();
    for (const char *file : {"movie.png", "movie.gif"}) {
        SCOPED_TRACE(file);
        {
            // The inner scope destroys the writer before the file is read back.
            Animation a(dir / file, 160, 120, pal);
            for (size_t i = 0; i < pictures.size(); ++i) {
                a.add(pictures[i], at[i]);
                EXPECT_FALSE(std::filesystem::exists(dir / file)) << "named only when finished";
            }
            // The argument is how long the last frame is shown, not a time on the scale of add:
            // the last frame came at 1080 ms and its delay reads back as 500.
            a.finish(vboard::millis(500));
        }
        const Movie m = read_movie(dir / file);
        ASSERT_EQ(m.width, 160);
        ASSERT_EQ(m.height, 120);
        ASSERT_EQ(m.frames.size(), pictures.size());
        for (size_t i = 0; i < pictures.size(); ++i) {
            EXPECT_EQ(m.frames[i], rgb_of(pictures[i], pal)) << "frame " << i;
        }
        // The first four delays are differences of neighbouring times, such as 1060 - 60 = 1000.
        // All five are multiples of 10 ms, the unit GIF counts in, so both formats can hold them
        // exactly.
        EXPECT_EQ(m.delays_ms, (std::vector<double>{20, 40, 1000, 20, 500}));
    }
}

INSTANTIATE_TEST_SUITE_P(Palettes, AnimationRoundTrip,
                         ::testing::Values(Sequence{"TwoColours", 2}, Sequence{"BoardColours", 26},
                                           Sequence{"FullPalette", 256}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Animation, RefusesWhatItCannotWrite) {
    EXPECT_THROW(Animation::format_of("movie.mp4"), std::invalid_argument);
    TempDir dir;
    EXPECT_THROW(Animation(dir / "movie.mp4", 4, 4, palette(2)), std::invalid_argument);
    Animation a(dir / "movie.png", 4, 4, palette(2));
    EXPECT_THROW(a.finish(0), std::logic_error) << "no frames";
    EXPECT_THROW(a.add(IndexedPicture(4, 5), 0), std::invalid_argument) << "another size";
    // The refused calls leave the writer usable, and the first frame need not be at time 0.
    a.add(IndexedPicture(4, 4), vboard::millis(5));
    EXPECT_THROW(a.add(IndexedPicture(4, 4), vboard::millis(5)), std::invalid_argument) << "not later";
}

TEST(Animation, ApngLoopsAndItsStillImageIsTheFirstFrame) {
    TempDir dir;
    const auto pal = palette(3);
    IndexedPicture first(8, 2, 1), second(8, 2, 2);
    {
        Animation a(dir / "m.png", 8, 2, pal);
        a.add(first, 0);
        a.add(second, vboard::millis(40));
        // APNG stores a delay as a fraction of two 16-bit numbers: 70000/1000 does not fit,
        // 7000/100 does.
        a.finish(vboard::seconds(70));  // past 65.535 s: counted in 1/100 s
    }
    const Movie m = read_apng(dir / "m.png");
    // In APNG a play count of 0 means endless repetition.
    EXPECT_EQ(m.plays, 0u);
    EXPECT_EQ(m.delays_ms, (std::vector<double>{40, 70000}));
    int w = 0, h = 0, n = 0;
    // Asking for 3 channels makes stb_image return plain RGB whatever the file holds, 8 x 2 x 3 =
    // 48 bytes, the layout rgb_of produces.
    std::unique_ptr<stbi_uc, void (*)(void *)> still(stbi_load((dir / "m.png").c_str(), &w, &h, &n, 3), stbi_image_free);
    ASSERT_NE(still, nullptr) << "a plain PNG reader reads it";
    EXPECT_EQ(std::vector<uint8_t>(still.get(), still.get() + 8 * 2 * 3), rgb_of(first, pal));
}

}  // namespace
