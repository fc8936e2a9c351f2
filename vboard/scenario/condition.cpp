// Conditions read off the target's probes, each with a short account of what
// was there (the text a cell really shows, the first pixel that differs, the
// latch byte), so that a failure says more than "false".
#include "scenario.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>

namespace vboard::scenario {

namespace {

// Marker cell of track i: column i % 4, row i / 4.
constexpr std::array<int, 4> kMarkerX{50, 140, 220, 300};
constexpr std::array<int, 4> kMarkerY{16, 76, 136, 196};

// Latch byte of each hexadecimal digit, active low.
constexpr std::array<uint8_t, 16> kHexToSegs{0x12, 0x9F, 0x31, 0x15, 0x9C, 0x54, 0x50, 0x1F,
                                             0x10, 0x14, 0x18, 0xD0, 0x72, 0x91, 0x70, 0x78};

constexpr int kGlyphWidth = 8, kGlyphHeight = 16;

std::string at(int x, int y) { return "(" + std::to_string(x) + "," + std::to_string(y) + ")"; }

std::string hex_byte(uint8_t v) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", v);
    return text;
}

bool ink(Font font, uint8_t code, int row, int col) { return (font[code * 16u + row] >> (7 - col)) & 1; }

// The first pixel of the cell at (x, y) that differs from glyph `code`
// drawn in black on white at `scale`; nullopt when the cell matches.
struct Mismatch {
    int x, y;
    uint8_t seen, wanted;
};
std::optional<Mismatch> compare_cell(const ScreenArea &shown, Font font, int x, int y, uint8_t code, int scale) {
    for (int row = 0; row < kGlyphHeight * scale; ++row)
        for (int col = 0; col < kGlyphWidth * scale; ++col) {
            const uint8_t wanted = ink(font, code, row / scale, col / scale) ? kBlack : kWhite;
            const uint8_t seen = shown.at(x + col, y + row);
            if (seen != wanted) return Mismatch{x + col, y + row, seen, wanted};
        }
    return std::nullopt;
}

// What one cell shows: the character whose glyph it is (black on white,
// printable ASCII or a blank), or '?' when it is no such glyph.
char read_cell(const ScreenArea &shown, Font font, int x, int y, int scale) {
    std::array<uint8_t, kGlyphHeight> rows{};
    for (int row = 0; row < kGlyphHeight; ++row)
        for (int col = 0; col < kGlyphWidth; ++col) {
            const uint8_t level = shown.at(x + col * scale, y + row * scale);
            if (level != kBlack && level != kWhite) return '?';
            for (int dy = 0; dy < scale; ++dy)
                for (int dx = 0; dx < scale; ++dx)
                    if (shown.at(x + col * scale + dx, y + row * scale + dy) != level) return '?';
            if (level == kBlack) rows[row] |= static_cast<uint8_t>(0x80 >> col);
        }
    if (rows == std::array<uint8_t, kGlyphHeight>{}) return ' ';
    for (int code = 0x21; code <= 0x7E; ++code)
        if (std::equal(rows.begin(), rows.end(), font.begin() + code * 16)) return static_cast<char>(code);
    return '?';
}

Observation observe(const PixelIs &p, Target &target, Font) {
    const uint8_t level = target.screen(p.x, p.y, 1, 1).at(p.x, p.y);
    return {level == p.level, "level " + std::to_string(level)};
}

Observation observe(const LedIs &l, Target &target, Font) {
    const bool on = target.led(l.right);
    return {on == l.on, std::string(l.right ? "right" : "left") + " LED " + (on ? "on" : "off")};
}

Observation observe(const LcdIs &l, Target &target, Font) {
    const bool on = target.lcd_on();
    return {on == l.on, std::string("LCD ") + (on ? "on" : "off")};
}

// A window longer than what was heard holds no verdict: the check fails (or a wait goes on).
std::string audio_seen(std::optional<int> peak, Picos window) {
    return peak ? "peak " + std::to_string(*peak) + " over the last " + format_duration(window)
                : "less than " + format_duration(window) + " of audio heard so far";
}

Observation observe(const AudioSilent &a, Target &target, Font) {
    const std::optional<int> peak = target.audio_peak(a.window);
    return {peak == 0, audio_seen(peak, a.window)};
}

Observation observe(const AudioAbove &a, Target &target, Font) {
    const std::optional<int> peak = target.audio_peak(a.window);
    return {peak && *peak > a.level, audio_seen(peak, a.window)};
}

Observation observe(const TextAt &t, Target &target, Font font) {
    const int scale = t.x2 ? 2 : 1;
    const ScreenArea shown =
        target.screen(t.x, t.y, static_cast<int>(t.text.size()) * kGlyphWidth * scale, kGlyphHeight * scale);
    std::optional<Mismatch> first;
    std::string text;
    for (size_t i = 0; i < t.text.size(); ++i) {
        const int x = t.x + static_cast<int>(i) * kGlyphWidth * scale;
        const auto code = static_cast<uint8_t>(t.text[i]);
        if (auto m = compare_cell(shown, font, x, t.y, code, scale); m && !first) first = m;
        text += read_cell(shown, font, x, t.y, scale);
    }
    std::string seen = quote(text);
    if (first)
        seen += " (pixel " + at(first->x, first->y) + " at level " + std::to_string(first->seen) + ", not " +
                std::to_string(first->wanted) + ")";
    return {!first, seen};
}

Observation observe(const MarkerIs &m, Target &target, Font font) {
    const int x = kMarkerX[m.track % 4], y = kMarkerY[m.track / 4];
    const ScreenArea shown = target.screen(x, y, kGlyphWidth, kGlyphHeight);
    const std::optional<Mismatch> white = compare_cell(shown, font, x, y, ' ', 1);
    const std::optional<Mismatch> cross = compare_cell(shown, font, x, y, 'X', 1);
    if (!white) return {m.on, "all white"};
    if (!cross) return {!m.on, "a black X"};
    return {false, "neither all white nor a black X (pixel " + at(white->x, white->y) + " at level " +
                       std::to_string(white->seen) + ")"};
}

Observation observe(const AreaIs &a, Target &target, Font) {
    const ScreenArea shown = target.screen(a.x, a.y, a.w, a.h);
    std::map<uint8_t, int> count;
    std::optional<std::pair<int, int>> first_match, first_other;
    for (int y = a.y; y < a.y + a.h; ++y)
        for (int x = a.x; x < a.x + a.w; ++x) {
            const uint8_t level = shown.at(x, y);
            ++count[level];
            auto &first = level == a.level ? first_match : first_other;
            if (!first) first = {x, y};
        }
    const int total = a.w * a.h, matching = count[a.level];
    const std::string wanted = std::to_string(a.level);
    if (matching == total) return {true, "every pixel at level " + wanted};
    if (matching == 0) {
        std::string levels;
        for (auto [level, n] : count)
            if (n) levels += (levels.empty() ? "" : ", ") + std::to_string(level) + " (" + std::to_string(n) + ")";
        return {false, "no pixel at level " + wanted + "; levels seen: " + levels};
    }
    const auto [x, y] = a.every ? *first_other : *first_match;
    if (a.every)
        return {false, std::to_string(total - matching) + " of " + std::to_string(total) + " pixels not at level " +
                           wanted + ", the first " + at(x, y) + " at level " + std::to_string(shown.at(x, y))};
    return {true, std::to_string(matching) + " of " + std::to_string(total) + " pixels at level " + wanted +
                      ", the first " + at(x, y)};
}

Observation observe(const SegsShow &s, Target &target, Font) {
    const uint8_t latch = target.segs_latch();
    std::string seen = "latch " + hex_byte(latch);
    if (latch == kSegsOff) {
        seen += " (off)";
    } else {
        for (size_t d = 0; d < kHexToSegs.size(); ++d)
            if (kHexToSegs[d] == latch) seen += std::string(" (") + kSegsDigits[d] + ")";
    }
    return {latch == (s.digit ? kHexToSegs[*s.digit] : kSegsOff), seen};
}

// The end of the UART output, enough to see where it stands.
Observation observe(const UartContains &u, Target &target, Font) {
    constexpr size_t kTail = 60;
    const std::string text = target.uart_text();
    if (text.empty()) return {false, "no UART output"};
    const bool holds = text.find(u.text) != std::string::npos;
    if (text.size() <= kTail) return {holds, "UART output " + quote(text)};
    return {holds, "UART output ending " + quote(text.substr(text.size() - kTail))};
}

}  // namespace

Observation evaluate(const Condition &condition, Target &target, Font font) {
    Observation o = std::visit([&](const auto &probe) { return observe(probe, target, font); }, condition.probe);
    if (condition.negated) o.holds = !o.holds;
    return o;
}

}  // namespace vboard::scenario
