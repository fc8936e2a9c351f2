// The LCD module as the panel shows it: controller set-up, pixels, lines,
// boxes, text, numbers and the wallpaper loader.
#include "board/firmware_state.h"
#include "lcd_panel.h"
#include "board/loader.h"
#include "s3c44b0x.h"

#include <climits>
#include <cstring>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using vboard::LcdFrame;

// The cast keeps only the low 32 bits of the host address. The result can be compared with
// register contents only while the buffer section sits at an address that fits in 32 bits.
uint32_t buffer_address() {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(vboard::firmware_state::lcd_buffer_section().data()));
}

// ---- controller set-up and display state ---------------------------------------

TEST_F(BoardTest, LcdInitWritesTheSetUpInOrderAndLeavesThePictureOff) {
    std::vector<std::pair<uint32_t, uint32_t>> writes;
    // Only writes are recorded, in the order they happen. Reads are left out, so a register that
    // is read back before it is written still gives one entry.
    cpu.set_access_hook([&](uint32_t addr, bool is_write, uint32_t value) {
        if (is_write) writes.emplace_back(addr, value);
    });
    // CLKCON starts at zero, so the first expected value holds no bit left over from before the
    // call.
    poke(CLKCON.address, 0);
    call([] { lcd_init(); });
    // The hook holds a reference to the local vector, so it must be removed before the test
    // returns.
    cpu.set_access_hook(nullptr);

    const uint32_t a = buffer_address();
    ASSERT_EQ(a % 16, 0u);
    // The first and last byte must share the same upper address bits. The end address below is
    // reduced modulo 4 MB, which would lose the bank number if the buffer ran into the next one.
    ASSERT_EQ(a >> 22, (a + LCD_BUFFER_SIZE - 1) >> 22) << "the frame buffer crosses a 4 MB bank";
    // The address entries are worked out from the real buffer position. With a buffer at
    // 0x0c000000 and 38400 bytes, LCDSADDR1 would be 0x10000000 | 0x06000000 = 0x16000000.
    // LCDSADDR2 would be 0x20000000 | (0x9600 >> 1) = 0x20004b00.
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {
        {CLKCON.address, 0x4c0},  // LCD, with GPIO and the bus bridge
        {PCOND.address, 0xaaaa},
        {PUPD.address, 0xff},
        {DITHMODE.address, 0x12210},
        {DP1_2.address, 0xa5a5},
        {DP4_7.address, 0x0ba5da65},
        {DP3_5.address, 0x000a5a5f},
        {DP2_3.address, 0x00000d6b},
        {DP5_7.address, 0x0eb7b5ed},
        {DP3_4.address, 0x00007dbe},
        {DP4_5.address, 0x0007ebdf},
        {DP6_7.address, 0x07fdfbfe},
        {REDLUT.address, 0},
        {GREENLUT.address, 0},
        {BLUELUT.address, 0},
        {LCDCON2.address, 0x00013cef},
        {LCDCON3.address, 0},
        {LCDSADDR1.address, (2u << 27) | (a >> 1)},
        {LCDSADDR2.address, (1u << 29) | (((a + LCD_BUFFER_SIZE) % (1u << 22)) >> 1)},
        {LCDSADDR3.address, 0x50},
        {LCDCON1.address, 0x0001c020},
        {LCDCON1.address, 0x0001c020},  // lcd_off
    };
    // Comparing whole vectors makes a missing, extra or swapped write fail, as well as a wrong
    // value.
    EXPECT_EQ(writes, expected);
    EXPECT_FALSE(board.lcd.frame().has_value());
}

TEST_F(PanelTest, StatusFollowsOnOffAndInitKeepsTheBuffer) {
    uint8 after_on = 9, after_off = 9, after_reinit = 9;
    call([&] {
        // The status is read before the test switches anything, so this also requires the fixture
        // to hand over a panel that is already on.
        after_on = lcd_status();
        lcd_off();
        after_off = lcd_status();
    });
    EXPECT_EQ(after_on, ON);
    EXPECT_EQ(after_off, OFF);
    EXPECT_FALSE(board.lcd.frame().has_value());

    call([&] {
        // The pixel goes in before lcd_init runs again. If the second init cleared the buffer, the
        // picture after the last lcd_on would be blank instead of showing this one pixel.
        lcd_putpixel(7, 7, BLACK);
        lcd_on();
        lcd_init();
        after_reinit = lcd_status();
    });
    EXPECT_EQ(after_reinit, OFF);
    EXPECT_FALSE(board.lcd.frame().has_value());
    call([] { lcd_on(); });
    LcdFrame expected;
    expected.at(7, 7) = BLACK;
    EXPECT_TRUE(same_picture(expected, shown()));
}

TEST_F(PanelTest, ClearWhitensEveryPixel) {
    uint32_t non_white = 0;
    call([&] {
        lcd_draw_hline(0, 319, 0, DARKGRAY, 240);
        lcd_clear();
        // The result is checked twice: here through the firmware's own lcd_getpixel, and below
        // through the picture the panel makes of the buffer. An error shared by the firmware's
        // read and write code would still show in the second check.
        for (uint16 y = 0; y < LCD_HEIGHT; ++y) {
            for (uint16 x = 0; x < LCD_WIDTH; ++x) non_white += lcd_getpixel(x, y) != WHITE;
        }
    });
    EXPECT_EQ(non_white, 0u);
    EXPECT_TRUE(same_picture(LcdFrame{}, shown()));
}

// ---- pixels --------------------------------------------------------------------

TEST_F(PanelTest, PixelRuleChangesOnlyItsNibble) {
    uint8 left = 0, right = 0;
    call([&] {
        // Pixels (0,0) and (1,0) share byte 0, and (318,239) and (319,239) share the last byte,
        // 239 * 160 + 159 = 38399. Writing one of a pair must leave the other alone.
        lcd_putpixel(0, 0, BLACK);
        lcd_putpixel(1, 0, LIGHTGRAY);
        lcd_putpixel(319, 239, BLACK);
        lcd_putpixel(318, 239, DARKGRAY);
        // White is level 0, so going from dark grey back to white works only if the old nibble is
        // cleared first. Merely OR-ing the new level in would leave the grey.
        lcd_putpixel(318, 239, WHITE);
        left = lcd_getpixel(0, 0);
        right = lcd_getpixel(1, 0);
    });
    EXPECT_EQ(left, BLACK);
    EXPECT_EQ(right, LIGHTGRAY);
    LcdFrame expected;
    expected.at(0, 0) = BLACK;
    expected.at(1, 0) = LIGHTGRAY;
    expected.at(319, 239) = BLACK;
    EXPECT_TRUE(same_picture(expected, shown()));
}

TEST_F(PanelTest, PixelPastTheRowWrapsAndPastTheBufferIsDropped) {
    call([] {
        // There is no clipping at the right edge, because the byte index is y * 160 + x / 2. For
        // (320,5) that is 800 + 160 = 960, the start of row 6. For (641,5) it is 800 + 320 = 1120,
        // the start of row 7, and the odd x picks the second pixel.
        lcd_putpixel(320, 5, BLACK);     // byte index rule: pixel 0 of row 6
        lcd_putpixel(641, 5, DARKGRAY);  // pixel 1 of row 7
        lcd_putpixel(0, 240, BLACK);     // byte 38400
        lcd_putpixel(320, 239, BLACK);   // byte 38400
        // The largest coordinates give byte 65535 * 160 + 32767 = 10518367. The index has to be
        // worked out in more than 16 bits, or it could wrap back into the buffer and paint a
        // pixel.
        lcd_putpixel(65535, 65535, BLACK);
    });
    LcdFrame expected;
    expected.at(0, 6) = BLACK;
    expected.at(1, 7) = DARKGRAY;
    // A write past the buffer would also stop the sanitizer build.
    EXPECT_TRUE(same_picture(expected, shown()));
}

// ---- lines and boxes -------------------------------------------------------------

struct Rect {
    // Both corners belong to the rectangle, so {10, 5, 10, 5} is a single pixel.
    int x0, y0, x1, y1;
    uint8_t level;
};

// The draw member is a plain function pointer, so the table's lambdas cannot capture anything and
// must carry their arguments as constants. An empty expected list means that the screen stays
// white.
struct DrawCase {
    const char *what;
    void (*draw)();
    std::vector<Rect> expected;  // painted in order on white
};

// The box cases follow from drawing one ring inside another. From 10..13 with width 3, the rings
// are 10..13, 11..12 and then 12..11, whose reversed ends draw nothing; the first two already fill
// all 16 pixels. From 0..0 with width 2, the second ring would run from 1 to -1, which must not
// turn into 65535 in unsigned arithmetic.
const DrawCase kDrawCases[] = {
    {"hline of one pixel", [] { lcd_draw_hline(10, 10, 5, BLACK, 1); }, {{10, 5, 10, 5, BLACK}}},
    {"hline 3 thick grows down", [] { lcd_draw_hline(10, 20, 5, BLACK, 3); }, {{10, 5, 20, 7, BLACK}}},
    {"hline width 0", [] { lcd_draw_hline(10, 20, 5, BLACK, 0); }, {}},
    {"hline reversed ends", [] { lcd_draw_hline(20, 10, 5, BLACK, 2); }, {}},
    {"hline past the right edge wraps onto the next row", [] { lcd_draw_hline(318, 321, 0, BLACK, 1); },
     {{318, 0, 319, 0, BLACK}, {0, 1, 1, 1, BLACK}}},
    {"vline 2 thick grows right", [] { lcd_draw_vline(0, 9, 100, DARKGRAY, 2); }, {{100, 0, 101, 9, DARKGRAY}}},
    {"vline width 0", [] { lcd_draw_vline(0, 9, 100, DARKGRAY, 0); }, {}},
    {"vline reversed ends", [] { lcd_draw_vline(9, 0, 100, DARKGRAY, 1); }, {}},
    {"box outline, corners once", [] { lcd_draw_box(0, 0, 79, 59, BLACK, 1); },
     {{0, 0, 79, 0, BLACK}, {0, 59, 79, 59, BLACK}, {0, 0, 0, 59, BLACK}, {79, 0, 79, 59, BLACK}}},
    {"box 2 thick grows inward", [] { lcd_draw_box(0, 0, 79, 59, BLACK, 2); },
     {{0, 0, 79, 1, BLACK}, {0, 58, 79, 59, BLACK}, {0, 0, 1, 59, BLACK}, {78, 0, 79, 59, BLACK}}},
    {"box at the bottom-right corner", [] { lcd_draw_box(239, 179, 319, 239, LIGHTGRAY, 1); },
     {{239, 179, 319, 179, LIGHTGRAY}, {239, 239, 319, 239, LIGHTGRAY}, {239, 179, 239, 239, LIGHTGRAY},
      {319, 179, 319, 239, LIGHTGRAY}}},
    {"box width 0", [] { lcd_draw_box(0, 0, 79, 59, BLACK, 0); }, {}},
    {"box with reversed x: no top or bottom, both sides", [] { lcd_draw_box(79, 0, 0, 59, BLACK, 1); },
     {{0, 0, 0, 59, BLACK}, {79, 0, 79, 59, BLACK}}},
    {"rings meeting in the middle fill the box", [] { lcd_draw_box(10, 10, 13, 13, BLACK, 3); },
     {{10, 10, 13, 13, BLACK}}},
    {"a ring turned inside out draws nothing (no wrap round)", [] { lcd_draw_box(0, 0, 0, 0, BLACK, 2); },
     {{0, 0, 0, 0, BLACK}}},
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to describe the
// parameter. Without it a failing case would be printed as raw bytes.
void PrintTo(const DrawCase &c, std::ostream *os) { *os << c.what; }

class LcdDraw : public PanelTest, public ::testing::WithParamInterface<DrawCase> {};

TEST_P(LcdDraw, SetsExactlyThesePixels) {
    const DrawCase &c = GetParam();
    call(c.draw);
    LcdFrame expected;
    // Rectangles may overlap, as the corners of a box do. The later one wins, which makes no
    // difference while one case uses a single level.
    for (const Rect &r : c.expected) paint_rect(expected, r.x0, r.y0, r.x1, r.y1, r.level);
    EXPECT_TRUE(same_picture(expected, shown())) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Table, LcdDraw, ::testing::ValuesIn(kDrawCases));

// ---- text ------------------------------------------------------------------------

class LcdText : public PanelTest {
protected:
    // A black screen shows which cells were drawn: every cell is drawn whole.
    void SetUp() override {
        // The base set-up has to come first, since the drawing below needs its panel. The real
        // screen and the expected frame are then both painted black, so each test begins with the
        // two in step.
        PanelTest::SetUp();
        call([] { lcd_draw_hline(0, 319, 0, BLACK, 240); });
        paint_rect(expected, 0, 0, 319, 239, BLACK);
    }
    LcdFrame expected;
};

TEST_F(LcdText, CellsAreWholeOnWhite) {
    call([] {
        lcd_putchar(0, 0, BLACK, ' ');
        lcd_putchar(8, 0, BLACK, 'A');
        // A glyph drawn in white on its white cell leaves a plain white 8 x 16 block, so the
        // expected frame has a rectangle here and no glyph. Columns 24 to 39 stay black and would
        // show any spill between the cells.
        lcd_putchar(16, 0, WHITE, 'A');
        lcd_putchar(40, 0, DARKGRAY, 'A');
    });
    paint_rect(expected, 0, 0, 7, 15, WHITE);
    paint_glyph(expected, 8, 0, BLACK, 'A');
    paint_rect(expected, 16, 0, 23, 15, WHITE);
    paint_glyph(expected, 40, 0, DARKGRAY, 'A');
    const LcdFrame got = shown();
    EXPECT_TRUE(same_picture(expected, got));
    // The leftmost pixel is the top bit of the row byte. In 0x10 only bit 4 is set, which is
    // column 3, so the dot lies at x = 8 + 3 = 11 and column 0 stays white.
    EXPECT_EQ(got.at(11, 3), BLACK);  // row 3 of "A" is 0x10
    EXPECT_EQ(got.at(8, 3), WHITE);
    for (int x = 8; x < 16; ++x) EXPECT_EQ(got.at(x, 0), WHITE) << x;
}

TEST_F(LcdText, DoubleSizeDrawsTwoByTwoBlocks) {
    call([] { lcd_putchar_x2(0, 0, BLACK, 'A'); });
    paint_glyph(expected, 0, 0, BLACK, 'A', 2);
    const LcdFrame got = shown();
    EXPECT_TRUE(same_picture(expected, got));
    // Glyph pixel (3,3) is set, and doubling it must fill columns 6 and 7 of rows 6 and 7. These
    // four checks do not depend on paint_glyph scaling correctly.
    for (auto [x, y] : {std::pair{6, 6}, {7, 6}, {6, 7}, {7, 7}}) EXPECT_EQ(got.at(x, y), BLACK) << x << "," << y;
}

TEST_F(LcdText, EveryByteValueDrawsItsOwnGlyph) {
    // 256 cells: 32 a row at normal size, rows 0..7 of cells.
    call([] {
        // Code 200, for example, goes to column 200 % 32 = 8 and row 200 / 32 = 6, so its cell
        // starts at (64, 96). The eight rows use 128 pixels of height and the lower part of the
        // screen must stay black.
        for (int c = 0; c < 256; ++c) {
            lcd_putchar(static_cast<uint16>(8 * (c % 32)), static_cast<uint16>(16 * (c / 32)), BLACK, static_cast<char>(c));
        }
    });
    for (int c = 0; c < 256; ++c) paint_glyph(expected, 8 * (c % 32), 16 * (c / 32), BLACK, static_cast<uint8_t>(c));
    // Codes from 0x80 up index the font as unsigned bytes.
    EXPECT_TRUE(same_picture(expected, shown()));
}

TEST_F(LcdText, StringsAdvanceOneCellAndInterpretNothing) {
    call([] {
        // An empty string must not draw even one cell, so the area at (10, 20) stays black in the
        // expected frame.
        lcd_puts(10, 20, BLACK, "");
        lcd_puts(0, 40, BLACK, "AB");
        // The newline takes up a cell like other characters and does not move the text down: B
        // lands at x = 16 on the same row.
        lcd_puts(0, 60, BLACK, "A\nB");
        lcd_puts_x2(0, 100, DARKGRAY, "AB");
        lcd_puts(300, 200, BLACK, "\xd1\xf1");  // bytes above 0x7f
    });
    paint_glyph(expected, 0, 40, BLACK, 'A');
    paint_glyph(expected, 8, 40, BLACK, 'B');
    paint_glyph(expected, 0, 60, BLACK, 'A');
    paint_rect(expected, 8, 60, 15, 75, WHITE);  // the newline's blank glyph
    paint_glyph(expected, 16, 60, BLACK, 'B');
    paint_glyph(expected, 0, 100, DARKGRAY, 'A', 2);
    paint_glyph(expected, 16, 100, DARKGRAY, 'B', 2);
    paint_glyph(expected, 300, 200, BLACK, 0xd1);
    paint_glyph(expected, 308, 200, BLACK, 0xf1);
    EXPECT_TRUE(same_picture(expected, shown()));
}

// The value is 64 bits wide so that one field can hold both INT32_MIN and 0xffffffff. It is
// narrowed to the type of the called function only at the call.
struct NumberCase {
    bool hex;
    int scale;
    int64_t value;
    const char *text;
};

void PrintTo(const NumberCase &c, std::ostream *os) {
    *os << (c.hex ? "hex " : "int ") << c.text << (c.scale == 2 ? " x2" : "");
}

class LcdNumber : public LcdText, public ::testing::WithParamInterface<NumberCase> {};

TEST_P(LcdNumber, DrawsItsText) {
    const NumberCase c = GetParam();
    call([&] {
        if (c.hex) {
            (c.scale == 1 ? lcd_puthex : lcd_puthex_x2)(0, 16, BLACK, static_cast<uint32>(c.value));
        } else {
            (c.scale == 1 ? lcd_putint : lcd_putint_x2)(0, 16, BLACK, static_cast<int32>(c.value));
        }
    });
    // Only the cells of the text are painted, so the rest must remain black. For 255 in hex the
    // cells end at x = 15, and leading zeros or trailing padding would whiten more of the screen.
    paint_text(expected, 0, 16, BLACK, c.text, c.scale);
    EXPECT_TRUE(same_picture(expected, shown())) << c.text;
}

// INT32_MIN is the hard case for signed output, because 2147483648 does not fit in an int32 and
// the number cannot simply be negated in that type. The unsigned 0xffffffff must come out as eight
// digits and not as -1.
INSTANTIATE_TEST_SUITE_P(
    Table, LcdNumber,
    ::testing::Values(NumberCase{false, 1, 0, "0"}, NumberCase{false, 1, 7, "7"}, NumberCase{false, 1, -7, "-7"},
                      NumberCase{false, 1, 1230, "1230"}, NumberCase{false, 1, INT32_MAX, "2147483647"},
                      NumberCase{false, 1, INT32_MIN, "-2147483648"}, NumberCase{false, 2, 31, "31"},
                      NumberCase{false, 2, -90, "-90"}, NumberCase{false, 2, INT32_MIN, "-2147483648"},
                      NumberCase{true, 1, 0, "0"}, NumberCase{true, 1, 255, "ff"},
                      NumberCase{true, 1, 0x1234abcd, "1234abcd"}, NumberCase{true, 1, 0xffffffff, "ffffffff"},
                      NumberCase{true, 2, 0x10, "10"}, NumberCase{true, 2, 0xffffffff, "ffffffff"}));

TEST_F(LcdText, ANumberInWhiteBlanksItsCells) {
    call([] { lcd_putint_x2(100, 100, WHITE, 11); });
    // Two digits at double size take 2 * 16 = 32 columns and 32 rows, hence 100 to 131 both ways.
    paint_rect(expected, 100, 100, 131, 131, WHITE);
    EXPECT_TRUE(same_picture(expected, shown()));
}

// ---- wallpaper -----------------------------------------------------------------------

constexpr uint32_t kBmpAddr = 0x0c210000;

// The image is copied into the board's SDRAM through its host view and then handed to the firmware
// as a bare address. The expected picture is computed from stored_byte, without reading the file
// back.
class LcdWallpaper : public PanelTest {
protected:
    // A 320 x 240 4-bit BMP with its pixel bytes at `offset`; stored row r, byte b holds index(r, b).
    std::vector<uint8_t> bmp(uint32_t offset = 118) const {
        // The default offset of 118 is 14 bytes of file header, 40 of info header and 16 palette
        // entries of 4 bytes. The palette stays zero, since the expected picture depends on the
        // pixel indices alone. The pixels take 240 rows of 160 bytes, 38400 in all.
        std::vector<uint8_t> f(offset + 38400, 0);
        // Values are stored low byte first and one byte at a time, so fields at positions that are
        // not a multiple of four, such as 2 and 10, need no aligned access.
        auto u16 = [&](size_t at, uint32_t v) {
            f[at] = static_cast<uint8_t>(v);
            f[at + 1] = static_cast<uint8_t>(v >> 8);
        };
        auto u32 = [&](size_t at, uint32_t v) {
            u16(at, v & 0xffff);
            u16(at + 2, v >> 16);
        };
        f[0] = 'B';
        f[1] = 'M';
        u32(2, static_cast<uint32_t>(f.size()));
        u32(10, offset);
        u32(14, 40);
        u32(18, 320);
        u32(22, 240);
        u16(26, 1);
        u16(28, 4);
        u32(30, 0);
        for (uint32_t i = 0; i < 38400; ++i) f[offset + i] = stored_byte(i / 160, i % 160);
        return f;
    }
    // The product term gives each row a different progression, which makes shifted or swapped rows
    // visible. Row 3, byte 2 gives 21 + 26 + 2 = 49, or 0x31; larger sums are cut to 8 bits.
    static uint8_t stored_byte(uint32_t row, uint32_t b) { return static_cast<uint8_t>(row * 7 + b * 13 + (row * b) / 3); }
    // The picture of stored bytes: stored row r is screen row 239 - r, index n is level 15 - n.
    static LcdFrame wallpaper_picture() {
        LcdFrame f;
        for (int y = 0; y < 240; ++y) {
            for (int x = 0; x < 320; ++x) {
                // The left pixel of a pair is the high nibble. Screen pixel (5, 236) reads stored
                // row 3, byte 2, which is 0x31; x is odd, so the index is 1 and the level 15 - 1 =
                // 14.
                const uint8_t byte = stored_byte(static_cast<uint32_t>(239 - y), static_cast<uint32_t>(x / 2));
                f.at(x, y) = static_cast<uint8_t>(15 - (x % 2 == 0 ? byte >> 4 : byte & 0xf));
            }
        }
        return f;
    }
    // The copy has no bounds check, so a file must fit in the SDRAM after kBmpAddr. Bytes beyond
    // the end of a shorter file keep what an earlier load left there.
    void load(const std::vector<uint8_t> &file) { std::memcpy(board.bus.sdram().host(kBmpAddr), file.data(), file.size()); }
    void put_wallpaper() {
        call([] { lcd_putWallpaper(reinterpret_cast<const uint8 *>(kBmpAddr)); });
    }
};

TEST_F(LcdWallpaper, RowsFlipAndIndicesInvertReplacingEverything) {
    load(bmp());
    uint8 status = 9;
    call([&] {
        // The thick black border gives the loader something to overwrite. If it merged its pixels
        // with the old ones or skipped the edges, the border would show through.
        lcd_draw_box(0, 0, 319, 239, BLACK, 20);
        lcd_putWallpaper(reinterpret_cast<const uint8 *>(kBmpAddr));
        status = lcd_status();
    });
    EXPECT_TRUE(same_picture(wallpaper_picture(), shown()));
    EXPECT_EQ(status, ON);
}

TEST_F(LcdWallpaper, ConcreteBytes) {
    auto file = bmp();
    std::fill(file.begin() + 118, file.begin() + 118 + 160, 0x00);           // first stored row: index 0
    std::fill(file.begin() + 118 + 160, file.end(), 0xff);                   // the rest: index 15
    // The last stored byte belongs to the top screen row and its last two pixels. The high nibble
    // 1 becomes level 14 at x = 318, and the low nibble 14 becomes level 1 at x = 319.
    file[118 + 38399] = 0x1e;                                                 // last stored byte
    load(file);
    put_wallpaper();
    LcdFrame expected;
    paint_rect(expected, 0, 239, 319, 239, BLACK);
    expected.at(318, 0) = 14;
    expected.at(319, 0) = 1;
    EXPECT_TRUE(same_picture(expected, shown()));
}

TEST_F(LcdWallpaper, CopiesFromTheOffsetInTheHeaderOddOnesIncluded) {
    // The last: the file fills the loader's region, its pixel data at the very end.
    for (uint32_t offset : {119u, 1025u, LCD_WALLPAPER_MAX_BYTES - 38400u}) {
        load(bmp(offset));
        // Every pass expects the same picture, so without this clear a load that did nothing would
        // pass on the result of the one before.
        call([] { lcd_clear(); });
        put_wallpaper();
        EXPECT_TRUE(same_picture(wallpaper_picture(), shown())) << offset;
    }
}

// A case is a valid image with one run of bytes replaced, so the rejection can be put down to
// those bytes. The run must lie inside the file, because it is copied over without a length check.
struct BadImage {
    const char *what;
    size_t at;
    std::vector<uint8_t> bytes;  // written over the good image at `at`
};

void PrintTo(const BadImage &c, std::ostream *os) { *os << c.what; }

class LcdWallpaperRejected : public LcdWallpaper, public ::testing::WithParamInterface<BadImage> {};

TEST_P(LcdWallpaperRejected, LeavesTheFrameBufferAsItWas) {
    const BadImage &c = GetParam();
    auto file = bmp();
    std::copy(c.bytes.begin(), c.bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(c.at));
    load(file);
    // The screen must hold something other than white, or a loader that cleared it before
    // rejecting the image would go unnoticed.
    call([] { lcd_draw_box(20, 20, 100, 100, DARKGRAY, 3); });
    const LcdFrame before = shown();
    put_wallpaper();
    EXPECT_TRUE(same_picture(before, shown())) << c.what;
}

// Fields are little-endian: {0x41, 0x01} is 321, and {0x75, 0x96} is 38517, one byte less than 118
// + 38400. The 12-byte runs start at the file size and reach through the pixel offset at byte 10.
// Offset 0xffffff00 added to 0x0c210000 wraps to 0x0c20ff00, just below the image, so a check on
// the sum alone would miss it.
INSTANTIATE_TEST_SUITE_P(
    Table, LcdWallpaperRejected,
    ::testing::Values(BadImage{"no BM signature (nothing loaded: zeros)", 0, {0, 0}},
                      BadImage{"321 wide", 18, {0x41, 0x01, 0, 0}},
                      BadImage{"top-down rows (height -240)", 22, {0x10, 0xff, 0xff, 0xff}},
                      BadImage{"8 bits a pixel", 28, {8, 0}},
                      BadImage{"RLE4 compressed", 30, {2, 0, 0, 0}},
                      BadImage{"OS/2 core header", 14, {12, 0, 0, 0}},
                      BadImage{"pixel offset inside the headers", 10, {40, 0, 0, 0}},
                      BadImage{"file too short for 38400 pixel bytes", 2, {0x75, 0x96, 0, 0}},
                      // Headers that would lead the copy out of the region the loader fills.
                      BadImage{"file of 4 GB, pixels 16 MB on (past the end of SDRAM)", 2,
                               {0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0, 0, 0, 0, 0x01}},
                      BadImage{"file of 4 GB, a pixel offset that wraps the address space", 2,
                               {0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0, 0x00, 0xff, 0xff, 0xff}},
                      BadImage{"file of 32 MB, its pixels past the end of SDRAM", 2,
                               {0, 0, 0, 0x02, 0, 0, 0, 0, 0, 0, 0xf0, 0x01}},
                      BadImage{"file one byte larger than the region", 2, {0x01, 0x00, 0x1f, 0x00}}));

// If either limit changes alone, the build stops here, before the firmware can accept a file
// larger than the region reserved for it.
static_assert(LCD_WALLPAPER_MAX_BYTES == vboard::kWallpaperLimit - vboard::kWallpaperAddress,
              "the firmware reads no more than the loader fills");

}  // namespace
