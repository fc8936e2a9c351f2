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
// Track 6, for example, is column 2 and row 1, so its marker is at (220, 76).
constexpr std::array<int, 4> kMarkerY{16, 76, 136, 196};

// Latch byte of each hexadecimal digit, active low.
constexpr std::array<uint8_t, 16> kHexToSegs{0x12, 0x9F, 0x31, 0x15, 0x9C, 0x54, 0x50, 0x1F,
                                             0x10, 0x14, 0x18, 0xD0, 0x72, 0x91, 0x70, 0x78};

// A font glyph takes 16 bytes, one for each row, and the top bit is the leftmost pixel.
constexpr int kGlyphWidth = 8, kGlyphHeight = 16;

std::string at(int x, int y) { return "(" + std::to_string(x) + "," + std::to_string(y) + ")"; }

std::string hex_byte(uint8_t v) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", v);
    return text;
}

// "white", "black" (when the script named the level so) or "at level N".
std::string at_level(uint8_t level, bool named) {
    // level_name() giving back the plain number means the level has no name to use, and then the
    // words "at level" are put before it.
    const std::string name = level_name(level, named);
    return name == std::to_string(level) ? "at level " + name : name;
}

// Row 3 of 'X' (code 88) is byte 88 * 16 + 3 = 1411; column 0 is read from bit 7.
bool ink(Font font, uint8_t code, int row, int col) { return (font[code * 16u + row] >> (7 - col)) & 1; }

// The first pixel of the cell at (x, y) that differs from glyph `code`
// drawn in black on white at `scale`; nullopt when the cell matches.
struct Mismatch {
    // x and y are screen coordinates, not offsets within the cell, so they can go straight into an
    // account.
    int x, y;
    uint8_t seen, wanted;
};
// x and y are screen coordinates and `shown` must cover the whole cell. Dividing by the scale maps
// several pixels to one glyph dot: at scale 2, pixel rows 6 and 7 both test glyph row 3. The scan
// runs row by row, so the mismatch returned is the topmost, and the leftmost in that row. A grey
// pixel is a mismatch whether ink is wanted there or not.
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
    // Rebuilds the glyph's 16 bytes from the screen to compare them with the font. A dot counts
    // only if its whole scale x scale block has one level, so at scale 2 a half-drawn dot makes
    // the cell unreadable.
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
    // An all-white cell is taken as a blank without asking the font, which is why the search below
    // can start at 0x21. If two characters had the same glyph, the lower code would be returned.
    if (rows == std::array<uint8_t, kGlyphHeight>{}) return ' ';
    for (int code = 0x21; code <= 0x7E; ++code)
        if (std::equal(rows.begin(), rows.end(), font.begin() + code * 16)) return static_cast<char>(code);
    return '?';
}

// The place nearest to where `t` asks for it where the screen shows its text.
std::optional<std::pair<int, int>> nearest(const ScreenArea &screen, Font font, const TextAt &t) {
    // Tries each pixel position at which the text fits on the screen. Most of the cost is kept
    // down by compare_cell() stopping at the first wrong pixel and the inner loop stopping at the
    // first wrong character.
    const int scale = t.x2 ? 2 : 1, cell = kGlyphWidth * scale;
    const int width = static_cast<int>(t.text.size()) * cell;
    std::optional<std::pair<int, int>> best;
    long best_distance = 0;
    for (int y = 0; y + kGlyphHeight * scale <= kScreenHeight; ++y)
        for (int x = 0; x + width <= kScreenWidth; ++x) {
            bool all = true;
            for (size_t i = 0; all && i < t.text.size(); ++i)
                all = !compare_cell(screen, font, x + static_cast<int>(i) * cell, y, static_cast<uint8_t>(t.text[i]),
                                    scale);
            // The squared distance is enough for ranking: asked for at (10, 20) and found at (13,
            // 24) gives 9 + 16 = 25. As only a smaller distance replaces the best, a tie goes to
            // the place found first, the higher one and then the one further left.
            const long d = static_cast<long>(x - t.x) * (x - t.x) + static_cast<long>(y - t.y) * (y - t.y);
            if (all && (!best || d < best_distance)) {
                best = {x, y};
                best_distance = d;
            }
        }
    return best;
}

// Which screen is shown, and in words; the editor's quarter when it shows one.
struct ScreenSeen {
    // An empty kind means that the screen could not be named as one of the known ones; `words`
    // still says what was seen.
    std::optional<ScreenKind> kind;
    std::string words;
    // Stays -1 for other screens and for an editor whose quarter digit cannot be read.
    int quarter = -1;
};

// Fetches just the strip the text covers and demands an exact match in black on white, background
// pixels included.
bool shows_text(Target &target, Font font, std::string_view text, int x, int y, int scale) {
    const ScreenArea shown =
        target.screen(x, y, static_cast<int>(text.size()) * kGlyphWidth * scale, kGlyphHeight * scale);
    for (size_t i = 0; i < text.size(); ++i) {
        const int cx = x + static_cast<int>(i) * kGlyphWidth * scale;
        if (compare_cell(shown, font, cx, y, static_cast<uint8_t>(text[i]), scale)) return false;
    }
    return true;
}

// At 8 pixels a character the 32 characters of the prompt, drawn from x = 10, reach to x = 265.
constexpr std::string_view kCalibrationPrompt = "Calibrando la pantalla tactil...";
// The place of the quarter digit, which is drawn at double size and so takes 16 x 32 pixels.
constexpr int kQuarterX = 152, kQuarterY = 16;
// Top-left corner of each editor cell's 32 x 32 number area.
constexpr std::array<int, 8> kCellX{32, 272, 112, 192, 112, 192, 32, 272};
// Indexed by the step's place in its quarter: step 13 has index 5, so its area starts at (192,
// 136).
constexpr std::array<int, 8> kCellY{16, 16, 76, 76, 136, 136, 196, 196};

// The screens that are not the track screen by what they show: the LCD off,
// the calibration prompt, the editor's "SALIR". nullopt: none of them.
std::optional<ScreenSeen> other_screen(Target &target, Font font) {
    // The LCD is asked first, so that no text is looked for on a panel that is off.
    if (!target.lcd_on()) return ScreenSeen{std::nullopt, "the LCD off"};
    if (shows_text(target, font, kCalibrationPrompt, 10, 200, 1)) {
        return ScreenSeen{ScreenKind::Calibration, "the calibration screen"};
    }
    if (shows_text(target, font, "SALIR", 122, 196, 1)) {
        // "SALIR" alone settles that this is the editor; the digit is read afterwards. When it is
        // not 0 to 3 the kind is still Editor, but the quarter stays -1 and the account quotes
        // what was read.
        const ScreenArea q = target.screen(kQuarterX, kQuarterY, 2 * kGlyphWidth, 2 * kGlyphHeight);
        const char c = read_cell(q, font, kQuarterX, kQuarterY, 2);
        if (c >= '0' && c <= '3')
            return ScreenSeen{ScreenKind::Editor, std::string("the step editor at quarter ") + c, c - '0'};
        return ScreenSeen{ScreenKind::Editor,
                          "the step editor, its quarter unreadable (" + quote(std::string(1, c)) + ")"};
    }
    return std::nullopt;
}

// Reads the whole screen, so callers try it only after cheaper tests leave a white screen
// possible.
bool blank_screen(Target &target) {
    const ScreenArea all = target.screen(0, 0, kScreenWidth, kScreenHeight);
    return std::all_of(all.levels.begin(), all.levels.end(), [](uint8_t l) { return l == kWhite; });
}

// A marker cell: white (true), a black X (false), or neither (nullopt).
std::optional<bool> marker_cell(Target &target, Font font, int track) {
    // The white test compares with the font's own glyph for a space, so it stands for an all-white
    // cell as long as that glyph has no ink.
    const int x = kMarkerX[track % 4], y = kMarkerY[track / 4];
    const ScreenArea cell = target.screen(x, y, kGlyphWidth, kGlyphHeight);
    if (!compare_cell(cell, font, x, y, ' ', 1)) return true;
    if (!compare_cell(cell, font, x, y, 'X', 1)) return false;
    return std::nullopt;
}

// There is no text to know the track screen by: it is what remains when the other screens are
// ruled out and the marker cells are all white or an X. One cell that is neither ends the search,
// and its track number goes into the account.
ScreenSeen read_screen(Target &target, Font font) {
    if (auto other = other_screen(target, font)) return *other;
    bool any_cross = false;
    for (int track = 0; track < kKeys; ++track) {
        const std::optional<bool> white = marker_cell(target, font, track);
        if (!white) {
            return {std::nullopt, "neither the track screen, the step editor nor the calibration screen (marker " +
                                      std::to_string(track) + "'s cell is neither white nor an X)"};
        }
        any_cross = any_cross || !*white;
    }
    // With all tracks on, the marker cells are white, just as on an empty screen. Only then is the
    // whole screen read, and some pixel that is not white must show that the track screen is
    // there. A single X settles it without that.
    if (!any_cross && blank_screen(target)) return {std::nullopt, "a white screen"};
    return {ScreenKind::Tracks, "the track screen"};
}

Observation observe(const ScreenIs &s, Target &target, Font font, Detail) {
    const ScreenSeen seen = read_screen(target, font);
    // An empty kind compares unequal to any screen asked for, so an unrecognised screen makes the
    // check false.
    return {seen.kind == s.screen, seen.words};
}

Observation observe(const EditorQuarter &q, Target &target, Font font, Detail) {
    const ScreenSeen seen = read_screen(target, font);
    return {seen.kind == ScreenKind::Editor && seen.quarter == q.quarter, seen.words};
}

Observation observe(const EditorStep &e, Target &target, Font font, Detail) {
    const ScreenSeen seen = read_screen(target, font);
    // Without a readable quarter there is no telling which step a cell belongs to, so the check is
    // false whether on or off was asked.
    if (seen.kind != ScreenKind::Editor || seen.quarter < 0) return {false, seen.words};
    // Step 13 belongs to quarter 13 / 8 = 1. If quarter 0 is shown, the check is false and the
    // account says that steps 0..7 are visible.
    if (e.step / 8 != seen.quarter) {
        const int first = 8 * seen.quarter;
        return {false, seen.words + ", which shows steps " + std::to_string(first) + ".." + std::to_string(first + 7)};
    }
    const auto k = static_cast<size_t>(e.step % 8);
    const int x = kCellX[k], y = kCellY[k];
    const ScreenArea cell = target.screen(x, y, 4 * kGlyphWidth, 2 * kGlyphHeight);
    // A number below 10 is padded with a blank so that both double-size cells are compared: step 5
    // must show "5 ", with the second cell empty.
    std::string number = std::to_string(e.step);
    if (number.size() < 2) number += ' ';
    bool shown = true;
    for (size_t i = 0; shown && i < number.size(); ++i)
        shown =
            !compare_cell(cell, font, x + static_cast<int>(i) * 2 * kGlyphWidth, y, static_cast<uint8_t>(number[i]), 2);
    const bool blank = std::all_of(cell.levels.begin(), cell.levels.end(), [](uint8_t l) { return l == kWhite; });
    const std::string step = "step " + std::to_string(e.step);
    // The cell is on when it shows its number and off when it is white, and the verdict is whether
    // that agrees with e.on. Anything else, such as another number, is false for both questions.
    if (shown) return {e.on, step + " on (its number in its cell)"};
    if (blank) return {!e.on, step + " off (its cell blank)"};
    // The second character starts 16 pixels on, the width of a double-size glyph.
    return {false, step + "'s cell showing neither its number nor white (" +
                       quote(std::string{read_cell(cell, font, x, y, 2), read_cell(cell, font, x + 16, y, 2)}) + ")"};
}

Observation observe(const PixelIs &p, Target &target, Font, Detail) {
    // The area is a single pixel but is still addressed by its screen coordinates.
    const uint8_t level = target.screen(p.x, p.y, 1, 1).at(p.x, p.y);
    const std::string name = level_name(level, p.named);
    return {level == p.level, name == std::to_string(level) ? "level " + name : name};
}

Observation observe(const LedIs &l, Target &target, Font, Detail) {
    const bool on = target.led(l.right);
    return {on == l.on, std::string(l.right ? "right" : "left") + " LED " + (on ? "on" : "off")};
}

Observation observe(const LcdIs &l, Target &target, Font, Detail) {
    const bool on = target.lcd_on();
    return {on == l.on, std::string("LCD ") + (on ? "on" : "off")};
}

// "level 0 over the last 1s, the line standing at -32768"; a window longer
// than what was heard holds no verdict: the check fails (or a wait goes on).
std::string level_seen(const std::optional<Target::AudioLevel> &l, Picos window) {
    if (!l) return "less than " + format_duration(window) + " of audio heard so far";
    std::string seen = "level " + std::to_string(l->level) + " over the last " + format_duration(window);
    // With level 0 the offset is where a still line stands; otherwise it is what the signal swings
    // around. Level 500 and dc 12 read as "level 500 over the last 1s, around 12".
    if (l->dc != 0) seen += (l->level == 0 ? ", the line standing at " : ", around ") + std::to_string(l->dc);
    return seen;
}

Observation observe(const AudioSilent &a, Target &target, Font, Detail) {
    const std::optional<Target::AudioLevel> l = target.audio_level(a.window);
    // A missing level, when too little has been heard, is not taken as silence.
    return {l && l->level == 0, level_seen(l, a.window)};
}

Observation observe(const AudioAbove &a, Target &target, Font, Detail) {
    const std::optional<Target::AudioLevel> l = target.audio_level(a.window);
    // Strictly above: a level equal to the threshold does not hold.
    return {l && l->level > a.level, level_seen(l, a.window)};
}

Observation observe(const AudioRepeats &a, Target &target, Font, Detail) {
    const Target::AudioRepeat r = target.audio_repeat(a.steps);
    const size_t period = r.period;
    const std::optional<size_t> differing = r.differing;
    const std::string steps = std::to_string(a.steps) + " steps";
    // No count of differing frames means that two full spans have not been played yet. With a
    // period of 4000 frames, 8000 are needed before there is a verdict.
    if (!differing) return {false, "fewer than 2 x " + steps + " (" + std::to_string(2 * period) + " frames) played"};
    // Only an exact repeat holds; a single differing frame makes it false and is counted in the
    // account.
    if (*differing == 0) return {true, "the last " + steps + " the " + steps + " before them again"};
    return {false, "the last " + steps + " differ from the " + steps + " before them in " + std::to_string(*differing) +
                       " of " + std::to_string(period) + " frames"};
}

Observation observe(const TextAt &t, Target &target, Font font, Detail detail) {
    const int scale = t.x2 ? 2 : 1;
    const ScreenArea shown =
        target.screen(t.x, t.y, static_cast<int>(t.text.size()) * kGlyphWidth * scale, kGlyphHeight * scale);
    std::optional<Mismatch> first;
    std::string text;
    // Goes on after a mismatch so that the account can quote the text as a whole; only the first
    // differing pixel is kept.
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
    // The search over the whole screen is costly, so it runs only for a failed check and when full
    // detail is asked for. It changes the account, not the verdict.
    if (first && detail == Detail::Full) {
        const std::optional<std::pair<int, int>> near =
            nearest(target.screen(0, 0, kScreenWidth, kScreenHeight), font, t);
        seen += near ? "; the text is at " + std::to_string(near->first) + " " + std::to_string(near->second)
                     : "; it is nowhere on the screen";
    }
    return {!first, seen};
}

Observation observe(const MarkerIs &m, Target &target, Font font, Detail) {
    // Ruled out first, since a white spot at the marker's place on another screen would otherwise
    // pass for a track that is on.
    if (const auto other = other_screen(target, font)) return {false, other->words + ", not the track screen"};
    const int x = kMarkerX[m.track % 4], y = kMarkerY[m.track / 4];
    const ScreenArea shown = target.screen(x, y, kGlyphWidth, kGlyphHeight);
    const std::optional<Mismatch> white = compare_cell(shown, font, x, y, ' ', 1);
    const std::optional<Mismatch> cross = compare_cell(shown, font, x, y, 'X', 1);
    // A white cell proves a track on only if something else is drawn on the screen. An X needs no
    // such test, so the full read is skipped for it.
    if (!white && blank_screen(target)) return {false, "a white screen, not the track screen"};
    if (!white) return {m.on, "all white"};
    if (!cross) return {!m.on, "a black X"};
    // The pixel named is the first that is not white, from the comparison with a blank.
    return {false, "neither all white nor a black X (pixel " + at(white->x, white->y) + " at level " +
                       std::to_string(white->seen) + ")"};
}

Observation observe(const AreaIs &a, Target &target, Font, Detail) {
    const ScreenArea shown = target.screen(a.x, a.y, a.w, a.h);
    std::map<uint8_t, int> count;
    std::optional<std::pair<int, int>> first_match, first_other;
    for (int y = a.y; y < a.y + a.h; ++y)
        for (int x = a.x; x < a.x + a.w; ++x) {
            const uint8_t level = shown.at(x, y);
            ++count[level];
            // The reference picks which of the two firsts this pixel may fill; as the scan goes
            // row by row, that is the topmost such pixel, then the leftmost.
            auto &first = level == a.level ? first_match : first_other;
            if (!first) first = {x, y};
        }
    // Looking up a.level adds an entry with count 0 when no pixel had it, which is why the list of
    // levels below skips zero counts.
    const int total = a.w * a.h, matching = count[a.level];
    const std::string wanted = at_level(a.level, a.named);
    // All pixels matching satisfies both forms of the question, "every" and "any", so a.every need
    // not be asked yet.
    if (matching == total) return {true, "every pixel " + wanted};
    if (matching == 0) {
        std::string levels;
        for (auto [level, n] : count)
            if (n) levels += (levels.empty() ? "" : ", ") + level_name(level, a.named) + " (" + std::to_string(n) + ")";
        return {false, "no pixel " + wanted + "; levels seen: " + levels};
    }
    // Here some pixels match and some do not, so both firsts are set and either can be
    // dereferenced. With 90 of 100 matching, "every" fails and names the first of the 10 others,
    // while "any" holds and names the first match.
    const auto [x, y] = a.every ? *first_other : *first_match;
    if (a.every)
        return {false, std::to_string(total - matching) + " of " + std::to_string(total) + " pixels not " + wanted +
                           ", the first " + at(x, y) + " " + at_level(shown.at(x, y), a.named)};
    return {true, std::to_string(matching) + " of " + std::to_string(total) + " pixels " + wanted + ", the first " +
                      at(x, y)};
}

Observation observe(const SegsShow &s, Target &target, Font, Detail) {
    const uint8_t latch = target.segs_latch();
    std::string seen = "latch " + hex_byte(latch);
    if (latch == kSegsOff) {
        seen += " (off)";
    } else {
        // A latch byte that is in the table is named by its digit as well; an unknown one is
        // reported by its hex value alone.
        for (size_t d = 0; d < kHexToSegs.size(); ++d)
            if (kHexToSegs[d] == latch) seen += std::string(" (") + kSegsDigits[d] + ")";
    }
    // Without a digit the condition asks for the display to be off.
    return {latch == (s.digit ? kHexToSegs[*s.digit] : kSegsOff), seen};
}

// The end of the UART output, enough to see where it stands.
Observation observe(const UartContains &u, Target &target, Font, Detail) {
    constexpr size_t kTail = 60;
    const std::string text = target.uart_text();
    if (text.empty()) return {false, "no UART output"};
    // The search covers the whole output; the cut to the last 60 characters affects the account
    // alone. Text found near the start therefore holds even though the quoted ending does not show
    // it.
    const bool holds = text.find(u.text) != std::string::npos;
    if (text.size() <= kTail) return {holds, "UART output " + quote(text)};
    return {holds, "UART output ending " + quote(text.substr(text.size() - kTail))};
}

}  // namespace

// std::visit picks the observe() overload for the probe's type, so a new kind of probe needs an
// overload here or this does not compile.
Observation evaluate(const Condition &condition, Target &target, Font font, Detail detail) {
    Observation o =
        std::visit([&](const auto &probe) { return observe(probe, target, font, detail); }, condition.probe);
    // Negation turns the verdict round but leaves the account as it was, since that tells what was
    // seen. It also turns a false that came from a different screen being shown, so a negated
    // marker check holds while the editor is up.
    if (condition.negated) o.holds = !o.holds;
    return o;
}

}  // namespace vboard::scenario
