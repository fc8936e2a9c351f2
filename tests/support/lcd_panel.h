// Firmware display tests see what the panel shows: the LCD controller model's
// picture of the frame buffer after lcd_init and lcd_on, compared with an
// expected picture painted here.
#pragma once

#include "board_fixture.h"
#include "devices/lcd.h"
#include "font8x16.h"
#include "lcd.h"

#include <gtest/gtest.h>

#include <sstream>

class PanelTest : public BoardTest {
protected:
    void SetUp() override {
        call([] {
            lcd_init();
            lcd_clear();
            lcd_on();
        });
    }

    // The picture on the panel now; an empty panel fails the test.
    vboard::LcdFrame shown() {
        auto f = board.lcd.frame();
        EXPECT_TRUE(f.has_value()) << "the panel shows nothing";
        return f.value_or(vboard::LcdFrame{});
    }
};

// Fills the rectangle (x0, y0)-(x1, y1), both corners included.
inline void paint_rect(vboard::LcdFrame &f, int x0, int y0, int x1, int y1, uint8_t level) {
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) f.at(x, y) = level;
    }
}

// The cell of character `ch` as the font gives it: ink in `color`, the rest
// white, every font pixel a square of `scale` x `scale`.
inline void paint_glyph(vboard::LcdFrame &f, int x, int y, uint8_t color, uint8_t ch, int scale = 1) {
    for (int row = 0; row < 16; ++row) {
        for (int col = 0; col < 8; ++col) {
            const bool ink = ((font[16 * ch + row] >> (7 - col)) & 1) != 0;
            paint_rect(f, x + col * scale, y + row * scale, x + col * scale + scale - 1, y + row * scale + scale - 1,
                       ink ? color : 0);
        }
    }
}

inline void paint_text(vboard::LcdFrame &f, int x, int y, uint8_t color, const char *s, int scale = 1) {
    for (; *s != '\0'; ++s, x += 8 * scale) paint_glyph(f, x, y, color, static_cast<uint8_t>(*s), scale);
}

// Equal pictures, or the number of differing pixels and the first few.
inline ::testing::AssertionResult same_picture(const vboard::LcdFrame &expected, const vboard::LcdFrame &got) {
    size_t differing = 0;
    std::ostringstream first;
    for (int y = 0; y < vboard::LcdFrame::kHeight; ++y) {
        for (int x = 0; x < vboard::LcdFrame::kWidth; ++x) {
            if (expected.at(x, y) == got.at(x, y)) continue;
            if (++differing <= 8) {
                first << "\n  (" << x << ", " << y << "): expected " << int{expected.at(x, y)} << ", got "
                      << int{got.at(x, y)};
            }
        }
    }
    if (differing == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << differing << " pixels differ; first:" << first.str();
}
