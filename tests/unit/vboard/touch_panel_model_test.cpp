// Touch panel model: drives on PE7..PE4, codes on AIN1/AIN0, pen line PG2 and EINT2.
#include "board/board.h"

#include <gtest/gtest.h>
#include <ostream>
#include <set>
#include <vector>

namespace {

using vboard::Ports;
using vboard::TouchPanel;

// Drives the panel the way a guest does, by writing a pattern to port E, and checks the three
// results of a touch: the codes on the analogue inputs, the level of the pen line, and the EINT2
// request its falling edge makes. The fixture prepares the port E outputs, the PG2 function and
// the edge first, since without them a pattern drives nothing and the line requests nothing.
// Positions turn into codes by a straight line between the edge settings; raw touches skip that
// step. The drive and the touch are both held as state, so either may be set first.
constexpr uint32_t kPcone = Ports::kBase + 0x28, kPdate = Ports::kBase + 0x2c;
constexpr uint32_t kPcong = Ports::kBase + 0x40, kExtint = Ports::kBase + 0x50;
constexpr uint32_t kIntpnd = 0x01e00004, kIspc = 0x01e00024;
constexpr uint32_t kEint2 = 1u << 23;

class TouchPanelModel : public ::testing::Test {
protected:
    TouchPanelModel() {
        board.bus.store(kPcone, 4, 0x5500);  // PE4..PE7 outputs
        board.bus.store(kPcong, 4, 0x30);    // PG2: EINT2
        board.bus.store(kExtint, 4, 0x200);  // falling edge
    }
    void drive(uint32_t pdate) { board.bus.store(kPdate, 4, pdate); }
    bool pen_line() const { return board.ports.level(Ports::G, 2); }
    TouchPanel &panel() { return board.touch_panel; }

    vboard::Board board;
};

struct DriveCase {
    const char *what;
    uint32_t pdate;
    bool touched;
    uint16_t ain1, ain0;
    bool pen_high;
};
void PrintTo(const DriveCase &c, std::ostream *os) { *os << c.what; }

class TouchPanelDrives : public TouchPanelModel, public ::testing::WithParamInterface<DriveCase> {};

// Each axis appears on its input only under its own drive, and only standby lets a touch pull the
// pen line low. Bits 7 to 4 of PDATE choose the drive: 0x60 for X, 0x90 for Y, 0xb0 for standby.
TEST_P(TouchPanelDrives, FeedTheInputsAndThePenLine) {
    const DriveCase &c = GetParam();
    if (c.touched) panel().touch(160, 120);  // codes 511, 498
    drive(c.pdate);
    EXPECT_EQ(panel().input(1), c.ain1) << c.what;
    EXPECT_EQ(panel().input(0), c.ain0) << c.what;
    EXPECT_EQ(panel().input(2), 0) << c.what << ": AIN2 is not the panel's";
    EXPECT_EQ(pen_line(), c.pen_high) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, TouchPanelDrives,
    ::testing::Values(DriveCase{"X drive: X on AIN1", 0x60, true, 511, 0, true},
                      DriveCase{"Y drive: Y on AIN0", 0x90, true, 0, 498, true},
                      DriveCase{"standby: the touch pulls PG2 low", 0xb0, true, 0, 0, false},
                      DriveCase{"standby, untouched", 0xb0, false, 0, 0, true},
                      DriveCase{"X drive, untouched", 0x60, false, 0, 0, true},
                      DriveCase{"PE3..PE0 do not matter", 0x6f, true, 511, 0, true},
                      DriveCase{"any other drive feeds nothing", 0x70, true, 0, 0, true},
                      DriveCase{"all off", 0x00, true, 0, 0, true}));

// The same pattern and a touch would pull the line low if the pins were outputs.
TEST_F(TouchPanelModel, PinsThatAreNotOutputsDriveNothing) {
    board.bus.store(kPcone, 4, 0);
    drive(0xb0);
    panel().touch(10, 10);
    EXPECT_EQ(panel().drive(), TouchPanel::Drive::None);
    EXPECT_TRUE(pen_line());
}

TEST_F(TouchPanelModel, CodesAreLinearBetweenTheEdgeSettings) {
    struct Point {
        int pos;
        uint16_t x, y;
    };
    // Codes are rounded to the nearest: x = 1 gives 80 + 860 / 319 = 82.7, so 83, and y = 1 gives
    // 900 - 800 / 239 = 896.7, so 897.
    for (const Point &p : {Point{0, 80, 900}, Point{1, 83, 897}, Point{160, 511, 364}, Point{239, 724, 100},
                           Point{319, 940, 0}}) {
        EXPECT_EQ(panel().x_code(p.pos), p.x) << "x = " << p.pos;
        // The last point lies below the screen, so its y of 0 is only a filler and is not
        // compared.
        if (p.pos < TouchPanel::kHeight) {
            EXPECT_EQ(panel().y_code(p.pos), p.y) << "y = " << p.pos;
        }
    }
    // The edges may run either way: here left has the higher code and top the lower, the reverse
    // of the defaults.
    panel().set_settings({.left = 900, .right = 100, .top = 0, .bottom = 1023});
    EXPECT_EQ(panel().x_code(0), 900);
    EXPECT_EQ(panel().x_code(319), 100);
    EXPECT_EQ(panel().y_code(239), 1023);
}

TEST_F(TouchPanelModel, TouchInStandbyRequestsEint2AndEachReturnToStandbyAgain) {
    drive(0xb0);
    panel().touch(5, 5);
    EXPECT_NE(board.bus.load(kIntpnd, 4) & kEint2, 0u);
    // The request is cleared first, so that a bit found set later must come from a new falling
    // edge.
    board.bus.store(kIspc, 4, kEint2);
    drive(0x60);  // a measurement while touched: the pen line goes up ...
    EXPECT_EQ(board.bus.load(kIntpnd, 4) & kEint2, 0u);
    drive(0xb0);  // ... and down again
    EXPECT_NE(board.bus.load(kIntpnd, 4) & kEint2, 0u);
    board.bus.store(kIspc, 4, kEint2);
    panel().release();
    EXPECT_EQ(board.bus.load(kIntpnd, 4) & kEint2, 0u) << "lifting the pen is a rising edge";
}

TEST_F(TouchPanelModel, RawTouchGivesItsCodes) {
    panel().touch_raw(1023, 7);
    drive(0x60);
    EXPECT_EQ(panel().input(1), 1023);
    drive(0x90);
    EXPECT_EQ(panel().input(0), 7);
}

TEST_F(TouchPanelModel, NoiseIsBoundedAndRepeatsWithTheSeed) {
    panel().set_settings({.noise = 3, .seed = 7});
    panel().touch(160, 120);
    drive(0x60);
    auto sample = [&] {
        std::vector<uint16_t> v;
        for (int i = 0; i < 200; ++i) v.push_back(panel().input(1));
        return v;
    };
    const std::vector<uint16_t> first = sample();
    std::set<uint16_t> seen(first.begin(), first.end());
    // The middle is still 511, as the edges not named keep their defaults. With noise 3 all seven
    // codes from 508 to 514 turn up in 200 reads, since each read draws anew.
    EXPECT_EQ(seen, (std::set<uint16_t>{508, 509, 510, 511, 512, 513, 514}));
    // Setting the same seed again restarts the sequence while the touch and the drive stay in
    // place.
    panel().set_settings({.noise = 3, .seed = 7});
    EXPECT_EQ(sample(), first);
}

TEST_F(TouchPanelModel, ConvertedThroughTheAdc) {
    // The start bit is written before the touch and the drive, but no virtual time passes in
    // between, so the conversion still sees x = 319 and its code 940.
    board.bus.store(0x01d40000, 4, (1u << 2) | 1);  // ADCCON: AIN1, awake, start
    panel().touch(319, 0);
    drive(0x60);
    board.clock.run_until(board.clock.now() + vboard::micros(100));
    EXPECT_EQ(board.bus.load(0x01d40008, 4), 940u);
}

// The panel reaches past the screen: the same line goes on, and the ADC
// reads the end of its range where the line leaves 0..1023.
TEST_F(TouchPanelModel, PointsOffTheScreenContinueTheLineUpToTheCodesEnds) {
    struct Point {
        int x, y;
        uint16_t vx, vy;
    };
    // For example x = -20 gives 80 - 53.9 = 26, still in range, while x = -40 would give -28 and
    // reads 0. At the other end x = 400 would give 1158 and reads 1023.
    for (const Point &p : {Point{-1, -1, 77, 903}, Point{-20, 300, 26, 0}, Point{-40, 300, 0, 0},
                           Point{320, 240, 943, 97}, Point{400, -100, 1023, 1023}, Point{-320, 479, 0, 0},
                           Point{639, -240, 1023, 1023}}) {
        panel().touch(p.x, p.y);
        drive(0x60);
        EXPECT_EQ(panel().input(1), p.vx) << "(" << p.x << ", " << p.y << ")";
        drive(0x90);
        EXPECT_EQ(panel().input(0), p.vy) << "(" << p.x << ", " << p.y << ")";
    }
}

TEST_F(TouchPanelModel, RejectsCodesAndSettingsOutOfRange) {
    // 1023 is the highest raw code taken. Unlike positions off the screen, a raw code beyond the
    // range is refused and not clamped.
    EXPECT_THROW(panel().touch_raw(1024, 0), std::out_of_range);
    EXPECT_THROW(panel().set_settings({.left = -1}), std::invalid_argument);
    EXPECT_THROW(panel().set_settings({.noise = -1}), std::invalid_argument);
}

}  // namespace
