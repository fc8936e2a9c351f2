// The runner as a user meets it: kuvo-run started on small scripts in a
// scratch folder, judged by its exit status, its messages and the files it
// leaves in the out folder. Runs that boot the firmware do so on both CPUs.
#include "built_board.h"
#include "temp_dir.h"
#include "animation_reader.h"
#include "media/audio_file.h"
#include "cpus.h"
#include "small_disk.h"
#include "vcd_reader.h"
#include "run/video.h"
#include "media/waveform.h"
#include "xml_reader.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>

namespace {

// Starts the real runner through the shell and checks it from outside. Each test gets its own
// scratch folder; script puts input there, and run executes the program in it and returns the exit
// status with both output streams. Two parameterised suites cover scripts that do not parse and
// bad options, which must leave no out folder. The other tests cover a failed expectation, which
// still writes a summary, and a full passing run whose files are checked against each other.
const std::filesystem::path kRunner = std::filesystem::path(KUVO_BINARY_DIR) / "vboard/apps/kuvo-run";

struct Exit {
    int status = -1;  // exit status, -1 when killed by a signal
    std::string out, err;
};

class Runner : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(kRunner)) FAIL() << kRunner << " is missing: build the kuvo-run target first";
    }

    // Runs kuvo-run in the scratch folder with `args` (shell words) and the out folder `out`.
    Exit run(const std::string &args, bool quiet = true, const std::string &out = "out") {
        const std::string command = "cd '" + dir.path().string() + "' && '" + kRunner.string() + "' " + args +
                                    " --out " + out + (quiet ? " --quiet" : "") + " >stdout.txt 2>stderr.txt";
        const int raw = std::system(command.c_str());
        Exit r;
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = read_file(dir / "stdout.txt");
        r.err = read_file(dir / "stderr.txt");
        std::filesystem::remove(dir / "stdout.txt");
        std::filesystem::remove(dir / "stderr.txt");
        return r;
    }

    void script(const std::string &name, const std::string &text) { write_file(dir / name, text); }

    TempDir dir;
};

// The number after "key": in summary.json, or nullopt; "null" reads as nullopt too.

// The text of a number in summary.json, as written.
std::string json_text(const std::string &json, const std::string &key) {
    std::smatch m;
    return std::regex_search(json, m, std::regex("\"" + key + "\": (-?[0-9.eE+-]+)[,\n]")) ? m[1].str() : "";
}

std::optional<double> json_number(const std::string &json, const std::string &key) {
    const std::string text = json_text(json, key);
    if (text.empty()) return std::nullopt;
    return std::stod(text);
}

struct Malformed {
    const char *name;
    const char *text;
    const char *message;  // all of stderr
};

// Lets googletest print the case by name in its reports instead of as raw bytes.
std::ostream &operator<<(std::ostream &os, const Malformed &m) { return os << m.name; }

class MalformedScript : public Runner, public ::testing::WithParamInterface<Malformed> {};

TEST_P(MalformedScript, ExitsTwoWithFileAndLineAndWritesNothing) {
    script("bad.kuvo", GetParam().text);
    const Exit r = run("bad.kuvo --cpu native");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, GetParam().message);
    EXPECT_FALSE(std::filesystem::exists(dir / "out")) << "nothing written for a script that does not parse";
}

INSTANTIATE_TEST_SUITE_P(
    Lines, MalformedScript,
    ::testing::Values(Malformed{"KeyOutOfRange", "calibrate\npress 16\n", "bad.kuvo:2: press: key 16 out of range 0..15\n"},
                      Malformed{"UnknownAction", "# start\n\nfly away\n", "bad.kuvo:3: unknown action 'fly'\n"},
                      Malformed{"DurationWithoutUnit", "wait 1\n", "bad.kuvo:1: bad duration '1'\n"},
                      Malformed{"BadCondition", "wait 10ms\nexpect marker 3 sideways\n",
                                "bad.kuvo:2: marker: expected on or off, found 'sideways'\n"},
                      Malformed{"EveryFaultyLine", "press 16\nwait 1s\nwait 1\nfly\n",
                                "bad.kuvo:1: press: key 16 out of range 0..15\nbad.kuvo:3: bad duration '1'\n"
                                "bad.kuvo:4: unknown action 'fly'\n"},
                      Malformed{"ScreenshotOutsideTheOutFolder", "wait 10ms\nscreenshot ../../escape.png\n",
                                "bad.kuvo:2: screenshot: file name '../../escape.png' climbs out of the out folder with '..'\n"}),
    [](const ::testing::TestParamInfo<Malformed> &info) { return std::string(info.param.name); });

class RunnerOn : public Runner, public ::testing::WithParamInterface<vboard::CpuKind> {
protected:
    std::string cpu() const { return " --cpu " + std::string(vboard::cpu_kind_name(GetParam())); }
};

TEST_P(RunnerOn, FailedExpectExitsOneNamingLineExpectedAndSeen) {
    script("fail.kuvo", "wait 100ms\nexpect segs shows 8\nexpect segs off\n");
    const Exit r = run("fail.kuvo" + cpu());
    EXPECT_EQ(r.status, 1);
    // The digit is dark at start-up: line 2 fails, line 3 holds.
    EXPECT_NE(r.err.find("fail.kuvo:2: expected segs shows 8, saw latch 0xFF (off)\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("fail.kuvo:3"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << "--quiet: failures on stderr, nothing else";
    const std::string summary = read_file(dir / "out/summary.json");
    EXPECT_NE(summary.find("\"result\": \"failed\""), std::string::npos) << summary;
    EXPECT_NE(summary.find("\"stop\": \"script finished\""), std::string::npos) << "an expect does not end the run";
    // The screen when line 2 failed, which line 3 left as it was.
    EXPECT_EQ(read_file(dir / "out/failure-2.png"), read_file(dir / "out/final.png"));
    EXPECT_FALSE(std::filesystem::exists(dir / "out/failure-3.png"));
    EXPECT_NE(summary.find("fail.kuvo:2: expected segs shows 8"), std::string::npos) << summary;
}

// A press shorter than the keypad's scan (the firmware waits 30 ms after the
// key goes down before it reads the matrix) never reaches the firmware: the
// run says so, naming the line, and goes on.
TEST_P(RunnerOn, AStrokeTheFirmwareNeverReadIsAWarningNamingItsLine) {
    script("lost.kuvo", "calibrate\nwait until marker 15 off\npress 0 for 10ms\nwait 300ms\nexpect track 0 off\n");
    const Exit r = run("lost.kuvo" + cpu(), false);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string warning = "lost.kuvo:3: key 0, down at ";
    EXPECT_NE(r.err.find("warning: " + warning), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" for 0.010 s, was never read by the firmware: the keypad was not scanned while it was down"),
              std::string::npos)
        << r.err;
    EXPECT_NE(read_file(dir / "out/summary.json").find("\"lost_input\": [\n    \"" + warning), std::string::npos);
}

TEST_P(RunnerOn, PassingScriptWritesItsOutputs) {
    // The mixer starts as the track screen is finished (marker 15 is drawn
    // last), which the script sees within one 1 ms poll; 1.2 s follow.
    script("ok.kuvo",
           "calibrate\n"
           "wait until marker 15 off timeout 3s\n"
           "press 12\n"
           "wait 1s\n"
           "expect uart contains \"Kuvo Firmware 0.01\"\n");
    const Exit r = run("ok.kuvo --vcd board.vcd" + cpu());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "") << "--quiet";

    const std::filesystem::path out = dir / "out";
    for (const char *name : {"audio.wav", "audio.png", "final.png", "uart.log", "summary.json"}) {
        EXPECT_TRUE(std::filesystem::is_regular_file(out / name)) << name;
    }
    for (const auto &e : std::filesystem::directory_iterator(out)) {
        EXPECT_NE(e.path().extension(), ".tmp") << "left behind: " << e.path();
    }
    EXPECT_NE(read_file(out / "uart.log").find("Kuvo Firmware 0.01"), std::string::npos);
    const std::string png = read_file(out / "final.png");
    ASSERT_GE(png.size(), 24u);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(png.substr(16, 8), std::string("\0\0\x01\x40\0\0\0\xf0", 8)) << "320 x 240";

    const std::string summary = read_file(out / "summary.json");
    EXPECT_NE(summary.find("\"result\": \"ok\""), std::string::npos) << summary;
    EXPECT_NE(summary.find("\"fatal_error\": null"), std::string::npos) << summary;
    const auto virtual_s = json_number(summary, "virtual_time_s"), ticks = json_number(summary, "ticks"),
               frames = json_number(summary, "frames"), underruns = json_number(summary, "underruns"),
               wall_s = json_number(summary, "wall_time_s"), factor = json_number(summary, "real_time_factor");
    ASSERT_TRUE(virtual_s && ticks && frames && underruns && wall_s && factor) << summary;
    // Calibration (about 3.5 s), start-up and 1.2 s on the track screen. Timer 0 asks
    // for 15625 ticks a second, the line's rate, and each is served.
    EXPECT_GT(*virtual_s, 4.5);
    EXPECT_LT(*virtual_s, 6.5);
    EXPECT_EQ(json_number(summary, "timer0_period_us"), 64);
    EXPECT_EQ(json_number(summary, "timer0_rate_hz"), 15625);
    EXPECT_EQ(json_number(summary, "line_rate_hz"), 15625);
    EXPECT_NE(summary.find("\"iis_prescaler\": \"table\""), std::string::npos) << summary;
    // 1.2 s of ticks from the mixer's start, seen within a 1 ms poll (16 ticks).
    EXPECT_GE(*ticks, 1.2 * 15625);
    EXPECT_LE(*ticks, 1.2 * 15625 + 16);
    const auto lost = json_number(summary, "ticks_lost");
    ASSERT_TRUE(lost) << summary;
    EXPECT_EQ(*lost, 0) << "no request comes while a tick runs";
    // Each tick finds room in the FIFO: next to no time waiting for it.
    const auto wait_share = json_number(summary, "put_sample_wait_share");
    ASSERT_TRUE(wait_share) << summary;
    EXPECT_LT(*wait_share, 0.01);
    // Where the time went adds up to the run: the handlers (the mixer's
    // TIMER0 alone here), IDLE, the waits for FIFO room and the main loop.
    const auto timer0 = json_number(summary, "TIMER0"), idle = json_number(summary, "idle"),
               fifo = json_number(summary, "fifo_wait"), main_loop = json_number(summary, "main_loop");
    ASSERT_TRUE(timer0 && idle && fifo && main_loop) << summary;
    EXPECT_NE(summary.find("\"handlers\": {\n      \"TIMER0\": " + json_text(summary, "TIMER0") + "\n    }"),
              std::string::npos)
        << summary;
    EXPECT_EQ(*fifo, *wait_share);
    EXPECT_GT(*timer0, 0);
    EXPECT_GT(*main_loop, 0);
    EXPECT_NEAR(*timer0 + *idle + *fifo + *main_loop, 1.0, 1e-5) << summary;
    // The mixer's ticks in core cycles, against the cycles between two ticks.
    const auto budget = json_number(summary, "budget_cycles"), worst = json_number(summary, "worst_cycles"),
               typical = json_number(summary, "typical_cycles"), worst_share = json_number(summary, "worst_share"),
               measured = json_number(summary, "measured_ticks");
    ASSERT_TRUE(budget && worst && typical && worst_share && measured) << summary;
    EXPECT_EQ(*budget, *json_number(summary, "timer0_period_us") * 64);
    EXPECT_GE(*worst, *typical);
    EXPECT_GT(*typical, 0);
    EXPECT_NEAR(*worst_share, *worst / *budget, 1e-5);
    EXPECT_NEAR(*measured, *ticks, 1);
    // Every tick's frame went out on the line, after the frames of silence
    // the firmware times the line with at its start (a full FIFO, then 10 ms
    // of them: 160), up to the four frames the FIFO holds at the end; the
    // rest were underruns, all before the mixer's first tick.
    EXPECT_NEAR(*frames - *underruns - *ticks, 160, 5);
    EXPECT_GT(*wall_s, 0);
    EXPECT_NEAR(*factor, *virtual_s / *wall_s, 0.05 * *factor);

    // The trace: key 12's contact closed from the press on and, after the
    // chatter of its release, open at most 6 ms after the press's 200 ms;
    // and a timer-0 request for every tick served.
    const VcdTrace vcd(dir / "board.vcd");
    const auto &keys = vcd.of("keys.KEYS");
    const auto press = std::find_if(keys.begin(), keys.end(), [](const VcdChange &c) { return c.value == 1u << 12; });
    ASSERT_NE(press, keys.end());
    EXPECT_EQ(keys.back().value, 0u);
    EXPECT_GE(keys.back().time - press->time, 200'000'000'000u);
    EXPECT_LE(keys.back().time - press->time, 206'000'000'000u);
    EXPECT_TRUE(std::all_of(press, keys.end(), [](const VcdChange &c) { return (c.value & ~(1u << 12)) == 0; }));
    size_t requests = 0;
    for (const VcdChange &c : vcd.of("irq.TIMER0")) requests += c.value;
    EXPECT_NEAR(static_cast<double>(requests), *ticks, 2);

    const vboard::Audio audio = vboard::read_wav(out / "audio.wav");
    EXPECT_EQ(audio.rate, 15625u);
    EXPECT_EQ(static_cast<double>(audio.frames.size()), *frames);
    int peak = 0;
    for (const auto &f : audio.frames) peak = std::max(peak, std::abs(static_cast<int>(f[0])));
    EXPECT_GT(peak, 1000) << "track 12 was heard";
}

struct Ending {
    const char *script;
    const char *args;
    const char *stop;    // summary.json's "stop"
    const char *detail;  // the start of its "stop_detail"
};

// summary.json names what ended the run, and stderr says the same failure.
TEST_P(RunnerOn, SummaryGivesTheTrueStopReason) {
    const Ending endings[] = {
        {"wait 50ms\nwait until segs shows 8 timeout 100ms\nwait 1s\n", "", "wait timed out",
         "end.kuvo:2: timed out after 100ms waiting for segs shows 8, saw latch 0xFF (off)"},
        {"wait 50ms\nexpect led left on\nexpect led right on\n", "--stop-at-first-failure", "first failure",
         "end.kuvo:2: expected led left on, saw"},
        {"wait 10s\n", "--seconds 0.2", "time limit", ""},
        {"wait 50ms\n", "", "script finished", ""},
    };
    for (const Ending &e : endings) {
        SCOPED_TRACE(e.stop);
        script("end.kuvo", e.script);
        const Exit r = run(std::string("end.kuvo ") + e.args + cpu());
        const std::string summary = read_file(dir / "out/summary.json");
        EXPECT_NE(summary.find(std::string("\"stop\": \"") + e.stop + "\""), std::string::npos) << summary;
        EXPECT_NE(summary.find(std::string("\"stop_detail\": \"") + e.detail), std::string::npos) << summary;
        if (*e.detail != '\0') {
            EXPECT_NE(r.err.find(e.detail), std::string::npos) << r.err;
        }
        EXPECT_EQ(std::filesystem::exists(dir / "out/failure-2.png"), *e.detail != '\0') << "the screen of a failed check";
        std::filesystem::remove_all(dir / "out");
    }
}

// Key k lit in frame f of the runner's video.
bool key_held(const Movie &m, size_t f, int k) {
    const vboard::Rgb lit = vboard::VideoRecorder::palette()[vboard::VideoRecorder::kKeyDown];
    return std::memcmp(m.pixel(f, vboard::VideoRecorder::key(k).x + 1, vboard::VideoRecorder::key(k).y + 1), lit.data(), 3) == 0;
}

// The video read back, as an animated PNG and as a GIF: it starts at 0,
// adds a frame only when the look changed, at most every 20 ms, shows each
// press of the keys as it happened, and ends on final.png. Recording it
// changes nothing in the run.
TEST_P(RunnerOn, VideoShowsEachChangeOfTheBoardAndEndsOnTheFinalScreen) {
    using vboard::VideoRecorder;
    script("keys.kuvo", "wait 100ms\npress 3 for 100ms\nwait 100ms\npress 3+5 for 100ms\nwait 110ms\n");
    ASSERT_EQ(run("keys.kuvo" + cpu()).status, 0);
    const std::string audio = read_file(dir / "out/audio.wav");
    for (const char *file : {"keys.png", "keys.gif"}) {
        SCOPED_TRACE(file);
        const Exit r = run(std::string("keys.kuvo --video ") + file + cpu());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(dir / "out/audio.wav"), audio) << "the recording changed the run";
        const Movie m = read_movie(dir / file);
        ASSERT_EQ(m.width, VideoRecorder::kWidth);
        ASSERT_EQ(m.height, VideoRecorder::kHeight);
        ASSERT_GE(m.frames.size(), 5u);

        auto orange = [&](size_t f, int k) { return key_held(m, f, k); };
        // The keys held in each frame, where they changed, and when.
        std::vector<std::pair<double, std::set<int>>> changes;
        double t = 0;
        for (size_t f = 0; f < m.frames.size(); ++f) {
            std::set<int> held;
            for (int k = 0; k < 16; ++k) {
                if (orange(f, k)) held.insert(k);
            }
            if (changes.empty() || changes.back().second != held) changes.emplace_back(t, held);
            if (f + 1 < m.frames.size()) {
                EXPECT_GE(m.delays_ms[f], 20) << "frame " << f;
                EXPECT_EQ(std::fmod(m.delays_ms[f], 20), 0) << "frame " << f << ": on the 20 ms grid";
                // Something besides the time changed.
                bool differs = false;
                for (int y = 0; y < m.height && !differs; ++y) {
                    for (int x = 0; x < m.width && !differs; ++x) {
                        const auto &box = VideoRecorder::kTime;
                        if (x >= box.x && x < box.x + box.w && y >= box.y && y < box.y + box.h) continue;
                        differs = std::memcmp(m.pixel(f, x, y), m.pixel(f + 1, x, y), 3) != 0;
                    }
                }
                EXPECT_TRUE(differs) << "frames " << f << " and " << f + 1 << " show the same";
            }
            t += m.delays_ms[f];
        }
        ASSERT_EQ(changes.size(), 5u);
        const std::set<int> none, three{3}, both{3, 5};
        const std::pair<std::set<int>, double> expected[] = {{none, 0}, {three, 100}, {none, 200}, {both, 300}, {none, 400}};
        for (size_t i = 0; i < changes.size(); ++i) {
            EXPECT_EQ(changes[i].second, expected[i].first) << "change " << i;
            EXPECT_GE(changes[i].first, expected[i].second) << "change " << i;
            EXPECT_LE(changes[i].first, expected[i].second + 20) << "change " << i << ": seen within 20 ms";
        }

        int w = 0, h = 0, n = 0;
        std::unique_ptr<stbi_uc, void (*)(void *)> final_png(stbi_load((dir / "out/final.png").c_str(), &w, &h, &n, 3),
                                                             stbi_image_free);
        ASSERT_NE(final_png, nullptr);
        for (int y = 0; y < h; ++y) {
            ASSERT_EQ(std::memcmp(m.pixel(m.frames.size() - 1, 0, y), final_png.get() + static_cast<size_t>(y) * w * 3,
                                  static_cast<size_t>(w) * 3),
                      0)
                << "row " << y << " of the last frame's LCD differs from final.png";
        }
    }

    // A key pressed after the last look of the 20 ms grid is in the last frame, at the run's end.
    script("late.kuvo", "wait 305ms\npress 7 for 1s\n");
    ASSERT_EQ(run("late.kuvo --seconds 0.31 --video late.png" + cpu()).status, 1) << "the run ends during the press";
    const Movie late = read_movie(dir / "late.png");
    ASSERT_GE(late.frames.size(), 2u);
    EXPECT_TRUE(key_held(late, late.frames.size() - 1, 7));
    EXPECT_FALSE(key_held(late, late.frames.size() - 2, 7));
    double last_at = 0;
    for (size_t f = 0; f + 1 < late.frames.size(); ++f) last_at += late.delays_ms[f];
    EXPECT_EQ(last_at, 310);
}

// audio.png beside audio.wav: a column for each 10 ms of it, a line where
// each step began, 1953 ticks (125 ms) apart, and every sound starting on a line.
TEST_P(RunnerOn, AudioPictureShowsTheSoundOnTheStepGrid) {
    using L = vboard::WaveformLayout;
    script("grid.kuvo", "calibrate\nwait until marker 15 off timeout 3s\npress 12\nwait 2s\n");
    ASSERT_EQ(run("grid.kuvo" + cpu()).status, 0);
    const vboard::Audio audio = vboard::read_wav(dir / "out/audio.wav");
    const auto ticks = json_number(read_file(dir / "out/summary.json"), "ticks");
    ASSERT_TRUE(ticks);
    int w = 0, h = 0, n = 0;
    std::unique_ptr<stbi_uc, void (*)(void *)> png(stbi_load((dir / "out/audio.png").c_str(), &w, &h, &n, 3), stbi_image_free);
    ASSERT_NE(png, nullptr);
    const uint64_t per_column = 156;  // 10 ms at 15625 frames/s
    ASSERT_EQ(w, static_cast<int>((audio.frames.size() + per_column - 1) / per_column) + 2 * L::kMargin);
    ASSERT_EQ(h, L::kHeight);
    const auto palette = L::palette();
    auto colour_at = [&](int column, int y) {
        const stbi_uc *p = png.get() + (static_cast<size_t>(y) * w + static_cast<size_t>(L::kMargin + column)) * 3;
        for (size_t c = 0; c < palette.size(); ++c) {
            if (std::memcmp(p, palette[c].data(), 3) == 0) return static_cast<int>(c);
        }
        return -1;
    };
    std::vector<int> lines;  // columns of the grid, from the lane's top row
    const int columns = w - 2 * L::kMargin;
    for (int c = 0; c < columns; ++c) {
        const int colour = colour_at(c, L::lane_top(0));
        if (colour == L::kStep || colour == L::kQuarter || colour == L::kPattern) lines.push_back(c);
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(colour_at(lines[0], L::lane_top(0)), L::kPattern) << "the grid starts with the pattern";
    // The mixer's start, then a line each 1953 ticks: 124.99 ms, 12.5 columns of 156 frames apart.
    ASSERT_EQ(lines.size(), 1 + static_cast<size_t>(*ticks) / 1953);
    for (size_t i = 2; i < lines.size(); ++i) {
        EXPECT_TRUE(lines[i] - lines[i - 1] == 12 || lines[i] - lines[i - 1] == 13) << "line " << i;
        EXPECT_EQ(colour_at(lines[i], L::lane_top(1)), colour_at(lines[i], L::lane_top(0))) << "both lanes";
        EXPECT_EQ(colour_at(lines[i], L::lane_top(0)), i % 8 == 0 ? L::kQuarter : L::kStep) << "line " << i;
    }
    // Each sound starts (after 30 ms of silence) at a step's first tick: in its line's column or the next.
    int onsets = 0;
    uint64_t quiet = 0;
    for (uint64_t f = 0; f < audio.frames.size(); ++f) {
        if (audio.frames[f][0] == 0) {
            ++quiet;
            continue;
        }
        if (quiet >= 470) {
            const int column = static_cast<int>(f / per_column);
            ++onsets;
            EXPECT_TRUE(std::count(lines.begin(), lines.end(), column) + std::count(lines.begin(), lines.end(), column - 1) > 0)
                << "a sound at frame " << f << " (column " << column << ") is off the grid";
            EXPECT_EQ(colour_at(column, L::lane_top(0) + L::kLaneHeight / 2), L::kWave) << "drawn over the centre line";
        }
        quiet = 0;
    }
    EXPECT_GE(onsets, 3) << "track 12 played";
}

// The JUnit report read back: a test case for each check in script order,
// failed with the message printed on stderr, skipped past the time-out
// that ended the run; the counts agree.
TEST_P(RunnerOn, JunitReportListsEveryCheckWithItsOutcome) {
    script("ci.kuvo",
           "wait 50ms\n"
           "expect segs off\n"
           "expect led left on\n"
           "wait until uart contains \"Kuvo\" timeout 1s\n"
           "expect uart contains \"<a & \\\"b\\\">\"\n"
           "press 3\n"
           "wait until segs shows 8 timeout 100ms\n"
           "expect segs off\n");
    const Exit r = run("ci.kuvo --junit report.xml" + cpu());
    ASSERT_EQ(r.status, 1) << r.err;
    std::vector<std::string> printed;
    std::istringstream err(r.err);
    for (std::string line; std::getline(err, line);) printed.push_back(line);
    ASSERT_EQ(printed.size(), 3u) << r.err;

    const XmlElement root = XmlReader::parse(read_file(dir / "report.xml"));
    ASSERT_EQ(root.name, "testsuites");
    const auto suites = root.all("testsuite");
    ASSERT_EQ(suites.size(), 1u);
    const XmlElement &suite = *suites[0];
    EXPECT_EQ(suite.attribute("name"), "ci.kuvo");
    const auto cases = suite.all("testcase");
    struct Expected {
        const char *name;
        int failure;  // index into what stderr printed, -1 passed, -2 skipped
    };
    const Expected expected[] = {
        {"ci.kuvo:2: expect segs off", -1},
        {"ci.kuvo:3: expect led left on", 0},
        {"ci.kuvo:4: wait until uart contains \"Kuvo\"", -1},
        {"ci.kuvo:5: expect uart contains \"<a & \\\"b\\\">\"", 1},
        {"ci.kuvo:7: wait until segs shows 8", 2},
        {"ci.kuvo:8: expect segs off", -2},
    };
    ASSERT_EQ(cases.size(), std::size(expected));
    for (size_t i = 0; i < cases.size(); ++i) {
        const XmlElement &c = *cases[i];
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(c.attribute("name"), expected[i].name);
        EXPECT_EQ(c.attribute("classname"), "ci." + std::string(vboard::cpu_kind_name(GetParam())));
        EXPECT_EQ(c.all("failure").size(), expected[i].failure >= 0 ? 1u : 0u);
        EXPECT_EQ(c.all("skipped").size(), expected[i].failure == -2 ? 1u : 0u);
        if (expected[i].failure >= 0 && !c.all("failure").empty()) {
            const XmlElement &f = *c.all("failure")[0];
            EXPECT_EQ(f.attribute("message"), printed[static_cast<size_t>(expected[i].failure)]);
            EXPECT_EQ(f.text, f.attribute("message"));
        }
    }
    // The time-out waited its 100 ms of virtual time.
    EXPECT_NEAR(std::stod(cases[4]->attribute("time")), 0.1, 0.002);
    for (const XmlElement *counts : {&root, &suite}) {
        EXPECT_EQ(counts->attribute("tests"), "6");
        EXPECT_EQ(counts->attribute("failures"), "3");
        EXPECT_EQ(counts->attribute("skipped"), "1");
    }

    // Named inside the out folder, the report and the video are among the run's outputs.
    ASSERT_EQ(run("ci.kuvo --junit out/reports/ci.xml --video out/ci.gif --vcd out/ci.vcd" + cpu()).status, 1);
    EXPECT_EQ(read_file(dir / "out/reports/ci.xml"), read_file(dir / "report.xml"));
    EXPECT_EQ(read_movie(dir / "out/ci.gif").width, vboard::VideoRecorder::kWidth);
    EXPECT_GT(VcdTrace(dir / "out/ci.vcd").end_time, 0u);
}

// Without --quiet the summary line and the verdict go to stdout; a run that
// never calibrates the touch panel gets a hint why nothing played. --quiet
// prints nothing at all.
TEST_P(RunnerOn, RunWithoutScenarioHintsAtTheCalibration) {
    const Exit loud = run("--seconds 0.3" + cpu(), false);
    ASSERT_EQ(loud.status, 0) << loud.err;
    EXPECT_NE(loud.out.find(": 0 ticks, "), std::string::npos) << loud.out;
    EXPECT_TRUE(loud.out.ends_with("\nok\n")) << loud.out;
    EXPECT_NE(loud.err.find("the firmware waits for the touch panel's calibration"), std::string::npos) << loud.err;

    const Exit quiet = run("--seconds 0.3" + cpu());
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out + quiet.err, "");

    script("cal.kuvo", "calibrate\nwait until marker 15 off timeout 3s\n");
    const Exit calibrated = run("cal.kuvo" + cpu(), false);
    ASSERT_EQ(calibrated.status, 0) << calibrated.err;
    EXPECT_EQ(calibrated.err, "") << "no hint once the script calibrates";
}

// A script with nothing to do (nothing, comments, a wait of no time, a file
// with CR line ends) and no --seconds ends at once, the script finished, with
// the hint that nothing played without the calibration.
TEST_P(RunnerOn, AnEmptyScriptEndsAtOnceWithTheCalibrationHint) {
    for (const char *text : {"", "# only a comment\n", "wait 0s\n", "# a comment\r# another\rwait 0s\r", "\xef\xbb\xbf\n"}) {
        SCOPED_TRACE(text);
        script("empty.kuvo", text);
        const Exit r = run("empty.kuvo" + cpu(), false);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("the firmware waits for the touch panel's calibration"), std::string::npos) << r.err;
        const std::string summary = read_file(dir / "out/summary.json");
        EXPECT_NE(summary.find("\"stop\": \"script finished\""), std::string::npos) << summary;
        EXPECT_EQ(json_number(summary, "virtual_time_s"), 0);
    }
}

// An audio window longer than the run so far fails rather than passing on
// the little heard, and costs no memory for all of its length.
TEST_F(Runner, AnAudioWindowLongerThanWhatWasHeardFails) {
    script("long.kuvo", "wait 100ms\nexpect audio silent for 1000000s\nexpect audio silent for 50ms\n");
    const Exit r = run("long.kuvo --cpu native");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "long.kuvo:2: expected audio silent for 1000000s, saw less than 1000000s of audio heard so far\n");
}

// --kit takes a drumkit folder and builds its kit on the way: a shaker of
// silence keeps the line silent while the shaker's pattern plays (the default
// shaker sounds every four steps).
TEST_P(RunnerOn, KitFolderIsBuiltAndPlayed) {
    std::filesystem::create_directory(dir / "kit");
    vboard::write_wav(dir / "kit/Shaker.wav", std::vector<vboard::StereoFrame>(4000, vboard::StereoFrame{0, 0}), 16000);
    script("shaker.kuvo", "calibrate\nwait until marker 15 off timeout 10s\npress 12\nwait until marker 12 on timeout 1s\n"
                          "wait 1s\nexpect audio silent for 1s\n");
    const Exit r = run("shaker.kuvo --kit kit" + cpu());
    EXPECT_EQ(r.status, 0) << r.err;
}

// The image's profile and coverage: where the cycles went by function and
// line, and which lines and functions ran, with the top ten printed.
TEST_F(Runner, ProfileAndCoverageOfTheImage) {
    script("groove.kuvo",
           "calibrate\n"
           "wait until marker 15 off timeout 3s\n"
           "press 12\n"
           "wait 300ms\n");
    const Exit r = run("groove.kuvo --cpu arm --profile out/run.callgrind --coverage run.info", false);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("profile: "), std::string::npos) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(\n +[0-9]+ +[0-9.]+% +[0-9]+ +[0-9.]+% +[0-9]+ +[0-9.]+%  isr_timer0\(\)\n)")))
        << r.out;
    const std::string cg = read_file(dir / "out" / "run.callgrind");
    EXPECT_EQ(cg.rfind("# callgrind format\n", 0), 0u);
    EXPECT_NE(cg.find("\nevents: Ir Cycles Waits\n"), std::string::npos);
    EXPECT_NE(cg.find("\nfn=isr_timer0()\n"), std::string::npos);
    EXPECT_NE(cg.find("\ncfn=lcd_draw_grid()\ncalls="), std::string::npos) << "the main loop's call";
    const std::string info = read_file(dir / "run.info");
    EXPECT_TRUE(std::regex_search(info, std::regex("SF:[^\n]*/firmware/isr_timer0\\.cpp\n"))) << info.substr(0, 2000);
    EXPECT_TRUE(std::regex_search(info, std::regex("\nFNDA:[1-9][0-9]*,isr_timer0\\(\\)\n")));
    EXPECT_TRUE(std::regex_search(info, std::regex("\nDA:[0-9]+,0\n"))) << "lines that did not run are there too";
}

// The other reading of the IIS prescaler codes, for a comparison with a real
// board: the line runs twice as fast, and the firmware, finding it so, ticks
// as fast: every tick is served and the line does not run dry.
TEST_F(Runner, LinearPrescalerReadingDoublesTheLineRate) {
    script("linear.kuvo", "calibrate\nwait until marker 0 off timeout 10s\nwait 500ms\n");
    const Exit r = run("linear.kuvo --iis-prescaler linear --cpu native");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string summary = read_file(dir / "out/summary.json");
    EXPECT_NE(summary.find("\"iis_prescaler\": \"linear\""), std::string::npos) << summary;
    EXPECT_EQ(json_number(summary, "line_rate_hz"), 31250);
    EXPECT_EQ(vboard::read_wav(dir / "out/audio.wav").rate, 31250u);
    const auto ticks = json_number(summary, "ticks"), lost = json_number(summary, "ticks_lost"),
               frames = json_number(summary, "frames"), underruns = json_number(summary, "underruns");
    ASSERT_TRUE(ticks && lost && frames && underruns) << summary;
    EXPECT_GT(*ticks, 0.45 * 31250);
    EXPECT_LE(*lost, 1) << "no tick waits";
    EXPECT_LT(*underruns, 0.05 * *frames) << "a tick for every frame, but while the firmware starts";
}

// A previous run's summary.json, listing its other outputs.
const std::string kPreviousSummary = "{\n  \"result\": \"ok\",\n  \"outputs\": [\"stale.png\"]\n}\n";

// The previous run's outputs in `out`, as a run leaves them.
void previous_run(const std::filesystem::path &out) {
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    write_file(out / "summary.json", kPreviousSummary);
    write_file(out / "stale.png", "from the run before");
}

// Names in `dir`, sorted.
std::vector<std::string> names_in(const std::filesystem::path &dir) {
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// SIGINT or SIGTERM in the middle of a long wait: the run stops at once,
// writes what is whole (the audio up to the stop, the screenshot taken, the
// screen, the log) and a summary that says so, and exits 128 + the signal.
TEST_P(RunnerOn, ASignalStopsTheRunCleanlyAndMarksItInterrupted) {
    script("long.kuvo", "calibrate\nwait until marker 15 off timeout 3s\nscreenshot shot.png\nwait 3600s\n");
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal == SIGINT ? "SIGINT" : "SIGTERM");
        previous_run(dir / "out");
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::chdir(dir.path().c_str()) != 0) ::_exit(99);
            const int log = ::open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(log, STDERR_FILENO);
            ::dup2(log, STDOUT_FILENO);
            const std::string cpu_name(vboard::cpu_kind_name(GetParam()));
            ::execl(kRunner.c_str(), kRunner.c_str(), "long.kuvo", "--out", "out", "--quiet", "--cpu", cpu_name.c_str(),
                    static_cast<char *>(nullptr));
            ::_exit(98);
        }
        ASSERT_GT(pid, 0);
        // The screenshot in the run's own folder: the run is in its long wait.
        const auto shot = dir / (".out.run-" + std::to_string(pid)) / "shot.png";
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        int raw = 0;
        pid_t ended = 0;
        while (!std::filesystem::exists(shot) && std::chrono::steady_clock::now() < give_up && ended == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ended = ::waitpid(pid, &raw, WNOHANG);
        }
        ASSERT_EQ(ended, 0) << "the run ended before its wait: " << read_file(dir / "stderr.txt");
        EXPECT_TRUE(std::filesystem::exists(shot)) << "the run never reached its wait";
        EXPECT_EQ(read_file(dir / "out/summary.json"), kPreviousSummary) << "the previous run's until the end";
        ::kill(pid, signal);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ::kill(pid, signal);  // a second one while the run ends changes nothing
        ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
        const std::string err = read_file(dir / "stderr.txt");
        ASSERT_TRUE(WIFEXITED(raw)) << err;
        EXPECT_EQ(WEXITSTATUS(raw), 128 + signal) << err;
        EXPECT_NE(err.find(std::string("long.kuvo:4: the run ended (interrupted by ") + (signal == SIGINT ? "SIGINT" : "SIGTERM") + ") during wait 3600s"), std::string::npos) << err;

        const std::filesystem::path out = dir / "out";
        EXPECT_EQ(names_in(out), (std::vector<std::string>{"audio.png", "audio.wav", "final.png", "shot.png", "summary.json", "uart.log"}))
            << "this run's outputs, whole, and nothing of the run before";
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"long.kuvo", "out", "stderr.txt"})) << "nothing half-written";
        const std::string summary = read_file(out / "summary.json");
        EXPECT_NE(summary.find("\"result\": \"interrupted\""), std::string::npos) << summary;
        EXPECT_NE(summary.find(signal == SIGINT ? "interrupted by SIGINT" : "interrupted by SIGTERM"), std::string::npos)
            << summary;
        const auto frames = json_number(summary, "frames"), virtual_s = json_number(summary, "virtual_time_s");
        ASSERT_TRUE(frames && virtual_s) << summary;
        EXPECT_LT(*virtual_s, 3600) << "stopped in the wait";
        EXPECT_EQ(static_cast<double>(vboard::read_wav(out / "audio.wav").frames.size()), *frames);
    }
}

// A signal stops a run in every wait: halted before the first instruction for
// a debugger that is not there, or blocked on one that asks and never reads
// the replies. The run exits 128 + the signal with whole outputs.
TEST_F(Runner, ASignalStopsARunHaltedForADebugger) {
    for (const bool flooding : {false, true}) {
        SCOPED_TRACE(flooding ? "a debugger that does not read" : "no debugger");
        std::filesystem::remove_all(dir / "out");
        std::filesystem::remove(dir / "stderr.txt");  // the port of the run before
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::chdir(dir.path().c_str()) != 0) ::_exit(99);
            const int log = ::open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(log, STDERR_FILENO);
            ::dup2(log, STDOUT_FILENO);
            // An hour of board time: a dropped debugger lets the board run on,
            // and the run must still be going when the signal comes.
            ::execl(kRunner.c_str(), kRunner.c_str(), "--seconds", "3600", "--gdb", "0", "--gdb-wait", "--cpu", "arm",
                    "--out", "out", "--quiet", static_cast<char *>(nullptr));
            ::_exit(98);
        }
        ASSERT_GT(pid, 0);
        std::smatch port;
        const std::regex waiting("waiting for a debugger on 127\\.0\\.0\\.1:([0-9]+)");
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::string err;
        while (!std::regex_search(err = read_file(dir / "stderr.txt"), port, waiting) &&
               std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(std::regex_search(err, port, waiting)) << err;
        int client = -1;
        if (flooding) {
            client = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(std::stoi(port[1].str())));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
            std::string flood;
            for (int i = 0; i < 2000; ++i) flood += "$m0,1000#8a";  // 16 MB of replies, never read
            ASSERT_EQ(::send(client, flood.data(), flood.size(), 0), static_cast<ssize_t>(flood.size()));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        ::kill(pid, SIGTERM);
        int raw = 0;
        ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
        if (client >= 0) ::close(client);
        err = read_file(dir / "stderr.txt");
        ASSERT_TRUE(WIFEXITED(raw)) << err;
        EXPECT_EQ(WEXITSTATUS(raw), 128 + SIGTERM) << err;
        const std::string summary = read_file(dir / "out/summary.json");
        EXPECT_NE(summary.find("\"result\": \"interrupted\""), std::string::npos) << summary;
        EXPECT_NE(summary.find("interrupted by SIGTERM"), std::string::npos) << summary;
        EXPECT_TRUE(std::filesystem::is_regular_file(dir / "out/final.png"));
    }
}

// A disk that fills up during the run (audio.wav grows past it): an error
// naming the file, exit 2, the previous run's outputs as they were and no
// temporary file or folder.
TEST_P(RunnerOn, AFullDiskEndsTheRunWithExitTwoAndKeepsThePreviousOutputs) {
    script("ok.kuvo", "calibrate\nwait until marker 15 off timeout 3s\nwait 10s\n");
    SmallDisk disk(dir / "disk", 256 * 1024);
    previous_run(disk / "out");
    const Exit r = run("ok.kuvo" + cpu(), true, "disk/out");
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("audio.wav: cannot write the file: "), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(names_in(disk.path()), std::vector<std::string>{"out"});
    EXPECT_EQ(names_in(disk / "out"), (std::vector<std::string>{"stale.png", "summary.json"}));
    EXPECT_EQ(read_file(disk / "out/summary.json"), kPreviousSummary);
}

KUVO_ON_BOTH_CPUS(RunnerOn);

// Outputs are written only as regular files in a folder of the runner's own:
// a link or a special file where an output goes is refused before the run,
// and what it names is left as it was.
// A run from a snapshot taken inside its script (at a time of the run, or by
// the script's `snapshot`) goes on as the run it was taken from: the
// console, the screenshot after the moment, the screen at the end and the
// summary are the straight run's, audio.wav the part of the straight run's
// from the moment on. What cannot be resumed exactly is refused, and such a
// run writes no outputs.
TEST_F(Runner, ARunFromASnapshotGoesOnAsTheStraightRun) {
    const std::string kScript = "calibrate\nwait until marker 15 off timeout 3s\npress 0\nwait until marker 0 on timeout 1s\n"
                                "press 12 for 400ms\nwait 300ms\nsnapshot saved/held.snap\nscreenshot mid.png\n"
                                "expect marker 12 on\nwait 500ms\n";
    script("play.kuvo", kScript);
    // 4.3 s: inside the hold of key 12, the mixer playing; line 7 after it.
    ASSERT_EQ(run("play.kuvo --snapshot-at 4.3 machine.snap --video straight.gif", true, "straight").status, 0);
    ASSERT_TRUE(std::filesystem::is_regular_file(dir / "straight/saved/held.snap"));
    const auto without_wall_time = [](std::string summary) {
        summary = std::regex_replace(summary, std::regex("\"outputs\": \\[[^\\]]*\\]"), "");
        return std::regex_replace(summary, std::regex("\"(wall_time_s|real_time_factor|audio_start_s)\": [0-9.e+-]+"), "");
    };
    for (const std::string from : {"machine.snap", "straight/saved/held.snap"}) {
        SCOPED_TRACE(from);
        std::filesystem::remove_all(dir / "resumed");
        const Exit resumed = run("play.kuvo --from " + from, true, "resumed");
        ASSERT_EQ(resumed.status, 0) << resumed.err;
        for (const char *file : {"uart.log", "mid.png", "final.png"}) {
            SCOPED_TRACE(file);
            EXPECT_FALSE(read_file(dir / "straight" / file).empty());
            EXPECT_EQ(read_file(dir / "resumed" / file), read_file(dir / "straight" / file));
        }
        EXPECT_EQ(without_wall_time(read_file(dir / "resumed/summary.json")),
                  without_wall_time(read_file(dir / "straight/summary.json")));
        const std::vector<vboard::StereoFrame> straight_audio = vboard::read_wav(dir / "straight/audio.wav").frames;
        const std::vector<vboard::StereoFrame> resumed_audio = vboard::read_wav(dir / "resumed/audio.wav").frames;
        ASSERT_GT(resumed_audio.size(), 0u);
        ASSERT_LT(resumed_audio.size(), straight_audio.size());
        EXPECT_TRUE(std::equal(resumed_audio.begin(), resumed_audio.end(),
                               straight_audio.end() - static_cast<std::ptrdiff_t>(resumed_audio.size())))
            << "audio.wav of the resumed run is not the end of the straight run's";
    }
    // A run from the script's snapshot goes on after it; one from 4.3 s takes it as the straight run did,
    // with its video from the moment on.
    EXPECT_FALSE(std::filesystem::exists(dir / "resumed/saved/held.snap"));
    ASSERT_EQ(run("play.kuvo --from machine.snap --video resumed.gif", true, "resumed").status, 0);
    EXPECT_GT(std::filesystem::file_size(dir / "resumed.gif"), 0u);
    EXPECT_NE(read_file(dir / "resumed/summary.json").find("\"audio_start_s\": 4.3"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "resumed/saved/held.snap"));

    std::string damaged = read_file(dir / "machine.snap");
    damaged[damaged.size() / 2] ^= 1;
    write_file(dir / "damaged.snap", damaged);
    script("other.kuvo", "calibrate\nwait 5s\n");
    struct Case {
        std::string args;
        int status;
        std::string message;
    };
    for (const Case &c : {Case{"play.kuvo --cpu native --from machine.snap", 2,
                               "--from: snapshots need the board image (--cpu arm): the native CPU runs the firmware as "
                               "host code, whose state cannot be saved"},
                          Case{"play.kuvo --cpu native", 2,
                               "play.kuvo:7: snapshot: snapshots need the board image (--cpu arm): the native CPU runs "
                               "the firmware as host code, whose state cannot be saved"},
                          Case{"play.kuvo --from damaged.snap", 1,
                               "kuvo-run: damaged.snap: the snapshot is damaged (its checksum does not match)"},
                          Case{"other.kuvo --from machine.snap", 1,
                               "kuvo-run: snapshot: taken while another script played (its actions are not those of "
                               "other.kuvo): resume it with the script it was taken with"},
                          Case{"play.kuvo --from machine.snap --snapshot-at 4 later.snap", 1,
                               "kuvo-run: --snapshot-at: that time of the run is before the snapshot it starts from"}}) {
        SCOPED_TRACE(c.args);
        const Exit e = run(c.args, true, "refused");
        EXPECT_EQ(e.status, c.status);
        EXPECT_EQ(e.err.substr(0, c.message.size()), c.message);
        EXPECT_FALSE(std::filesystem::exists(dir / "refused"));
        EXPECT_FALSE(std::filesystem::exists(dir / "later.snap"));
    }
}

TEST_F(Runner, OutputTargetsThatAreNotTheRunnersOwnAreRefused) {
    write_file(dir / "victim.txt", "precious");
    std::filesystem::create_symlink("victim.txt", dir / "board.vcd");
    struct Case {
        std::string args, message;
    };
    for (const Case &c : {Case{"--vcd board.vcd",
                               "board.vcd: is a symbolic link; an output replaces only a regular file, so it is left as it is"},
                          Case{"--out victim.txt", "victim.txt: is not a folder"}}) {
        const std::string command = "cd '" + dir.path().string() + "' && '" + kRunner.string() + "' --cpu native --seconds 0.1 " +
                                    c.args + " >stdout.txt 2>stderr.txt";
        const int raw = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 2) << c.args;
        EXPECT_EQ(read_file(dir / "stderr.txt"), c.message + "\n");
    }
    EXPECT_EQ(read_file(dir / "victim.txt"), "precious");
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "board.vcd"));
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"board.vcd", "stderr.txt", "stdout.txt", "victim.txt"}));
}

// A run replaces a previous run's outputs, reports and screenshots in
// folders among them, and nothing else: a folder that holds anything its
// summary.json does not list (here the scenario and another tool's
// summary.json) is refused with exit 2 and left as it was.
TEST_F(Runner, OnlyAPreviousRunsOutputsAreReplaced) {
    script("a.kuvo", "wait 10ms\nscreenshot shots/a.png\n");
    script("b.kuvo", "wait 10ms\nscreenshot b.png\n");
    const std::string reports = " --cpu native --junit out/report.xml --vcd out/board.vcd";
    ASSERT_EQ(run("a.kuvo" + reports).status, 0);
    const Exit again = run("b.kuvo" + reports);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(names_in(dir / "out"),
              (std::vector<std::string>{"audio.png", "audio.wav", "b.png", "board.gtkw", "board.vcd", "final.png",
                                        "report.xml", "summary.json", "uart.log"}));
    EXPECT_NE(read_file(dir / "out/summary.json")
                  .find("\"outputs\": [\"audio.png\", \"audio.wav\", \"b.png\", \"board.gtkw\", \"board.vcd\", "
                        "\"final.png\", \"report.xml\", \"uart.log\"]"),
              std::string::npos);

    write_file(dir / "summary.json", "{\"result\": \"ok\"}\n");
    const Exit r = run("a.kuvo --cpu native", true, ".");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, ".: holds files that are not a run's outputs (summary.json is not a run's); "
                     "give a new or empty folder, the runner removes only what a run wrote\n");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a.kuvo", "b.kuvo", "out", "summary.json"}));
    EXPECT_EQ(read_file(dir / "summary.json"), "{\"result\": \"ok\"}\n");
}

// Without --cpu the runner runs the board image: a missing one stops it
// before the run, saying how to build it and what runs without it.
TEST_F(Runner, RunsTheBoardImageByDefaultAndSaysHowToBuildIt) {
    const Exit r = run("--seconds 0.1 --elf missing.elf");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("missing.elf: no board image there (make board builds it; --cpu native runs the host build)"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
}

// A firmware that makes a mistake the chip does not define (LCDCON1 written
// with a byte store, tests/mistakes/lcd_byte_envid.patch): the run says so
// once with its count and where in the source, lists it in summary.json, and
// --strict makes it a failure.
TEST_F(Runner, GuestErrorsAreToldOnceWithWhereAndFailAStrictRun) {
    const std::string elf = (built::board_dir() / "mistakes/lcd_byte_envid.elf").string();
    ASSERT_TRUE(std::filesystem::exists(elf)) << elf << " is missing: make board builds it";
    const Exit lenient = run("--seconds 0.5 --elf " + elf, false);
    EXPECT_EQ(lenient.status, 0) << lenient.err;
    const std::regex line("guest error: lcd: byte write of 0x[0-9a-f]+ at 0x01f00000 \\(LCDCON1\\) by the instruction at "
                          "(0x[0-9a-f]+): LCDCON1 takes word accesses only; ignored \\(once, at 0\\.[0-9]+ s; by \\1 in "
                          "lcd_on\\(\\) at [^ ]*firmware/BSP/src/lcd\\.cpp:[0-9]+\\)\n");
    EXPECT_TRUE(std::regex_search(lenient.err, line)) << lenient.err;
    const std::string summary = read_file(dir / "out/summary.json");
    const std::regex listed("\"guest_errors\": \\[\n    \\{\"device\": \"lcd\", \"register\": null, \"what\": \"byte write[^\n]*"
                            "\"count\": 1, \"first_time_s\": 0\\.[0-9]+, \"pc\": \"0x0c1[0-9a-f]+\", "
                            "\"function\": \"lcd_on\\(\\)\", \"file\": \"[^\"]*firmware/BSP/src/lcd\\.cpp\", \"line\": [0-9]+\\}\n  \\]");
    EXPECT_TRUE(std::regex_search(summary, listed)) << summary;
    EXPECT_NE(summary.find("\"result\": \"ok\""), std::string::npos) << summary;

    const Exit strict = run("--seconds 0.5 --strict --elf " + elf);
    EXPECT_EQ(strict.status, 1);
    EXPECT_TRUE(std::regex_search(strict.err, line)) << strict.err;
    EXPECT_NE(strict.err.find("--strict: 1 guest error and 0 uses of unimplemented features"), std::string::npos) << strict.err;
    EXPECT_NE(read_file(dir / "out/summary.json").find("\"result\": \"failed\""), std::string::npos);
}

// A fatal error told with its cause: an interrupt handler that returns as a
// plain function (tests/mistakes/isr_no_irq_return.patch) leaves the core in
// IRQ mode, where it reads the interrupt controller's hole at 0x01e00044 and
// takes a data abort into the firmware's fatal loop.
TEST_F(Runner, AFatalErrorIsToldWithTheFaultBehindIt) {
    const std::string elf = (built::board_dir() / "mistakes/isr_no_irq_return.elf").string();
    ASSERT_TRUE(std::filesystem::exists(elf)) << elf << " is missing: make board builds it";
    const Exit r = run(std::string(KUVO_SOURCE_DIR) + "/tests/mistakes/startup.kuvo --seconds 20 --elf " + elf);
    EXPECT_EQ(r.status, 1);
    const std::regex story(
        "fatal error on the board: ejecutando isr_DABORT_dummy\n"
        "  data abort at [0-9.]+ s in IRQ mode: the instruction at (0x[0-9a-f]{8}) in keypad_getchartime\\(unsigned short\\*\\) "
        "at firmware/BSP/src/keypad\\.cpp:[0-9]+ read 0x01e00044, where nothing answers\n"
        "  registers: r0 0x[0-9a-f]{8} .* sp 0x[0-9a-f]{8} lr 0x[0-9a-f]{8} cpsr 0x[0-9a-f]{6}d2\n"
        "  lr 0x[0-9a-f]{8} in [^\n]+\n"
        "  before it:\n"
        "    [0-9.]+ s: guest error: bus: word read at 0x01e00044 by the instruction at \\1: nothing there");
    EXPECT_TRUE(std::regex_search(r.err, story)) << r.err;
    const std::string summary = read_file(dir / "out/summary.json");
    const std::regex fault("\"fault\": \\{\"exception\": \"data abort\", \"time_s\": [0-9.]+, \"mode\": \"IRQ\", "
                           "\"pc\": \"0x[0-9a-f]{8}\", \"function\": \"keypad_getchartime\\(unsigned short\\*\\)\", "
                           "\"file\": \"firmware/BSP/src/keypad\\.cpp\", \"line\": [0-9]+, \"address\": \"0x01e00044\", "
                           "\"registers\": \\[(\"0x[0-9a-f]{8}\"(, )?){15}\\], \"cpsr\": \"0x[0-9a-f]{8}\"\\}");
    EXPECT_TRUE(std::regex_search(summary, fault)) << summary;
}

// Bad input of every class: each stops the runner before the run with exit
// status 2 and a message saying which input is wrong and how, and leaves no
// out folder behind. `setup` makes the files the case needs in the scratch
// folder first.
struct BadInput {
    const char *name;
    std::function<void(const TempDir &)> setup;
    const char *args;
    const char *message;  // part of stderr
};

std::ostream &operator<<(std::ostream &os, const BadInput &b) { return os << b.args; }

class BadInputs : public Runner, public ::testing::WithParamInterface<BadInput> {};

TEST_P(BadInputs, ExitTwoWithAClearErrorAndWriteNothing) {
    if (GetParam().setup) GetParam().setup(dir);
    const std::string args = GetParam().args;  // on the native CPU where the case names none
    const Exit r = run(args.find("--cpu") == std::string::npos ? args + " --cpu native" : args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
}

std::string case_name(const ::testing::TestParamInfo<BadInput> &info) { return info.param.name; }

void fifo(const TempDir &d, const char *name) { ASSERT_EQ(::mkfifo((d / name).c_str(), 0600), 0); }

INSTANTIATE_TEST_SUITE_P(
    Options, BadInputs,
    ::testing::Values(BadInput{"GdbWaitWithoutGdb", {}, "--gdb-wait --seconds 0.1", "--gdb-wait requires --gdb"},
                      BadInput{"NoLoadWithoutGdb", {}, "--no-load --cpu arm", "--no-load requires --gdb"},
                      BadInput{"TraceGroupUnknown", {}, "--vcd t.vcd --vcd-signals l3,leds --seconds 0.1",
                               "'leds' is no group of signals (they are l3, iis, keys, touch, outputs, irq, or all)"},
                      BadInput{"TraceGroupsWithoutTrace", {}, "--vcd-signals l3 --seconds 0.1",
                               "--vcd-signals requires --vcd"},
                      BadInput{"GdbOnTheNativeCpu", {}, "--cpu native --gdb 0 --seconds 0.1",
                               "--gdb debugs the board image: use it with --cpu arm"},
                      BadInput{"GdbPortOutOfRange", {}, "--gdb 70000", "--gdb: Value 70000 not in range 0 to 65535"},
                      BadInput{"ProfileOnTheNativeCpu", {}, "--cpu native --profile run.callgrind --seconds 0.1",
                               "--profile: profiles the board image: it needs --cpu arm"},
                      BadInput{"CoverageOnTheNativeCpu", {}, "--cpu native --coverage run.info --seconds 0.1",
                               "--coverage: covers the board image: it needs --cpu arm"},
                      BadInput{"ProfileIntoAMissingFolder", {}, "--cpu arm --profile nowhere/run.callgrind --seconds 0.1",
                               "--profile: nowhere/run.callgrind: there is no folder nowhere to write it into"}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    Numbers, BadInputs,
    ::testing::Values(
        BadInput{"NegativeSeconds", {}, "--seconds -1", "--seconds: expected a number of seconds above 0 up to 1000000s, not '-1'"},
        BadInput{"InfiniteSeconds", {}, "--seconds inf", "--seconds: expected a number of seconds above 0 up to 1000000s, not 'inf'"},
        BadInput{"NanSeconds", {}, "--seconds nan", "--seconds: expected a number of seconds above 0 up to 1000000s, not 'nan'"},
        BadInput{"SecondsBelowAPicosecond", {}, "--seconds 1e-300",
                 "--seconds: '1e-300' is less than a picosecond, the board's smallest step of time"},
        BadInput{"SecondsBeyondTheLongest", {}, "--seconds 1e30",
                 "--seconds: expected a number of seconds above 0 up to 1000000s, not '1e30'"},
        BadInput{"ToneWithoutFrequency", {}, "--input tone:abc",
                 "--input: bad tone 'tone:abc': expected tone:<hz>, 1..20000 Hz, e.g. tone:440"},
        BadInput{"InfiniteTone", {}, "--input tone:inf",
                 "--input: bad tone 'tone:inf': expected tone:<hz>, 1..20000 Hz, e.g. tone:440"},
        BadInput{"ToneOfNoFrequency", {}, "--input tone:0",
                 "--input: bad tone 'tone:0': expected tone:<hz>, 1..20000 Hz, e.g. tone:440"},
        BadInput{"PanelCodeOutOfRange", {}, "--panel-x 80,1024",
                 "--panel-x: bad value '80,1024': expected two codes 0..1023 as A,B"},
        BadInput{"ScriptWaitBeyondTheLongest",
                 [](const TempDir &d) { write_file(d / "long.kuvo", "wait 18446744s\n"); }, "long.kuvo",
                 "long.kuvo:1: duration 18446744s is longer than 1000000s, the longest"}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    Files, BadInputs,
    ::testing::Values(
        BadInput{"ScenarioFolder", [](const TempDir &d) { std::filesystem::create_directory(d / "folder.kuvo"); },
                 "folder.kuvo", "folder.kuvo: is a folder, not a file\n"},
        BadInput{"ScenarioFifo", [](const TempDir &d) { fifo(d, "fifo.kuvo"); }, "fifo.kuvo",
                 "fifo.kuvo: is a pipe (FIFO), not a file\n"},
        BadInput{"MissingInputFile", {}, "--input missing.wav --seconds 0.1", "missing.wav: no such file\n"},
        BadInput{"InputThatIsNoSound", [](const TempDir &d) { write_file(d / "notes.wav", "not a sound\n"); },
                 "--input notes.wav --seconds 0.1", "notes.wav: Format not recognised\n"},
        BadInput{"KitFolderNoTrackKnows", [](const TempDir &d) { write_file(d / "notes.wav", "not a sound\n"); },
                 "--kit . --seconds 0.1", "sound kit .: no instrument's name says which track it is for ('notes')"},
        BadInput{"MissingKit", {}, "--kit missing.bin --seconds 0.1",
                 "sound kit missing.bin: cannot open (No such file or directory)\n"},
        BadInput{"EmptyKit", [](const TempDir &d) { write_file(d / "empty.bin", ""); }, "--kit empty.bin --seconds 0.1",
                 "sound kit empty.bin: empty; a kit image is 1915140 bytes"},
        BadInput{"ShortKit", [](const TempDir &d) { write_file(d / "short.bin", std::string(1000, 'S')); },
                 "--kit short.bin --seconds 0.1", "sound kit short.bin: 1000 bytes; a kit image is 1915140 bytes"},
        BadInput{"DeviceAsKit", {}, "--kit /dev/zero --seconds 0.1", "sound kit /dev/zero: is a device, not a file\n"},
        BadInput{"KitNameWithAControlCharacter", {}, "--kit \"$(printf 'k\\tit.bin')\" --seconds 0.1",
                 "sound kit \"k\\x09it.bin\": the name holds a control character (\\x09)\n"},
        // No output over another, nor over an input.
        BadInput{"ReportOverTheSummary", {}, "--junit out/summary.json --seconds 0.1",
                 "--junit out/summary.json: the run writes its own summary.json there; give it another name\n"},
        BadInput{"TraceOverTheAudio", {}, "--vcd out/audio.wav --seconds 0.1",
                 "--vcd out/audio.wav: the run writes its own audio.wav there; give it another name\n"},
        BadInput{"TraceOverAScreenshot", [](const TempDir &d) { write_file(d / "shot.kuvo", "wait 10ms\nscreenshot shot.png\n"); },
                 "shot.kuvo --vcd out/shot.png", "--vcd out/shot.png: the script's screenshot on line 2; give it another name\n"},
        BadInput{"ScreenshotOverTheFinalScreen", [](const TempDir &d) { write_file(d / "final.kuvo", "screenshot final.png\n"); },
                 "final.kuvo",
                 "final.kuvo:1: screenshot: the run writes its own final.png into the out folder; give the screenshot "
                 "another name\n"},
        BadInput{"TraceAndVideoTheSame", {}, "--vcd x.png --video x.png --seconds 0.1",
                 "--video x.png: --vcd writes it too; give it another name\n"},
        BadInput{"ReportOverTheScenario", [](const TempDir &d) { write_file(d / "s.kuvo", "wait 10ms\n"); },
                 "s.kuvo --junit s.kuvo", "--junit s.kuvo: it is the scenario, an input of the run; give it another name\n"},
        BadInput{"TraceOverTheBoardImage", [](const TempDir &d) { write_file(d / "image.elf", "not read"); },
                 "--cpu arm --elf image.elf --vcd image.elf --seconds 0.1",
                 "--vcd image.elf: it is the board image, an input of the run; give it another name\n"},
        BadInput{"TraceInTheKitFolder",
                 [](const TempDir &d) {
                     std::filesystem::create_directory(d / "kit");
                     vboard::write_wav(d / "kit/Shaker.wav", std::vector<vboard::StereoFrame>(100, vboard::StereoFrame{0, 0}), 16000);
                 },
                 "--kit kit --vcd kit/trace.vcd --seconds 0.1",
                 "--vcd kit/trace.vcd: it lies in the kit kit, an input of the run; give it another name\n"},
        BadInput{"TraceNameWithALineBreak", {}, "--vcd \"$(printf 'a\\nb.vcd')\" --seconds 0.1",
                 "--vcd: \"a\\x0ab.vcd\": the name holds a control character (\\x0a); give another\n"},
        BadInput{"FifoAsWallpaper", [](const TempDir &d) { fifo(d, "wall.bmp"); }, "--wallpaper wall.bmp --seconds 0.1",
                 "wallpaper wall.bmp: is a pipe (FIFO), not a file\n"},
        BadInput{"WallpaperBeyondItsRegion",
                 [](const TempDir &d) {
                     write_file(d / "huge.bmp", "");
                     std::filesystem::resize_file(d / "huge.bmp", uintmax_t{1} << 40);
                 },
                 "--wallpaper huge.bmp --seconds 0.1",
                 "wallpaper huge.bmp: 1099511627776 bytes, more than a picture may be (67108864 bytes)\n"},
        BadInput{"WallpaperWithAHostileHeader",
                 [](const TempDir &d) {
                     std::string bmp = read_file(built::wallpaper());
                     ASSERT_EQ(bmp.size(), 38518u);
                     bmp.replace(2, 4, "\xff\xff\xff\xff", 4);  // a file of 4 GB
                     bmp.replace(10, 4, "\0\0\0\x01", 4);       // pixels 16 MB on
                     write_file(d / "hostile.bmp", bmp);
                 },
                 "--wallpaper hostile.bmp --seconds 0.1",
                 "wallpaper hostile.bmp: a 320 x 240 4-bit BMP, but the header's file size, 4294967295 bytes, is more "
                 "than the 2031616 bytes of the wallpaper region\n"},
        BadInput{"WallpaperThatIsNoPicture", [](const TempDir &d) { write_file(d / "notes.png", "not a picture\n"); },
                 "--wallpaper notes.png --seconds 0.1",
                 "wallpaper notes.png: not a 320 x 240 4-bit BMP, nor a picture to convert to one (cannot read the "
                 "image: unknown image type)\n"},
        BadInput{"ImageThatIsNoElf", [](const TempDir &d) { write_file(d / "kuvo.elf", "not an image"); },
                 "--cpu arm --elf kuvo.elf --seconds 0.1", "kuvo.elf: not an ELF file\n"},
        BadInput{"ImageWith65535EmptyProgramHeaders",
                 [](const TempDir &d) {
                     std::string elf = read_file(built::board_dir() / "kuvo.elf");
                     ASSERT_GT(elf.size(), 52u);
                     elf.replace(42, 4, "\0\0\xff\xff", 4);  // e_phentsize 0, e_phnum 65535
                     write_file(d / "kuvo.elf", elf);
                 },
                 "--cpu arm --elf kuvo.elf --seconds 0.1", "kuvo.elf: program header entries of 0 bytes, not 32\n"},
        BadInput{"FifoAsImage", [](const TempDir &d) { fifo(d, "kuvo.elf"); }, "--cpu arm --elf kuvo.elf --seconds 0.1",
                 "kuvo.elf: is a pipe (FIFO), not a file\n"},
        BadInput{"TraceInAMissingFolder", {}, "--vcd no/such/board.vcd --seconds 0.1",
                 "--vcd: no/such/board.vcd: there is no folder no/such to write it into"},
        BadInput{"ReportInAMissingFolder", {}, "--junit no/such/report.xml --seconds 0.1",
                 "--junit: no/such/report.xml: there is no folder no/such to write it into"}),
    case_name);

}  // namespace
