// The user's side of the board: timed key presses, touches and the calibration walk.
#include "board/board_input.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <optional>
#include <vector>

namespace {

using vboard::millis;
using vboard::Picos;

// Presses keys and touches the panel through BoardInput, lets simulated time pass and checks what
// the keypad and touch panel then show the firmware. The fixture sets up the LCD with a blank
// frame, because calibration looks for its targets in the picture shown; tests draw or erase them
// pixel by pixel. Tests play the firmware's part by reading the key matrix or converting the pen
// position, and inputs not read in time are reported as lost. A last test checks by itself the
// rule for how long a tap is held.
constexpr uint32_t kFrame = 0x0c300000;  // a frame buffer in SDRAM for the LCD to show
// 320 * 240 pixels at 4 bits each: 76800 / 2 bytes.
constexpr uint32_t kFrameBytes = 38400;

class BoardInputTest : public ::testing::Test {
public:
    BoardInputTest() {
        // The LCD showing a 320 x 240, 16-grey frame at kFrame (byte order as in memory).
        board.bus.store(0x01f00004, 4, 0x00013cef);
        // The register takes the address halved, as a count of halfwords.
        board.bus.store(0x01f00008, 4, (2u << 27) | ((kFrame >> 1) & 0x07ffffff));
        // The end is given within its 4 MB bank and halved: 0x0c309600 leaves 0x309600, written as
        // 0x184b00.
        board.bus.store(0x01f0000c, 4, (1u << 29) | (((kFrame + kFrameBytes) % (1u << 22)) >> 1));
        board.bus.store(0x01f00010, 4, 0x50);
        // This write turns the video on, so it follows the ones that describe the frame.
        board.bus.store(0x01f00000, 4, 0x0001c021);
        for (uint32_t i = 0; i < kFrameBytes; ++i) board.bus.store(kFrame + i, 1, 0);
    }
    // Takes a time since the start, not a duration.
    void run_to(Picos t) { board.clock.run_until(t); }
    void pixel(int x, int y, uint8_t level) {
        // A row is 160 bytes with two pixels to a byte, the even one in the high half. Pixel (5,
        // 2) is in the low half of byte 2 * 160 + 2 = 322.
        const uint32_t a = kFrame + static_cast<uint32_t>(y) * 160 + static_cast<uint32_t>(x) / 2;
        const uint32_t b = board.bus.load(a, 1);
        // The other half of the byte is kept, so neighbours can be drawn in any order. `level`
        // must be 0 to 15 or it would spill into them.
        board.bus.store(a, 1, x % 2 == 0 ? (b & 0x0f) | (level << 4) : (b & 0xf0) | level);
    }
    // A corner target: 4 x 4 pixels, with left and top inside the square.
    void square(int left, int top, uint8_t level) {
        for (int y = top; y < top + 4; ++y) {
            for (int x = left; x < left + 4; ++x) pixel(x, y, level);
        }
    }
    // The centre target: two arms of 11 pixels crossing at (160, 120). Level 0 erases it.
    void cross(uint8_t level) {
        for (int d = -5; d <= 5; ++d) {
            pixel(160 + d, 120, level);
            pixel(160, 120 + d, level);
        }
    }
    // The codes the panel gives now, or nothing when untouched.
    std::optional<std::pair<uint16_t, uint16_t>> pen() {
        if (!board.touch_panel.touched()) return std::nullopt;
        // The port writes choose which axis the panel puts out, so each must come before its
        // input() call: 0x60 for x, then 0x90 for y. Reading also counts as the firmware sampling
        // the touch, which the lost-input cases rely on.
        board.bus.store(0x01d20028, 4, 0x5500);
        board.bus.store(0x01d2002c, 4, 0x60);
        const uint16_t vx = board.touch_panel.input(1);
        board.bus.store(0x01d2002c, 4, 0x90);
        return std::pair{vx, board.touch_panel.input(0)};
    }

public:
    vboard::Board board;
    // Declared after the board it works on, so it is built later and destroyed first.
    vboard::BoardInput input{board};
};

TEST_F(BoardInputTest, KeysGoDownTogetherAndUpAfterTheirOwnHold) {
    const std::array<int, 2> both = {5, 9};
    input.press(both, millis(100));
    // Key 9 now has two holds, ending at 100 and 300 ms. It goes up with the later one, while key
    // 5 is released at 100.
    input.press(9, millis(300));  // pressed again while held
    EXPECT_TRUE(board.keypad.key_down(5));
    EXPECT_TRUE(board.keypad.key_down(9));
    run_to(millis(100));
    EXPECT_FALSE(board.keypad.key_down(5));
    EXPECT_TRUE(board.keypad.key_down(9)) << "its second press still holds it";
    // One picosecond before the end, to pin the release to the exact time.
    run_to(millis(300) - 1);
    EXPECT_TRUE(board.keypad.key_down(9));
    run_to(millis(300));
    EXPECT_FALSE(board.keypad.key_down(9));
    EXPECT_THROW(input.press(16, millis(1)), std::out_of_range);
}

TEST_F(BoardInputTest, TouchLiftsWhenTheLastTouchEnds) {
    input.touch(0, 0, millis(50));
    run_to(millis(20));
    // The two touches last from 0 to 50 ms and from 20 to 70 ms. At 60 ms only the second still
    // holds the pen down.
    input.touch(319, 239, millis(50));
    EXPECT_EQ(pen(), (std::pair<uint16_t, uint16_t>{940, 100})) << "the pen moved";
    run_to(millis(60));
    EXPECT_TRUE(board.touch_panel.touched());
    run_to(millis(70));
    EXPECT_FALSE(board.touch_panel.touched());
}

// A stroke or touch is lost when the firmware never read it while it lasted:
// no matrix read showed the key's contact, no conversion sampled the touch.
struct LostCase {
    const char *what;
    std::function<void(BoardInputTest &)> play;  // presses and touches, and what the firmware reads meanwhile
    // The reports expected, in order; empty when the firmware saw everything.
    std::vector<vboard::LostInput> lost;
};

class LostInputs : public BoardInputTest, public ::testing::WithParamInterface<LostCase> {};

// The address lines choose the row and the value read is thrown away: the read itself is what
// marks a key as seen.
void read_rows(BoardInputTest &t, uint32_t offset) { t.board.bus.load(0x06000000 + offset, 1); }
// With A1 to A4 all high the offset is 0x1e; clearing bit 2 gives 0x1a and clearing bit 3 gives
// 0x16.
constexpr uint32_t kRow1 = 0x1a, kRow2 = 0x16;  // A2 low: keys 4..7; A3 low: keys 8..11

TEST_P(LostInputs, AreToldWithTheirKeyTimeAndTag) {
    const LostCase &c = GetParam();
    board.bus.store(0x01d20008, 4, 0x7ff);  // PCONB: nGCS3 reaches the keypad
    std::vector<vboard::LostInput> lost;
    // Registered before the case plays, so that no report is missed.
    input.on_lost([&](const vboard::LostInput &l) { lost.push_back(l); });
    c.play(*this);
    // Far past the end of the longest input, so each one has been released and judged by then.
    run_to(millis(1000));
    // Stops the test on a mismatch, because the loop below indexes both lists by the same count.
    ASSERT_EQ(lost.size(), c.lost.size()) << c.what;
    for (size_t i = 0; i < lost.size(); ++i) {
        EXPECT_EQ(lost[i].key, c.lost[i].key) << c.what;
        EXPECT_EQ(lost[i].down, c.lost[i].down) << c.what;
        EXPECT_EQ(lost[i].up, c.lost[i].up) << c.what;
        EXPECT_EQ(lost[i].held_with, c.lost[i].held_with) << c.what;
        EXPECT_EQ(lost[i].tag, c.lost[i].tag) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, LostInputs,
    ::testing::Values(
        LostCase{"a key whose row is read while it is down",
                 [](BoardInputTest &t) {
                     t.input.press(5, millis(100));
                     t.run_to(millis(50));
                     read_rows(t, kRow1);
                 },
                 {}},
        LostCase{"a key never read",
                 [](BoardInputTest &t) {
                     // The tag is set before the press and comes back in that press's report.
                     t.input.set_tag(7);
                     t.input.press(5, millis(100));
                 },
                 {{5, 0, millis(100), std::nullopt, 7}}},
        LostCase{"a key read only in another row, and its row read after it went up",
                 [](BoardInputTest &t) {
                     t.input.press(5, millis(100));
                     t.run_to(millis(50));
                     // Key 5 is in row 1, so reading row 2 at 50 ms does not show it. The read of
                     // its own row at 150 ms comes 50 ms after its release.
                     read_rows(t, kRow2);
                     t.run_to(millis(150));
                     read_rows(t, kRow1);
                 },
                 {{5, 0, millis(100), std::nullopt, 0}}},
        LostCase{"a key pressed and let go during another's stroke",
                 [](BoardInputTest &t) {
                     t.input.press(5, millis(300));
                     t.run_to(millis(10));
                     // This read saves key 5 from being reported. Key 9 goes down only at 20 ms,
                     // and its report names 5 as the key held with it.
                     read_rows(t, kRow1);
                     t.run_to(millis(20));
                     t.input.press(9, millis(50));
                 },
                 {{9, millis(20), millis(70), 5, 0}}},
        LostCase{"a touch sampled while the pen is down",
                 [](BoardInputTest &t) {
                     t.input.touch(100, 100, millis(100));
                     t.run_to(millis(50));
                     t.pen();
                 },
                 {}},
        LostCase{"a touch never converted, then one moved on from it and sampled",
                 [](BoardInputTest &t) {
                     t.input.set_tag(3);
                     // Ends at 100 ms with no conversion, so it is the one reported. The touch
                     // from 200 ms is moved at 250 and then sampled, and that single sample covers
                     // it from its start.
                     t.input.touch(100, 100, millis(100));
                     t.run_to(millis(200));
                     t.input.touch(100, 100, millis(100));
                     t.run_to(millis(250));
                     t.input.touch(200, 100, millis(100));  // the pen moves: the same touch
                     t.pen();
                 },
                 {{std::nullopt, 0, millis(100), std::nullopt, 3}}}),
    [](const auto &info) { return "case" + std::to_string(info.index); });

TEST_F(BoardInputTest, CalibrationTouchesEachTargetOnceItIsShown) {
    bool done = false;
    // The screen is looked at every 5 ms, so the times below leave a little more than one poll
    // after a drawing changes.
    input.calibrate([&] { done = true; }, {.poll = millis(5)});
    run_to(millis(50));
    EXPECT_FALSE(board.touch_panel.touched()) << "nothing shown yet";
    // Targets are taken in a fixed order: the bottom-right square is ignored until the top-left
    // one has been touched.
    square(316, 236, 15);  // the second target first: not looked for yet
    run_to(millis(100));
    EXPECT_FALSE(board.touch_panel.touched());

    square(0, 0, 15);
    run_to(millis(106));
    EXPECT_EQ(pen(), (std::pair<uint16_t, uint16_t>{80, 900})) << "top-left corner";
    run_to(millis(209));
    EXPECT_FALSE(board.touch_panel.touched());
    EXPECT_EQ(input.targets_touched(), 1);
    square(0, 0, 0);
    // The second square has been on screen all along, so it is touched without any new drawing
    // once the first touch is over.
    run_to(millis(226));
    EXPECT_EQ(pen(), (std::pair<uint16_t, uint16_t>{940, 100})) << "bottom-right corner, already shown";
    square(316, 236, 0);
    run_to(millis(400));
    EXPECT_FALSE(board.touch_panel.touched());
    EXPECT_FALSE(done);

    cross(15);
    // Takes away the lowest pixel of the vertical arm, 120 + 5.
    pixel(160, 125, 0);  // a cross not yet whole is not a target
    run_to(millis(500));
    EXPECT_FALSE(board.touch_panel.touched());
    pixel(160, 125, 15);
    run_to(millis(506));
    EXPECT_EQ(pen(), (std::pair<uint16_t, uint16_t>{board.touch_panel.x_code(160), board.touch_panel.y_code(120)}));
    // Calibration goes on while the third touch is still down; the callback and the cleared state
    // are checked after it has lifted.
    EXPECT_TRUE(input.calibrating());
    run_to(millis(700));
    EXPECT_FALSE(board.touch_panel.touched());
    EXPECT_TRUE(done);
    EXPECT_FALSE(input.calibrating());
    EXPECT_EQ(input.targets_touched(), 3);
}

TEST_F(BoardInputTest, CalibrationTouchesTheGivenPointsAndReportsEachTarget) {
    square(0, 0, 15);
    square(316, 236, 15);
    cross(15);
    std::vector<int> reported;
    std::vector<std::pair<uint16_t, uint16_t>> touched;
    // The points replace the targets' own positions. (300, 200) lies outside the square at (316,
    // 236), and (154, 120) is one pixel left of the cross, so touches aimed at the targets would
    // give other codes.
    vboard::CalibrationOptions options{.poll = millis(5), .points = {{{3, 3}, {300, 200}, {154, 120}}}};
    // Set before calibrate() is given the options. The frame passed in is the picture at that
    // moment, so the centre of the cross must be lit in it.
    options.on_target = [&](int target, const vboard::LcdFrame &shown) {
        reported.push_back(target);
        EXPECT_EQ(shown.at(160, 120), 15);
    };
    // An empty completion callback is accepted.
    input.calibrate({}, options);
    // Samples fall at 1, 6, 11 ms and so on, between the polls at multiples of 5. A position equal
    // to the last one noted is skipped, so a pen held over several samples counts once.
    for (Picos t = millis(1); t < millis(400); t += millis(5)) {
        run_to(t);
        if (auto p = pen(); p && (touched.empty() || touched.back() != *p)) touched.push_back(*p);
    }
    EXPECT_EQ(reported, (std::vector<int>{0, 1, 2}));
    const auto &panel = board.touch_panel;
    EXPECT_EQ(touched, (std::vector<std::pair<uint16_t, uint16_t>>{{panel.x_code(3), panel.y_code(3)},
                                                                    {panel.x_code(300), panel.y_code(200)},
                                                                    {panel.x_code(154), panel.y_code(120)}}));
}

TEST_F(BoardInputTest, CalibrationWaitsWhileTheLcdShowsNothing) {
    board.bus.store(0x01f00000, 4, 0x0001c020);  // ENVID off
    // The target is in memory but not on display, which must not be enough for a touch.
    square(0, 0, 15);
    input.calibrate({}, {.poll = millis(5)});
    run_to(millis(100));
    EXPECT_FALSE(board.touch_panel.touched());
    board.bus.store(0x01f00000, 4, 0x0001c021);
    // Leaves room for one poll after the video comes on.
    run_to(millis(106));
    EXPECT_TRUE(board.touch_panel.touched());
}

}  // namespace

namespace {

// A front end's tap: down at least its shortest time, and while the firmware
// has not read it up to 1.5 s, never so long that it becomes a long press.
TEST(KeepTap, HoldsATapUntilTheFirmwareHasReadIt) {
    using vboard::millis;
    struct Case {
        vboard::Picos held;
        // `read` tells whether the firmware has seen the tap, `kept` whether it must stay down.
        bool read, kept;
    };
    // A tap that has been read is let go at 150 ms, the shortest press, and an unread one at 1500
    // ms. Both limits are exclusive: 149 and 1499 are still kept, 150 and 1500 are not.
    const Case cases[] = {{millis(20), true, true},   {millis(149), true, true},  {millis(150), true, false},
                          {millis(150), false, true}, {millis(900), false, true}, {millis(1499), false, true},
                          {millis(1500), false, false}};
    for (const Case &c : cases) {
        EXPECT_EQ(vboard::keep_tap(c.held, vboard::kShortestKeyPress, c.read), c.kept)
            << static_cast<double>(c.held) / vboard::kPicosPerMs << " ms, read " << c.read;
    }
}

}  // namespace
