// A session played by hand, as kuvo-play's window plays it (keys and the pen
// changed at the window's rounds, from the end of the automatic calibration),
// kept by --record's SessionRecord and played back by the runner's session:
// the checks taken at the mark hold, and the screen is the one the player saw.
#include "built_board.h"
#include "board/board.h"
#include "board/board_input.h"
#include "cpus.h"
#include "font8x16.h"
#include "run/boot.h"
#include "run/session.h"
#include "run/session_record.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

using vboard::millis;
using vboard::Picos;

class RecordedSession : public ::testing::TestWithParam<vboard::CpuKind> {
protected:
    void TearDown() override { std::filesystem::remove_all(dir); }
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kuvo_recorded_session_" + std::to_string(::getpid()));
};

TEST_P(RecordedSession, PlaysBackToTheScreenThePlayerSaw) {
    // Track 12 on; a long press of 0 opens its editor; key 3 sets a step; a
    // touch on the right turns to quarter 1; key 5 sets a step there.
    struct Change {
        Picos after;  // the end of the calibration
        int key;      // -1: the pen
        bool down;
    };
    const Change play[] = {{millis(300), 12, true},  {millis(500), 12, false},  {millis(1000), 0, true},
                           {millis(3600), 0, false}, {millis(5500), 3, true},   {millis(5700), 3, false},
                           {millis(6500), -1, true}, {millis(6600), -1, false}, {millis(8500), 5, true},
                           {millis(8700), 5, false}};
    std::string script;
    vboard::LcdFrame seen;
    {
        vboard::Board board;
        const auto cpu = vboard::boot(board, built::boot(GetParam()));
        vboard::Session target(board, *cpu, vboard::SessionOptions{});
        vboard::BoardInput input(board);
        vboard::SessionRecord record(dir / "played.kuvo", true);
        input.calibrate();
        const auto round = [&] { ASSERT_EQ(cpu->run(board.clock.now() + millis(10)).stop, vboard::Stop::Deadline); };
        while (input.calibrating()) round();
        const Picos start = board.clock.now();
        record.start(start);
        for (const Change &c : play) {
            while (board.clock.now() < start + c.after) round();
            if (c.key >= 0) {
                board.keypad.set_key(c.key, c.down);
                record.key(c.key, c.down, board.clock.now());
            } else {
                if (c.down)
                    board.touch_panel.touch(300, 120);
                else
                    board.touch_panel.release();
                record.pen(c.down ? std::optional(std::pair{300, 120}) : std::nullopt, board.clock.now());
            }
        }
        while (board.clock.now() < start + millis(10000)) round();
        const std::vector<std::string> checks = vboard::screen_checks(target, vboard::scenario::Font(font));
        // Key 5, the third box's, set step 10 (the kick's pattern has none of its own in quarter 1).
        EXPECT_EQ(checks, (std::vector<std::string>{"screen is editor", "editor quarter 1", "editor step 8 off",
                                                    "editor step 9 off", "editor step 10 on", "editor step 11 off",
                                                    "editor step 12 off", "editor step 13 off", "editor step 14 off",
                                                    "editor step 15 off"}));
        record.mark(board.clock.now(), checks);
        seen = *board.lcd.frame();
        script = record.script();
    }

    vboard::Board board;
    const auto cpu = vboard::boot(board, built::boot(GetParam()));
    vboard::SessionOptions options;
    options.out_dir = dir / "out";
    vboard::Session session(board, *cpu, options);
    const auto report = session.run(vboard::scenario::parse_text(script, "played.kuvo"), vboard::scenario::Font(font));
    std::string failures;
    for (const auto &f : report.result.failures) failures += f + "\n";
    EXPECT_TRUE(report.ok()) << failures << script;
    ASSERT_TRUE(board.lcd.frame().has_value());
    EXPECT_TRUE(*board.lcd.frame() == seen) << "the screen at the mark differs in the playback:\n" << script;
}

KUVO_ON_BOTH_CPUS(RecordedSession);

}  // namespace
