// The debugger's monitor commands on a board with no CPU running: each
// command's effect on the devices, on virtual time as the board then runs.
#include "gdb/monitor.h"
#include "run/screenshot.h"
#include "run/session.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <array>

namespace {

using vboard::millis;

// The monitor wants a font, but no test here compares drawn text, so a blank one does.
constexpr std::array<uint8_t, 4096> kFont{};

// The session as the monitor's scenario target; nothing runs the firmware.
struct NoCpu : vboard::Cpu {
    // run() reports its deadline at once and never moves the clock, so virtual time passes only
    // where a test calls board.clock.run_until().
    std::string_view name() const override { return "none"; }
    vboard::Outcome run(vboard::Picos) override { return {vboard::Stop::Deadline, {}}; }
    void request_stop() override {}
    void reset() override {}
    Stats stats() const override { return {}; }
};

// Each test gets a fresh board at the start of its virtual time, with an out folder of its own.
// The fixture talks to the monitor directly, without the remote protocol in between.
class MonitorTest : public ::testing::Test {
protected:
    std::string run(std::string_view line) { return monitor(line); }
    // Returns the message of a refused command. A command that works gives "(no error)", which
    // matches no expected message, and an exception of another type goes through and fails the
    // test.
    std::string error(std::string_view line) {
        try {
            monitor(line);
        } catch (const std::invalid_argument &e) {
            return e.what();
        }
        return "(no error)";
    }

    // The order of these members matters: the session is built from the board and the CPU, and the
    // monitor from all of them and the folder. Destruction runs the other way, so the folder
    // outlives its users.
    TempDir out;
    vboard::Board board;
    NoCpu cpu;
    vboard::Session session{board, cpu, vboard::SessionOptions{}};
    int resets = 0;
    // The last argument is what the monitor calls on a board reset; here it only counts the calls.
    vboard::gdb::BoardMonitor monitor{board, session, kFont, out.path(), [this] { ++resets; }};
};

// The reply spells out the hold as "for TIME", whether or not the command had the "for".
TEST_F(MonitorTest, PressHoldsTheKeysForTheirTime) {
    EXPECT_EQ(run("press 5 2.5s"), "press 5 for 2.5s");
    EXPECT_EQ(run("press 1+2 for 10ms"), "press 1+2 for 10ms");
    EXPECT_TRUE(board.keypad.key_down(5));
    EXPECT_TRUE(board.keypad.key_down(2));
    const vboard::Picos t0 = board.clock.now();
    // The clock counts picoseconds, so this stops one short of the 2.5 s. Key 5 must still be
    // down, then up at exactly t0 + 2500 ms, while key 2 went up after its 10 ms.
    board.clock.run_until(t0 + millis(2500) - 1);
    EXPECT_TRUE(board.keypad.key_down(5));
    EXPECT_FALSE(board.keypad.key_down(2));
    board.clock.run_until(t0 + millis(2500));
    EXPECT_FALSE(board.keypad.key_down(5));
    // Without a time the key is still down one picosecond before 200 ms. When it goes up is not
    // checked here.
    run("press 7");  // the scenario's default hold
    board.clock.run_until(board.clock.now() + millis(200) - 1);
    EXPECT_TRUE(board.keypad.key_down(7));
}

// Without a time the pen stays down for 100 ms, and the reply names that default.
TEST_F(MonitorTest, TouchPutsThePenDownUntilItsTimeIsUp) {
    EXPECT_EQ(run("touch 280 150"), "touch 280 150 for 100ms");
    EXPECT_TRUE(board.touch_panel.touched());
    board.clock.run_until(board.clock.now() + millis(100));
    EXPECT_FALSE(board.touch_panel.touched());
    EXPECT_EQ(run("touch 10 20 1s"), "touch 10 20 for 1s");
    // A negative x is accepted: -40 lies within the -320..639 that the refusal of x 640 quotes.
    // Raw values follow other limits, as the 900 in the next command shows.
    EXPECT_EQ(run("touch -40 300"), "touch -40 300 for 100ms");
    EXPECT_EQ(run("touch raw 900 600 1s"), "touch raw 900 600 for 1s");
    EXPECT_TRUE(board.touch_panel.touched());
}

TEST_F(MonitorTest, TimeScreenshotAndExpect) {
    // 42000 ps are 42 ns, so the time has to print with all nine decimals: 1.500000042 s.
    board.clock.run_until(millis(1500) + 42000);
    EXPECT_EQ(run("time"), "virtual time 1.500000042 s (mclk 8 MHz)");
    EXPECT_EQ(run("screenshot shots/now.png"), "wrote " + (out.path() / "shots/now.png").string());
    EXPECT_FALSE(vboard::load_png(out.path() / "shots/now.png").has_value());  // the panel is off
    // In a runner's run folder, the message says where the picture ends up.
    vboard::gdb::BoardMonitor in_run{board, session, kFont, out.path(), [] {}, "out"};
    EXPECT_EQ(in_run("screenshot later.png"),
              "wrote " + (out.path() / "later.png").string() + ", which is out/later.png once the run is over");
    EXPECT_EQ(run("expect lcd off"), "holds: lcd off, seen LCD off");
    // An expectation that does not hold is an ordinary reply and not an exception, so it comes
    // back through run() like one that holds.
    EXPECT_EQ(run("expect led left on"), "does not hold: led left on, seen left LED off");
    EXPECT_EQ(run("reset halt"), "board reset; the core is halted at the reset vector");
    EXPECT_EQ(resets, 1);
    EXPECT_NE(run("help").find("press KEYS [for] TIME"), std::string::npos);
}

TEST_F(MonitorTest, CommandsItCannotDoSayWhy) {
    struct Case {
        // A std::string and not a char pointer, because one line holds a NUL: 22 characters before
        // it, the NUL itself and ".png" make the 27 given there. A pointer would end at
        // "victim.conf".
        std::string line;
        const char *message;
    };
    for (const Case &c : {
             Case{"press 16 1s", "monitor: press: key 16 out of range 0..15 ('monitor help' lists the commands)"},
             Case{"touch 640 10", "monitor: touch: x 640 out of range -320..639 ('monitor help' lists the commands)"},
             Case{"frobnicate", "monitor: unknown action 'frobnicate' ('monitor help' lists the commands)"},
             Case{"wait 1s", "monitor: 'wait 1s' needs the board to run; continue it, or use a scenario"},
             Case{"calibrate", "monitor: 'calibrate' needs the board to run; continue it, or use a scenario"},
             Case{"reset", "monitor: only 'reset halt' (the core stays halted at the reset vector)"},
             Case{"time now", "monitor: 'time' takes nothing after it"},
             // Screenshots stay in the out folder, as a script's do.
             Case{"screenshot /tmp/shot.png",
                  "monitor: screenshot: file name '/tmp/shot.png' is absolute: screenshots are named inside the out "
                  "folder ('monitor help' lists the commands)"},
             Case{"screenshot ../shot.png",
                  "monitor: screenshot: file name '../shot.png' climbs out of the out folder with '..' ('monitor "
                  "help' lists the commands)"},
             Case{std::string("screenshot victim.conf\0.png", 27),
                  "monitor: screenshot: file name \"victim.conf\\x00.png\" holds a NUL byte ('monitor help' lists "
                  "the commands)"},
         }) {
        EXPECT_EQ(error(c.line), c.message) << c.line;
    }
    // A refused command must leave no trace. Key 0 is the one to look at, since 16 cut to four
    // bits is 0.
    EXPECT_FALSE(board.keypad.key_down(0));
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(out.entries(), std::vector<std::string>{}) << "no screenshot";
}

}  // namespace
