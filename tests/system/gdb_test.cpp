// The GDB server as a user meets it: kuvo-run on the board image with --gdb,
// driven by gdb-multiarch in batch mode with the board's load script and with
// a debugging session, judged by what GDB prints and how the run ends; and
// the server's port, opened only when asked and only on the loopback.
#include "built_board.h"
#include "cpus.h"
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

using namespace std::chrono_literals;

const std::filesystem::path kRunner = std::filesystem::path(KUVO_BINARY_DIR) / "vboard/apps/kuvo-run";
const std::filesystem::path kBoard = built::board_dir();
const std::filesystem::path kScripts = std::filesystem::path(KUVO_SOURCE_DIR) / "tests/gdb";

#ifdef KUVO_PLAY
const std::string kPlay = KUVO_PLAY;
#else
const std::string kPlay;
#endif

// A program in the background, its output in files of the scratch folder
// (NAME.out, NAME.err): kuvo-run with `args` (and its out folder there), or
// the program `argv`.
class Runner {
public:
    Runner(const TempDir &dir, const std::vector<std::string> &args) : Runner(run_argv(dir, args), dir) {}
    // `in_dir`: started in the scratch folder rather than the test's.
    Runner(std::vector<std::string> argv, const TempDir &dir, const std::string &name = "runner", bool in_dir = false)
        : out_(dir / (name + ".out")), err_(dir / (name + ".err")) {
        std::vector<char *> c_argv;
        for (std::string &a : argv) c_argv.push_back(a.data());
        c_argv.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&files, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in_dir) posix_spawn_file_actions_addchdir_np(&files, dir.path().c_str());
        if (posix_spawnp(&pid_, c_argv[0], &files, nullptr, c_argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&files);
    }
    ~Runner() {
        if (pid_ > 0 && !exit_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }

    // The port its GDB server announced, once it has.
    std::optional<int> port() {
        std::smatch m;
        static const std::regex announced("GDB server on 127\\.0\\.0\\.1:([0-9]+)");
        const std::string err = said(announced);
        if (!std::regex_search(err, m, announced)) return std::nullopt;
        return std::stoi(m[1].str());
    }
    // Its stderr once it holds `pattern` (or it has ended, or 60 s have passed).
    std::string said(const std::regex &pattern) {
        for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
            const std::string err = read_file(err_);
            if (std::regex_search(err, pattern) || finished()) return err;
            std::this_thread::sleep_for(10ms);
        }
        return read_file(err_);
    }
    // Its exit status (-1: killed by a signal, or still running after `limit`, then killed).
    int wait(std::chrono::seconds limit = 120s) {
        for (auto until = std::chrono::steady_clock::now() + limit; !finished();) {
            if (std::chrono::steady_clock::now() > until) return -1;
            std::this_thread::sleep_for(10ms);
        }
        return *exit_;
    }
    std::string err() const { return read_file(err_); }
    std::string out() const { return read_file(out_); }
    bool running() { return !finished(); }

private:
    static std::vector<std::string> run_argv(const TempDir &dir, const std::vector<std::string> &args) {
        std::vector<std::string> argv = {kRunner.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.insert(argv.end(), {"--quiet", "--out", (dir / "out").string()});
        return argv;
    }
    bool finished() {
        if (exit_) return true;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
        exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return true;
    }
    std::filesystem::path out_, err_;
    pid_t pid_ = -1;
    std::optional<int> exit_;
};

struct Gdb {
    int status;
    std::string out;
};

// gdb-multiarch in batch mode, in `cwd`, with `args` (shell words).
Gdb gdb(const std::filesystem::path &cwd, const TempDir &dir, const std::string &args) {
    const std::string command = "cd '" + cwd.string() + "' && timeout 120 gdb-multiarch -nx -batch " + args + " > '" +
                                (dir / "gdb.out").string() + "' 2>&1";
    const int raw = std::system(command.c_str());
    return Gdb{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(dir / "gdb.out")};
}

std::string remote(int port) { return "-ex 'set $kuvo_remote = \"localhost:" + std::to_string(port) + "\"'"; }

// The server debugs the board image only: the suite's cases are Arm/..., run
// from the release build's binaries as the other board-image cases are.
class GdbSession : public ::testing::TestWithParam<vboard::CpuKind> {
protected:
    void SetUp() override {
        if (std::system("command -v gdb-multiarch > /dev/null") != 0) {
            GTEST_SKIP() << "gdb-multiarch is not installed (apt-get install gdb-multiarch)";
        }
        if (!std::filesystem::exists(kBoard / "kuvo.gdb") || !std::filesystem::exists(kBoard / "sounds.bin")) {
            FAIL() << kBoard << " has no kuvo.gdb and data files: run make board first";
        }
    }
    TempDir dir;
};

void expect_lines(const std::string &out, const std::vector<std::string> &lines) {
    for (const std::string &line : lines) EXPECT_NE(out.find(line), std::string::npos) << "no '" << line << "' in:\n" << out;
}

// The virtual times `monitor time` printed, in order.
std::vector<std::string> times(const std::string &out) {
    static const std::regex said("virtual time ([0-9.]+) s");
    std::vector<std::string> found;
    for (auto it = std::sregex_iterator(out.begin(), out.end(), said); it != std::sregex_iterator(); ++it) {
        found.push_back((*it)[1].str());
    }
    return found;
}

TEST_P(GdbSession, TheLoadScriptBootsAnEmptyBoard) {
    // The script reads the image's symbols first, and names its files as they lie beside it.
    const std::string script = read_file(kBoard / "kuvo.gdb");
    EXPECT_EQ(script.find(KUVO_SOURCE_DIR), std::string::npos) << "a path of the build machine in kuvo.gdb";
    std::istringstream lines(script);
    std::string first;
    while (std::getline(lines, first) && (first.empty() || first[0] == '#')) {
    }
    EXPECT_EQ(first, "file kuvo.elf");
    Runner runner(dir, {(kScripts / "boot_after_load.kuvo").string(), "--cpu", "arm", "--gdb", "0", "--gdb-wait",
                        "--no-load", "--seconds", "20"});
    const std::optional<int> port = runner.port();
    ASSERT_TRUE(port) << runner.err();
    const Gdb g = gdb(kBoard, dir, remote(*port) + " -x kuvo.gdb");
    EXPECT_EQ(g.status, 0) << g.out;
    expect_lines(g.out, {"board reset; the core is halted at the reset vector", "Loading section .spdata",
                         "Restoring binary file sounds.bin into memory (0xc400000",
                         "Restoring binary file wallpaper.bmp into memory (0xc210000",
                         "[Inferior 1 (Remote target) exited normally]"});
    EXPECT_EQ(runner.wait(), 0) << runner.err() << runner.out();
    EXPECT_TRUE(std::filesystem::exists(dir / "out/track-screen.png"));
}

TEST_P(GdbSession, LoadingBeforeTheMemoryControllerIsUpFails) {
    // The script without its boot set-up: the SDRAM is not there yet.
    std::string script = read_file(kBoard / "kuvo.gdb");
    const size_t from = script.find("# PLLCON"), to = script.find("\nload\n");
    ASSERT_TRUE(from != std::string::npos && to != std::string::npos && from < to);
    script.erase(from, to - from);
    write_file(dir / "no_setup.gdb", script);
    Runner runner(dir, {(kScripts / "boot_after_load.kuvo").string(), "--cpu", "arm", "--gdb", "0", "--gdb-wait",
                        "--no-load", "--seconds", "0.01"});
    const std::optional<int> port = runner.port();
    ASSERT_TRUE(port) << runner.err();
    const Gdb g = gdb(kBoard, dir, remote(*port) + " -x '" + (dir / "no_setup.gdb").string() + "'");
    EXPECT_NE(g.status, 0) << g.out;
    expect_lines(g.out, {"Load failed"});
    EXPECT_EQ(runner.wait(), 1) << runner.err();
}

TEST_P(GdbSession, BreakpointRegistersMemoryWatchpointStepAndDetach) {
    Runner runner(dir, {(kScripts / "debug_session.kuvo").string(), "--cpu", "arm", "--gdb", "0", "--gdb-wait",
                        "--seconds", "20"});
    const std::optional<int> port = runner.port();
    ASSERT_TRUE(port) << runner.err();
    const Gdb g = gdb(dir.path(), dir,
                      "-ex 'file " + (kBoard / "kuvo.elf").string() + "' -ex 'target extended-remote :" +
                          std::to_string(*port) + "' -x '" + (kScripts / "debug_session.gdb").string() + "'");
    EXPECT_EQ(g.status, 0) << g.out;
    expect_lines(g.out, {"Breakpoint 1, isr_timer0 ()", "in isr_timer0: 1, mode 0x12",
                         "tracks at 0x10000000, track 5 on: 0", "Hardware watchpoint 2: tracks[5].on",
                         "Old value = 0 '\\000'", "New value = 1 '\\001'", "track 5 on: 1",
                         "Hardware read watchpoint 3: tracks[5].on", "Hardware access (read/write) watchpoint 4",
                         "Value = 1 '\\001'", "in isr_timer0 () at", "Temporary breakpoint 5, keypad_getchartime",
                         "press 6 for 100ms", "Hardware watchpoint 6: tracks[6].on", "track=track@entry=6",
                         "track 6 on: 1", "[Inferior 1 (Remote target) detached]"});
    // The mixer reads the track at each tick: the access watchpoint stops at a later read than the read one.
    const std::vector<std::string> seen = times(g.out);
    ASSERT_EQ(seen.size(), 3u) << g.out;
    EXPECT_LT(std::stod(seen[0]), std::stod(seen[1]));
    EXPECT_LT(std::stod(seen[1]), std::stod(seen[2]));
    // Once detached, the board ran on and the script saw tracks 5 and 6 on.
    EXPECT_EQ(runner.wait(), 0) << runner.err() << runner.out();
}

TEST_P(GdbSession, BackOverAStoreToAWatchpointOutOfTheCallABreakpointAndTheStartOfTheRecording) {
    Runner runner(dir, {(kScripts / "reverse.kuvo").string(), "--cpu", "arm", "--gdb", "0", "--gdb-wait", "--seconds", "20"});
    const std::optional<int> port = runner.port();
    ASSERT_TRUE(port) << runner.err();
    const Gdb g = gdb(dir.path(), dir,
                      "-ex 'file " + (kBoard / "kuvo.elf").string() + "' -ex 'target extended-remote :" +
                          std::to_string(*port) + "' -x '" + (kScripts / "reverse.gdb").string() + "'");
    EXPECT_EQ(g.status, 0) << g.out;
    expect_lines(g.out, {"after the store: on 1", "before the store: on 0", "strb", "stepped over the store: on 1",
                         "back over the store: on 0, at the store 1, registers as before 1",
                         "Old value = 1 '\\001'\nNew value = 0 '\\000'",
                         "watchpoint going back: on 0, at the store 1",
                         "reverse-finish: on 0, in main 1", "reverse-step: in main before the call 1",
                         "No more reverse-execution history.",
                         "replays that disagreed with it: 0", "exited normally"});
    // The breakpoint met going back: each time earlier, in the replay, then the recording's start.
    const std::vector<std::string> seen = times(g.out);
    ASSERT_EQ(seen.size(), 4u) << g.out;  // the last: going back to the start, then forward to a tick
    EXPECT_GT(std::stod(seen[0]), std::stod(seen[1]));
    EXPECT_GT(std::stod(seen[1]), std::stod(seen[2]));
    EXPECT_EQ(seen[3], "0.000000000");
    EXPECT_NE(g.out.find(seen[1] + " s (mclk 64 MHz) (replayed)"), std::string::npos) << g.out;
    // Forward from there, through the recording to the present, and the script ran to its end.
    EXPECT_EQ(runner.wait(), 0) << runner.err() << runner.out();
}

TEST_P(GdbSession, EachFailedCheckHaltsTheBoardForADebugger) {
    write_file(dir / "fails.kuvo", "wait 100ms\nexpect led left on\nwait until led right on timeout 50ms\n");
    Runner runner(dir, {(dir / "fails.kuvo").string(), "--cpu", "arm", "--gdb", "0", "--gdb-on-failure"});
    const std::optional<int> port = runner.port();
    ASSERT_TRUE(port) << runner.err();
    const std::string attach = "-ex 'target extended-remote :" + std::to_string(*port) + "' -ex 'monitor time' ";
    // The failed expect: the run goes on once the debugger has looked and left.
    std::string told = runner.said(std::regex("halted: .*fails.kuvo:2: expected led left on, saw left LED off; "
                                              "waiting for a debugger on 127\\.0\\.0\\.1:"));
    ASSERT_NE(told.find("waiting for a debugger"), std::string::npos) << told;
    Gdb g = gdb(dir.path(), dir, attach + "-ex 'monitor expect led left on' -ex detach");
    EXPECT_EQ(g.status, 0) << g.out;
    expect_lines(g.out, {"virtual time 0.10000", "does not hold: led left on, seen left LED off"});
    // The wait that timed out, which ends the script: the debugger comes first.
    told = runner.said(std::regex("halted: .*fails.kuvo:3: timed out after 50ms"));
    ASSERT_NE(told.find("fails.kuvo:3: timed out"), std::string::npos) << told;
    g = gdb(dir.path(), dir, attach + "-ex continue");
    EXPECT_EQ(g.status, 0) << g.out;
    expect_lines(g.out, {"virtual time 0.15000", "exited normally"});
    EXPECT_EQ(runner.wait(), 1) << runner.err();
}

TEST_P(GdbSession, TheWindowWaitsForTheDebuggerAndRunsOnWhenItContinues) {
    if (kPlay.empty()) GTEST_SKIP() << "kuvo-play was not built (SDL2 not found)";
    if (std::system("command -v xvfb-run > /dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);  // the X and GL libraries keep what they allocate
    const std::string shot = (dir / "window.png").string();
    Runner play({"xvfb-run", "-a", kPlay, "--cpu", "arm", "--gdb", "0", "--gdb-wait", "--screenshot-after", "4", shot},
                dir, "runner", true);
    const std::optional<int> port = play.port();
    ASSERT_TRUE(port) << play.err();
    const Gdb g = gdb(dir.path(), dir,
                      "-ex 'target extended-remote :" + std::to_string(*port) +
                          "' -ex 'monitor time' -ex 'monitor screenshot halted.png' -ex continue");
    EXPECT_EQ(g.status, 0) << g.out;
    // The window's screenshots go into the folder it was started in.
    expect_lines(g.out, {"virtual time 0.000000000 s", "wrote ./halted.png", "exited normally"});
    EXPECT_TRUE(std::filesystem::exists(dir / "halted.png"));
    EXPECT_EQ(play.wait(), 0) << play.err();
    EXPECT_TRUE(std::filesystem::exists(shot)) << play.err();
}

// The listening TCP sockets of process `pid`, as "ADDRESS:PORT" in /proc's hex.
std::vector<std::string> listening(pid_t pid) {
    std::vector<std::string> inodes;
    for (const auto &fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        std::error_code ec;
        const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
        if (target.starts_with("socket:[")) inodes.push_back(target.substr(8, target.size() - 9));
    }
    std::vector<std::string> found;
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream f(line);
            std::string slot, local, peer, state, queues, timer, retransmits, uid, timeout, inode;
            f >> slot >> local >> peer >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            if (state == "0A" && std::find(inodes.begin(), inodes.end(), inode) != inodes.end()) found.push_back(local);
        }
    }
    return found;
}

// A scenario that keeps the board busy (a track playing) for far longer than any test lasts.
const std::string kBusy = "calibrate\nwait until marker 0 off timeout 10s\npress 1\nwait 3600s\n";

TEST_P(GdbSession, APortOnlyWhenAskedAndOnlyOnTheLoopback) {
    write_file(dir / "busy.kuvo", kBusy);
    {
        Runner plain(dir, {(dir / "busy.kuvo").string(), "--cpu", "arm"});
        std::this_thread::sleep_for(300ms);
        ASSERT_TRUE(plain.running()) << plain.err();
        EXPECT_TRUE(listening(plain.pid()).empty());
        EXPECT_TRUE(plain.running()) << "the sockets were looked at while it ran";
    }
    Runner served(dir, {(dir / "busy.kuvo").string(), "--cpu", "arm", "--gdb", "0", "--gdb-wait"});
    const std::optional<int> port = served.port();
    ASSERT_TRUE(port) << served.err();
    char local[16];
    std::snprintf(local, sizeof local, "0100007F:%04X", *port);  // 127.0.0.1 as /proc writes it
    EXPECT_EQ(listening(served.pid()), std::vector<std::string>{local});
    const Gdb g = gdb(dir.path(), dir, "-ex 'target remote :" + std::to_string(*port) + "' -ex kill");
    EXPECT_EQ(g.status, 0) << g.out;
    EXPECT_EQ(served.wait(), 1) << "killed by the debugger: " << served.err();
    EXPECT_NE(served.err().find("killed by the debugger"), std::string::npos) << served.err();
}

// The processor time process `pid` has used so far, in seconds.
double cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));  // past the command's name
    std::string field;
    double ticks = 0;
    for (int n = 3; fields >> field && n <= 15; ++n) {
        if (n >= 14) ticks += std::stod(field);  // utime, stime
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

TEST_P(GdbSession, CtrlCHaltsTheRunningBoardAndTimeStandsStillWhileHalted) {
    write_file(dir / "busy.kuvo", kBusy);
    Runner runner(dir, {(dir / "busy.kuvo").string(), "--cpu", "arm", "--gdb", "0"});
    const std::optional<int> port = runner.port();
    ASSERT_TRUE(port) << runner.err();
    // Attaching halts the running board; `continue` lets it go until GDB's Ctrl-C (SIGINT) comes.
    Runner g({"gdb-multiarch", "-nx", "-batch", "-ex", "file " + (kBoard / "kuvo.elf").string(), "-ex",
              "target extended-remote :" + std::to_string(*port), "-ex", "monitor time", "-ex", "continue", "-ex",
              "monitor time", "-ex", "shell sleep 0.3", "-ex", "monitor time", "-ex", "kill"},
             dir, "gdb");
    // The signal comes once GDB has let the board go and the board has run:
    // from the halt (the first time told) the runner has spent a fifth of a
    // second on it (halted, it waits on the connection), however long this
    // machine takes to get there.
    std::optional<double> halted;
    for (auto until = std::chrono::steady_clock::now() + 60s;
         g.running() && std::chrono::steady_clock::now() < until && !(halted && cpu_seconds(runner.pid()) > *halted + 0.2);) {
        if (!halted && !times(g.out() + g.err()).empty()) halted = cpu_seconds(runner.pid());
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(halted && cpu_seconds(runner.pid()) > *halted + 0.2)
        << "the board did not run after GDB's continue within 60 s\n" << g.out() << g.err();
    kill(g.pid(), SIGINT);
    EXPECT_EQ(g.wait(), 0) << g.out() << g.err();
    const std::string out = g.out() + g.err();
    EXPECT_NE(out.find("Program received signal SIGINT, Interrupt."), std::string::npos) << out;
    const std::vector<std::string> seen = times(out);
    ASSERT_EQ(seen.size(), 3u) << out;
    EXPECT_LT(std::stod(seen[0]), std::stod(seen[1])) << "the board ran between the attach and Ctrl-C";
    EXPECT_EQ(seen[1], seen[2]) << "virtual time went on while the board was halted";
    EXPECT_EQ(runner.wait(), 1) << runner.err();
    EXPECT_NE(runner.err().find("killed by the debugger"), std::string::npos) << runner.err();
}

INSTANTIATE_TEST_SUITE_P(Arm, GdbSession, ::testing::Values(vboard::CpuKind::Arm), cpu_test_name);

}  // namespace
