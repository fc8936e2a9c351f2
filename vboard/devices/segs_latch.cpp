/*
 * Keeps the byte last written to a seven-segment display and can turn it back into the digit it
 * shows. A write first passes the chip-select check, then its low byte is stored and appended with
 * the current time to a bounded history. Decoding compares a byte with a table that is built at
 * compile time from segment letters.
 */
#include "devices/segs_latch.h"

#include <array>
#include <string_view>

namespace vboard {

namespace {

constexpr size_t kHistoryLimit = 1u << 20;

// Latch bit of each segment letter.
constexpr int segment_bit(char segment) {
    switch (segment) {
        case 'a': return 7;
        case 'b': return 6;
        case 'c': return 5;
        case 'd': return 3;
        case 'e': return 2;
        case 'g': return 1;
        case 'f': return 0;
        default: return -1;
    }
}

// The latch byte that lights exactly these segments (point dark).
constexpr uint8_t pattern_of(std::string_view segments) {
    // Starts from 1s, which mean dark, and clears one bit per letter: "bc" clears bits 6 and 5 and
    // gives 0x9f. A letter outside a..g would shift by -1, which the compiler rejects while
    // building the constexpr table.
    uint8_t v = 0xff;
    for (char s : segments) v = static_cast<uint8_t>(v & ~(1u << segment_bit(s)));
    return v;
}

struct Glyph {
    char digit;
    uint8_t pattern;
};

constexpr std::array<Glyph, 16> kGlyphs = {{
    {'0', pattern_of("abcdef")}, {'1', pattern_of("bc")},     {'2', pattern_of("abdeg")},  {'3', pattern_of("abcdg")},
    {'4', pattern_of("bcfg")},   {'5', pattern_of("acdfg")},  {'6', pattern_of("acdefg")}, {'7', pattern_of("abc")},
    {'8', pattern_of("abcdefg")}, {'9', pattern_of("abcdfg")}, {'A', pattern_of("abcefg")}, {'B', pattern_of("cdefg")},
    {'C', pattern_of("adef")},   {'D', pattern_of("bcdeg")},  {'E', pattern_of("adefg")},  {'F', pattern_of("aefg")},
}};

}  // namespace

SegsLatch::SegsLatch(Clock &clock, Ports &ports, Log &log) : clock_(clock), ports_(ports), log_(log) { reset(); }

void SegsLatch::reset() { value_ = 0xff; }

char SegsLatch::decode(uint8_t pattern) {
    // Setting the point bit lets a byte with the point lit match the table: 0x8f becomes 0x9f,
    // digit 1. A lone point, 0xef, becomes 0xff and counts as dark.
    const uint8_t segments = pattern | kPointBit;
    if (segments == 0xff) return kDark;
    for (const Glyph &g : kGlyphs) {
        if (g.pattern == segments) return g.digit;
    }
    return kNoDigit;
}

uint32_t SegsLatch::read(uint32_t, unsigned) {
    log_.guest_error("seven-segment latch", selected() ? "read of the write-only latch: floating bus"
                                                       : "read with PB6 not in its bus function (nGCS1 off): floating bus");
    return 0xff;
}

void SegsLatch::write(uint32_t, unsigned size, uint32_t value) {
    if (!selected()) {
        log_.guest_error("seven-segment latch",
                         "write of " + hex(value) + " with PB6 not in its bus function (nGCS1 off): ignored");
        return;
    }
    if (size != 1) log_.guest_error("seven-segment latch", "access of " + std::to_string(size) + " bytes to the 8-bit latch");
    value_ = static_cast<uint8_t>(value & 0xff);
    // At the limit the oldest entry makes room. Repeated equal bytes each get their own entry.
    if (history_.size() == kHistoryLimit) history_.pop_front();
    history_.push_back(Shown{clock_.now(), value_});
}

}  // namespace vboard
