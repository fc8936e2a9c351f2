#include "default_wallpaper.h"

#include <algorithm>
#include <string>

#include "font8x16.h"

namespace assets {
namespace {

// Greys of the panel (palette indices, 0 black .. 15 white).
constexpr uint8_t kPanel = 2;
constexpr uint8_t kPadShadow = 5;
constexpr uint8_t kPadHighlight = 14;
constexpr uint8_t kPadFace = 11;
constexpr uint8_t kLabel = 1;
constexpr uint8_t kNumber = 4;
constexpr uint8_t kWindowBezel = 3;

// Pad geometry, relative to the key's area.
constexpr int kPadInset = 3;
constexpr int kPadRadius = 5;
constexpr int kLabelLeft = 6;
constexpr int kLabelTop = 37;
constexpr int kLabelBottom = 53;
constexpr int kLabelRadius = 2;
constexpr int kTextTop = 38;  // capitals in rows 3..11: centred in the label
constexpr int kNumberLeft = 8;
constexpr int kRecordDotRadius = 3;
constexpr int kRecordDotGap = 8;  // from the track number
constexpr int kGlyphWidth = 8;
constexpr int kGlyphHeight = 16;

struct Rect {
    int left, top, right, bottom;  // inclusive
};

void fill(Picture &p, Rect r, uint8_t grey) {
    for (int y = r.top; y <= r.bottom; ++y) {
        for (int x = r.left; x <= r.right; ++x) {
            p.set(x, y, grey);
        }
    }
}

void fill_rounded(Picture &p, Rect r, int radius, uint8_t grey) {
    for (int y = r.top; y <= r.bottom; ++y) {
        for (int x = r.left; x <= r.right; ++x) {
            const int dx = std::max({r.left + radius - x, x - (r.right - radius), 0});
            const int dy = std::max({r.top + radius - y, y - (r.bottom - radius), 0});
            if (dx * dx + dy * dy <= radius * radius + radius) {
                p.set(x, y, grey);
            }
        }
    }
}

// Ink only: the pixels around the glyphs keep what is under them.
void letter(Picture &p, int x, int y, std::string_view text, uint8_t grey) {
    for (const char c : text) {
        const uint8 *glyph = &font[static_cast<uint8_t>(c) * kGlyphHeight];
        for (int row = 0; row < kGlyphHeight; ++row) {
            for (int col = 0; col < kGlyphWidth; ++col) {
                if ((glyph[row] >> (7 - col) & 1) != 0) {
                    p.set(x + col, y + row, grey);
                }
            }
        }
        x += kGlyphWidth;
    }
}

void draw_pad(Picture &p, int track) {
    const int left = track % kPadColumns * kPadWidth;
    const int top = track / kPadColumns * kPadHeight;
    const Rect pad{left + kPadInset, top + kPadInset, left + kPadWidth - 1 - kPadInset,
                   top + kPadHeight - 1 - kPadInset};

    // A raised key: light upper-left edge, dark lower-right edge.
    fill_rounded(p, pad, kPadRadius, kPadShadow);
    fill_rounded(p, {pad.left, pad.top, pad.right - 1, pad.bottom - 1}, kPadRadius, kPadHighlight);
    fill_rounded(p, {pad.left + 1, pad.top + 1, pad.right - 1, pad.bottom - 1}, kPadRadius - 1, kPadFace);

    // The marker's window: white around the cell, in a dark bezel.
    const Point m = marker_cell(track);
    const Rect window{m.x - kMarkerMargin, m.y - kMarkerMargin, m.x + kMarkerWidth - 1 + kMarkerMargin,
                      m.y + kMarkerHeight - 1 + kMarkerMargin};
    fill(p, {window.left - 1, window.top - 1, window.right + 1, window.bottom + 1}, kWindowBezel);
    fill(p, window, kWhite);

    // The track number, engraved; recording tracks add a record dot.
    const std::string number = std::to_string(track);
    letter(p, left + kNumberLeft, m.y + 1, number, kPadHighlight);
    letter(p, left + kNumberLeft, m.y, number, kNumber);
    if (std::ranges::find(kRecordingTracks, track) != kRecordingTracks.end()) {
        const int r = kRecordDotRadius;
        const int cx = left + kNumberLeft + static_cast<int>(number.size()) * kGlyphWidth + kRecordDotGap;
        const int cy = m.y + kGlyphHeight / 2 - 1;  // middle of the digits (rows 3..11)
        fill_rounded(p, {cx - r, cy - r, cx + r, cy + r}, r, kLabel);
    }

    // The sound's name, white on a dark label across the lower part.
    fill_rounded(p, {left + kLabelLeft, top + kLabelTop, left + kPadWidth - 1 - kLabelLeft, top + kLabelBottom},
                 kLabelRadius, kLabel);
    const std::string_view name = kDefaultKitNames[track];
    const int text_width = static_cast<int>(name.size()) * kGlyphWidth;
    letter(p, left + (kPadWidth - text_width) / 2, top + kTextTop, name, kWhite);
}

}  // namespace

Picture draw_default_wallpaper() {
    Picture p;
    fill(p, {0, 0, kScreenWidth - 1, kScreenHeight - 1}, kPanel);
    for (int track = 0; track < kTracks; ++track) {
        draw_pad(p, track);
    }
    return p;
}

}  // namespace assets
