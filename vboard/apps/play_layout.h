// Geometry of the kuvo-play window for an LCD scale s (window pixels per LCD
// pixel): the LCD at the top left, the seven-segment digit and the two LEDs
// above the 4 x 4 keypad to its right, the status lines across the bottom.
// Every size is a multiple of s, so the picture is crisp at any scale.
#pragma once

#include <array>
#include <cstddef>

namespace play {

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    constexpr bool contains(int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};

struct Layout {
    static constexpr int kLcdWidth = 320, kLcdHeight = 240;
    static constexpr int kKeys = 16, kColumns = 4;
    static constexpr int kGlyphWidth = 8, kGlyphHeight = 16;
    static constexpr int kStatusLines = 4;

    int scale;
    int text_scale;  // small text: key captions, status lines
    int margin;
    Rect lcd;
    Rect digit;  // the seven-segment digit, with its dark surround
    Rect title;  // the name plate beside the digit
    std::array<Rect, 2> leds;  // left, right
    std::array<Rect, kKeys> keys;  // key k in row k / 4, column k % 4
    Rect status;
    int width, height;

    explicit constexpr Layout(int s)
        : scale(s), text_scale(s / 2 > 0 ? s / 2 : 1), margin(8 * s), lcd{margin, margin, kLcdWidth * s, kLcdHeight * s},
          digit{}, title{}, leds{}, keys{}, status{}, width(0), height(0) {
        const int key = 36 * s, gap = 4 * s;
        const int pad_x = lcd.x + lcd.w + margin;
        const int pad_w = kColumns * key + (kColumns - 1) * gap;
        const int pad_y = lcd.y + lcd.h - pad_w;  // the keypad's bottom lines up with the LCD's
        for (int k = 0; k < kKeys; ++k) {
            keys[static_cast<size_t>(k)] = Rect{pad_x + (k % kColumns) * (key + gap), pad_y + (k / kColumns) * (key + gap), key, key};
        }
        const int top_h = pad_y - gap - lcd.y;
        digit = Rect{pad_x, lcd.y, 40 * s, top_h};
        title = Rect{digit.x + digit.w + 8 * s, lcd.y, pad_x + pad_w - (digit.x + digit.w + 8 * s), 36 * s};
        const int led = 14 * s;
        const int led_y = lcd.y + top_h - led - 16 * s;
        leds[0] = Rect{pad_x + pad_w - 2 * led - 16 * s, led_y, led, led};
        leds[1] = Rect{pad_x + pad_w - led - 4 * s, led_y, led, led};
        width = pad_x + pad_w + margin;
        const int line = kGlyphHeight * text_scale + 2 * s;
        status = Rect{margin, lcd.y + lcd.h + margin / 2, width - 2 * margin, kStatusLines * line};
        height = status.y + status.h + margin / 2;
    }

    int status_line_height() const { return status.h / kStatusLines; }
};

}  // namespace play
