/*
 * Samples the board on a clock event that schedules itself again, and turns each changed look into
 * an animation frame. look() gathers the visible state, sample() compares it with the last one
 * shown, and paint() draws it with palette indices. finish() has to come last, as it stops the
 * sampling and closes the animation.
 */
#include "run/video.h"

#include "run/screenshot.h"

#include <cstdio>
#include <string>

namespace vboard {

namespace {

constexpr int kGlyphWidth = 8, kGlyphHeight = 16;

void fill(IndexedPicture &p, const Box &b, uint8_t colour) { p.fill(b.x, b.y, b.w, b.h, colour); }

// The font's ink of `text` at (x, y); the cells' background is left as it is.
void draw_text(IndexedPicture &p, scenario::Font font, std::string_view text, int x, int y, uint8_t colour) {
    for (size_t i = 0; i < text.size(); ++i) {
        // The cast to unsigned char keeps bytes above 127 from giving a negative index; 'A' (65)
        // starts at byte 1040.
        const size_t glyph = static_cast<unsigned char>(text[i]) * static_cast<size_t>(kGlyphHeight);
        for (int row = 0; row < kGlyphHeight; ++row) {
            const uint8_t bits = font[glyph + static_cast<size_t>(row)];
            for (int col = 0; col < kGlyphWidth; ++col) {
                if ((bits & (0x80 >> col)) != 0) p.at(x + static_cast<int>(i) * kGlyphWidth + col, y + row) = colour;
            }
        }
    }
}

}  // namespace

// The order must match the Colour enum: 16 greys at 0 to 15, then the entries from kPanelOff to
// kText. An entry added to one has to be added to the other at the same place.
std::vector<Rgb> VideoRecorder::palette() {
    std::vector<Rgb> p;
    for (uint8_t level = 0; level < 16; ++level) {
        const uint8_t g = grey_of_level(level);
        p.push_back({g, g, g});
    }
    p.push_back(kPanelOffRgb);
    p.push_back({34, 36, 42});    // background
    p.push_back({14, 15, 18});    // bezel
    p.push_back({62, 66, 78});    // key up
    p.push_back({214, 132, 44});  // key down
    p.push_back({255, 52, 36});   // segment lit
    p.push_back({60, 24, 24});    // segment dark
    p.push_back({110, 255, 110}); // LED lit
    p.push_back({34, 66, 38});    // LED dark
    p.push_back({206, 210, 220}); // text
    return p;
}

// animation_ is built from the member path_, as the parameter has been moved from by then; path_
// must therefore stay declared before it. The event captures `this`, so the recorder must not
// change its address.
VideoRecorder::VideoRecorder(Board &board, std::filesystem::path path, scenario::Font font)
    : board_(board), path_(std::move(path)), font_(font),
      animation_(path_, kWidth, kHeight, palette()), start_(board.clock.now()),
      tick_(board.clock, [this] {
          sample();
          tick_.schedule_in(kPeriod);
      }) {
    sample();
    tick_.schedule_in(kPeriod);
}

VideoRecorder::Look VideoRecorder::look() const {
    Look l;
    l.lcd = board_.lcd.frame();
    for (int k = 0; k < 16; ++k) l.keys[static_cast<size_t>(k)] = board_.keypad.key_down(k);
    l.segs = board_.segs.value();
    l.led_left = board_.leds.lit(Leds::Led::Left);
    l.led_right = board_.leds.lit(Leds::Led::Right);
    l.pen = board_.touch_panel.touched();
    return l;
}

IndexedPicture VideoRecorder::paint(const Look &l, Picos at) const {
    IndexedPicture p(kWidth, kHeight, kBackground);
    for (int y = 0; y < LcdFrame::kHeight; ++y) {
        // Without an LCD frame the area gets the panel-off colour, which is distinct from the 16
        // grey levels.
        for (int x = 0; x < LcdFrame::kWidth; ++x) p.at(x, y) = l.lcd ? l.lcd->at(x, y) : uint8_t{kPanelOff};
    }
    fill(p, kDigit, kBezel);
    for (const auto &[bit, box] : digit_segments(kDigit.x + 7, kDigit.y + 7, 26, kDigit.h - 14, 5, 1, 2)) {
        // Segment bits are active low: a 0 bit is a lit segment.
        fill(p, box, (l.segs & bit) == 0 ? kSegmentLit : kSegmentDark);
    }
    fill(p, kLeds[0], l.led_left ? kLedLit : kLedDark);
    fill(p, kLeds[1], l.led_right ? kLedLit : kLedDark);
    char time[24];
    std::snprintf(time, sizeof time, "%.2f s", static_cast<double>(at) / kPicosPerSecond);
    draw_text(p, font_, time, kTime.x, kTime.y, kText);
    if (l.pen) draw_text(p, font_, "touch", kPen.x, kPen.y, kText);
    for (int k = 0; k < 16; ++k) {
        const Box b = key(k);
        const bool down = l.keys[static_cast<size_t>(k)];
        fill(p, b, down ? kKeyDown : kKeyUp);
        const std::string number = std::to_string(k);
        // Centres the number: in a key 23 wide, two digits (16) start 3 pixels in and one digit
        // (8) starts 7 in.
        draw_text(p, font_, number, b.x + (b.w - static_cast<int>(number.size()) * kGlyphWidth) / 2,
                  b.y + (b.h - kGlyphHeight) / 2, down ? kBezel : kText);
    }
    return p;
}

void VideoRecorder::sample() {
    Look now = look();
    if (shown_ && now == *shown_) return;
    // The end of the run can fall on a look already taken at that instant.
    const Picos at = std::max(board_.clock.now() - start_, shown_ ? shown_at_ + 1 : 0);
    animation_.add(paint(now, at), at);
    shown_ = std::move(now);
    shown_at_ = at;
}

void VideoRecorder::finish() {
    // Cancelled first, so that no further sample follows the closing one.
    tick_.cancel();
    sample();
    animation_.finish(kLastFrameHeld);
}

}  // namespace vboard
