// kuvo-play, the interactive window, run under a virtual X server: it boots
// the firmware, calibrates the touch panel by itself and shows the track
// screen in its window, saves and restores the machine on F5 and F9, and it
// turns bad options away before any display.
#include "apps/play_layout.h"

#include <gtest/gtest.h>
#include <stb_image.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>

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

// F5 saves the machine and F9 puts it back: track 0, switched on by a key in
// between, is off again and the LCD shows what it showed after F5; and a
// window started from F5's file shows it too. Typed into the window as a
// person does (xdotool): F5 until one is taken on the track screen (it is
// refused while the panel is calibrated, and the firmware shows its track
// screen from about 3.7 s of virtual time on); the LCD read off the window as
// it is shown (ImageMagick's import) once it has stood still for half a second.
TEST(PlayWindow, F9PutsBackTheMachineF5Saved) {
    if (kPlay.empty()) GTEST_SKIP() << "kuvo-play was not built (SDL2 not found)";
    for (const char *tool : {"xvfb-run", "xdotool", "import"}) {
        if (std::system((std::string("command -v ") + tool + " > /dev/null 2>&1").c_str()) != 0) {
            GTEST_SKIP() << tool << " is not installed (make deps installs it)";
        }
    }
    const play::Layout layout(2);  // the default scale
    const auto dir = scratch("snapshots"), script = scratch("f5_f9.sh"), log = scratch("f5_f9.log"),
               errors = scratch("f5_f9.err");
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string lcd = std::to_string(layout.lcd.w) + "x" + std::to_string(layout.lcd.h) + "+" +
                            std::to_string(layout.lcd.x) + "+" + std::to_string(layout.lcd.y);
    std::ofstream(script) << "set -e\nlcd=" << lcd << R"(
play="$1" dir="$2"
# Each step waits for what it needs to see, however slowly this machine runs
# the window; a wait that gives up says what did not happen.
fail() { echo "$*" >&2; exit 1; }
look() { import -window "$win" -crop $lcd +repage -depth 8 "$dir/$1"; }
# The LCD once two looks half a second apart agree.
settled() {
    look look.ppm
    for i in $(seq 60); do
        sleep 0.5
        look "$1"
        cmp -s "$dir/look.ppm" "$dir/$1" && return
        cp "$dir/$1" "$dir/look.ppm"
    done
    fail "the LCD did not stand still for half a second in 30 s, for $1"
}
"$play" --cpu arm --out "$dir" > "$dir/play.log" &
pid=$!
for i in $(seq 600); do win=$(xdotool search --name Kuvo | head -1 || true); [ -n "$win" ] && break; sleep 0.1; done
[ -n "$win" ] || fail "no Kuvo window in 60 s"
xdotool windowfocus --sync "$win"
taken=
for i in $(seq 240); do
    xdotool key F5
    sleep 0.5
    at=$(grep -o "saved the machine at [0-9.]*" "$dir/play.log" | tail -1 | cut -d' ' -f5)
    [ -n "$at" ] && awk "BEGIN { exit !($at >= 4.5) }" && taken=$at && break
done
[ -n "$taken" ] || fail "F5 saved no machine at 4.5 s of board time or later in 120 s"
settled saved.ppm
xdotool key 1
for i in $(seq 600); do look changed.ppm; cmp -s "$dir/saved.ppm" "$dir/changed.ppm" || break; sleep 0.1; done
cmp -s "$dir/saved.ppm" "$dir/changed.ppm" && fail "key 1 changed nothing on the LCD in 60 s"
settled changed.ppm
xdotool key F9
for i in $(seq 600); do grep -q "restored the machine" "$dir/play.log" && break; sleep 0.1; done
grep -q "restored the machine" "$dir/play.log" || fail "F9 restored nothing in 60 s"
settled restored.ppm
xdotool key Escape
wait $pid
last=$(grep -o " in [^;]*\.kuvosnap;" "$dir/play.log" | tail -1 | cut -c5- | tr -d ';')
"$play" --cpu arm --from "$last" --screenshot-after 1 "$dir/from.png" > "$dir/from.log"
)";
    const int rc = run_play("xvfb-run -a -s '-screen 0 1024x768x24' bash '" + script.string() + "'", "'" + dir.string() + "'",
                            log, errors);
    const std::string played = read_file(dir / "play.log");
    ASSERT_EQ(rc, 0) << read_file(log) << read_file(errors) << played;
    EXPECT_NE(played.find("kuvo-play: saved the machine at "), std::string::npos) << played;
    EXPECT_NE(played.find(" in " + (dir / "snapshot-1.kuvosnap").string() + "; F9 restores it"), std::string::npos) << played;
    EXPECT_NE(played.find("kuvo-play: restored the machine as it was at "), std::string::npos) << played;
    EXPECT_EQ(read_file(dir / "snapshot-1.kuvosnap").substr(0, 8), "KUVOSNAP") << "the snapshot's file";

    const Image saved = load(dir / "saved.ppm"), changed = load(dir / "changed.ppm"), restored = load(dir / "restored.ppm"),
                from = load(dir / "from.png");
    for (const Image *img : {&saved, &changed, &restored}) {
        ASSERT_NE(img->rgb, nullptr) << "a look at the window is missing; " << read_file(errors);
        ASSERT_EQ(img->w, layout.lcd.w);
        ASSERT_EQ(img->h, layout.lcd.h);
    }
    ASSERT_NE(from.rgb, nullptr) << read_file(dir / "from.log");
    ASSERT_EQ(from.w, layout.width);
    // The LCD's pixels that differ from the one after F5 (`img`'s LCD at x0, y0),
    // and whether track 0's marker cell at (50, 16) is among them.
    const auto differing = [&](const Image &img, int x0, int y0) {
        std::pair<int, bool> d{0, false};
        for (int y = 0; y < layout.lcd.h; ++y) {
            for (int x = 0; x < layout.lcd.w; ++x) {
                if (std::memcmp(img.at(x0 + x, y0 + y), saved.at(x, y), 3) != 0) {
                    ++d.first;
                    d.second |= x / 2 >= 50 && x / 2 < 58 && y / 2 >= 16 && y / 2 < 32;
                }
            }
        }
        return d;
    };
    const auto [after_key, marker] = differing(changed, 0, 0);
    EXPECT_GT(after_key, 0) << "key 1 changed nothing on the screen";
    EXPECT_TRUE(marker) << "track 0's marker did not change with key 1";
    EXPECT_EQ(differing(restored, 0, 0).first, 0) << "the screen after F9 is not the one after F5";
    EXPECT_EQ(differing(from, layout.lcd.x, layout.lcd.y).first, 0) << "the window started from F5's file shows another screen";
    if (!HasFailure()) std::filesystem::remove_all(dir);  // a snapshot file for each F5
}

TEST(PlayWindow, RefusesAMissingKitBeforeOpeningAWindow) {
    if (kPlay.empty()) GTEST_SKIP() << "kuvo-play was not built (SDL2 not found)";
    const auto log = scratch("nokit.log");
    const int rc = run_play("", "--cpu native --kit /no/such/kit.bin", log);
    EXPECT_EQ(rc, 2);
    EXPECT_NE(read_file(log).find("/no/such/kit.bin"), std::string::npos) << read_file(log);
}

}  // namespace
