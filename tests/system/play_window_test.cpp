// kuvo-play, the interactive window, run under a virtual X server: it boots
// the firmware, calibrates the touch panel by itself and shows the track
// screen in its window, and it turns bad options away before any display.
#include "apps/play_layout.h"

#include <gtest/gtest.h>
#include <stb_image.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

namespace {

#ifdef KUVO_PLAY
const std::string kPlay = KUVO_PLAY;
#else
const std::string kPlay;
#endif

std::filesystem::path scratch(const std::string &name) {
    const auto dir = std::filesystem::temp_directory_path() / ("kuvo_play_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return dir / name;
}

std::string read_file(const std::filesystem::path &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs kuvo-play with `args` (leak checks off: the X and GL libraries keep
// what they allocate), its output into `log` and its errors into `errors`
// (or `log`); the exit code. The sound goes to ALSA's device of a name that
// does not exist: no sound device, whatever the machine has.
int run_play(const std::string &prefix, const std::string &args, const std::filesystem::path &log,
             const std::filesystem::path &errors = {}) {
    const std::string cmd = "SDL_AUDIODRIVER=alsa AUDIODEV=kuvo-no-such-device ASAN_OPTIONS=detect_leaks=0 " + prefix +
                            " '" + kPlay + "' " + args + " > '" + log.string() + "' " +
                            (errors.empty() ? std::string("2>&1") : "2> '" + errors.string() + "'");
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Image {
    int w = 0, h = 0;
    std::unique_ptr<unsigned char, void (*)(void *)> rgb{nullptr, stbi_image_free};
    const unsigned char *at(int x, int y) const { return rgb.get() + (static_cast<size_t>(y) * w + x) * 3; }
};

Image load(const std::filesystem::path &path) {
    Image img;
    int channels = 0;
    img.rgb.reset(stbi_load(path.c_str(), &img.w, &img.h, &channels, 3));
    return img;
}

TEST(PlayWindow, ShowsTheTrackScreenInTheWindowAfterStartUp) {
    if (kPlay.empty()) GTEST_SKIP() << "kuvo-play was not built (SDL2 not found)";
    if (std::system("command -v xvfb-run > /dev/null 2>&1") != 0) {
        GTEST_SKIP() << "xvfb-run is not installed (apt-get install xvfb): no X server to open the window on";
    }
    constexpr int kScale = 2;
    const auto png = scratch("window.png"), log = scratch("window.log"), errors = scratch("window.err");
    std::filesystem::remove(png);
    const int rc = run_play("xvfb-run -a -s '-screen 0 1024x768x24'",
                            "--cpu native --scale " + std::to_string(kScale) + " --screenshot-after 6 '" + png.string() + "'",
                            log, errors);
    ASSERT_EQ(rc, 0) << read_file(log) << read_file(errors);
    // The mixer ran for 2 s without a sound device, and nothing complained about it.
    EXPECT_EQ(read_file(errors), "");

    const Image img = load(png);
    ASSERT_NE(img.rgb, nullptr) << png << " is missing or not a PNG; " << read_file(log);
    const play::Layout layout(kScale);
    ASSERT_EQ(img.w, layout.width);
    ASSERT_EQ(img.h, layout.height);

    // Each LCD pixel is a uniform 2 x 2 block of one of the sixteen greys.
    std::set<int> levels;
    for (int y = 0; y < play::Layout::kLcdHeight; ++y) {
        for (int x = 0; x < play::Layout::kLcdWidth; ++x) {
            const unsigned char *p = img.at(layout.lcd.x + x * kScale, layout.lcd.y + y * kScale);
            ASSERT_TRUE(p[0] == p[1] && p[1] == p[2] && (255 - p[0]) % 17 == 0)
                << "LCD pixel (" << x << ", " << y << ") is not a grey level: " << int(p[0]) << "," << int(p[1]) << ","
                << int(p[2]);
            for (int dy = 0; dy < kScale; ++dy) {
                for (int dx = 0; dx < kScale; ++dx) {
                    const unsigned char *q = img.at(layout.lcd.x + x * kScale + dx, layout.lcd.y + y * kScale + dy);
                    ASSERT_TRUE(q[0] == p[0] && q[1] == p[1] && q[2] == p[2]) << "LCD pixel (" << x << ", " << y << ") split";
                }
            }
            levels.insert((255 - p[0]) / 17);
        }
    }
    EXPECT_GE(levels.size(), 3u) << "the LCD area is (nearly) uniform: the track screen is not shown";

    // The track screen: track 0's marker cell at (50, 16) holds a black "X" on white.
    int black = 0, white = 0;
    for (int y = 16; y < 32; ++y) {
        for (int x = 50; x < 58; ++x) {
            const int level = (255 - img.at(layout.lcd.x + x * kScale, layout.lcd.y + y * kScale)[0]) / 17;
            black += level == 15;
            white += level == 0;
        }
    }
    EXPECT_GT(black, 0) << "no marker at track 0";
    EXPECT_GT(white, 0) << "no marker at track 0";
}

TEST(PlayWindow, RefusesAMissingKitBeforeOpeningAWindow) {
    if (kPlay.empty()) GTEST_SKIP() << "kuvo-play was not built (SDL2 not found)";
    const auto log = scratch("nokit.log");
    const int rc = run_play("", "--cpu native --kit /no/such/kit.bin", log);
    EXPECT_EQ(rc, 2);
    EXPECT_NE(read_file(log).find("/no/such/kit.bin"), std::string::npos) << read_file(log);
}

}  // namespace
