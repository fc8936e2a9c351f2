// A session played in the window, kept as a scenario: strokes, chords and
// touches with their holds, the waits between them from the end of the
// calibration, strokes that overlap played one after the other, marks.
#include "run/session_record.h"

#include <gtest/gtest.h>

namespace {

using vboard::millis;

TEST(SessionRecord, StrokesTouchesAndMarksBecomeTheScriptsActions) {
    vboard::SessionRecord record("session.kuvo", true);
    record.key(3, true, millis(100));  // before the calibration's end: not the user's
    record.start(millis(2000));
    record.key(3, false, millis(2010));
    record.key(5, true, millis(2500));  // 5 and 9 down together: a chord, held as long as the longer
    record.key(9, true, millis(2500));
    record.key(5, false, millis(2700));
    record.key(9, false, millis(2800));
    record.pen(std::pair{280, 150}, millis(3000));
    record.pen(std::pair{290, 155}, millis(3050));  // a drag: the touch stays where it began
    record.pen(std::nullopt, millis(3100));
    record.key(1, true, millis(4000));  // 1 held across 2: played one after the other
    record.key(2, true, millis(4100));
    record.key(2, false, millis(4200));
    record.key(1, false, millis(6500));
    record.mark(millis(7000), {"screen is editor", "editor quarter 0"});
    record.key(7, true, millis(8000));  // still held at the end: not a stroke yet
    EXPECT_EQ(record.script(),
              "# Played in kuvo-play's window and kept with --record; kuvo-run plays it back.\n"
              "calibrate\n"
              "wait 500ms\n"
              "press 5+9 for 300ms\n"
              "wait 200ms\n"
              "touch 280 150 for 100ms\n"
              "wait 900ms\n"
              "press 1 for 2.5s\n"
              "press 2 for 100ms\n"
              "wait 400ms\n"
              "screenshot mark-1.png\n"
              "expect screen is editor\n"
              "expect editor quarter 0\n");
}

TEST(SessionRecord, WithoutTheAutomaticCalibrationTimeCountsFromTheStart) {
    vboard::SessionRecord record("session.kuvo", false);
    record.start(0);
    record.pen(std::pair{10, 20}, millis(1500));
    record.pen(std::nullopt, millis(1600));
    EXPECT_EQ(record.script(),
              "# Played in kuvo-play's window and kept with --record; kuvo-run plays it back.\n"
              "wait 1.5s\n"
              "touch 10 20 for 100ms\n");
}

}  // namespace
