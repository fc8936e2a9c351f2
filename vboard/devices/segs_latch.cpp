/*
 * Keeps the byte that drives the board's seven-segment display and turns it into the character it
 * shows. A write must first pass the chip-select test on the port pins; it then goes into the
 * register, and the stored byte joins the history with the current time. Decoding compares a byte
 * with a glyph table built at compile time.
 */
#include "devices/segs_latch.h"

#include <array>
#include <string_view>

namespace vboard {

namespace {

constexpr Register kLatch{.name = "seven-segment latch",
                          .offset = 0,
                          .widths = kByte,
                          .access = Access::WriteOnly,
                          .writable = 0xff,
                          .reset = 0xff,  // model choice: it powers up dark
                          .span = SegsLatch::kSize,
                          .floating = 0xff};
constexpr std::array kRegisters = {kLatch};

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
        // A letter outside a..g gives -1, and a shift by -1 is no constant expression, so a
        // mistyped entry in kGlyphs fails to compile.
        default: return -1;
    }
}

// The latch byte that lights exactly these segments (point dark).
constexpr uint8_t pattern_of(std::string_view segments) {
    // Starts all dark and clears one bit per segment: "bc" clears bits 6 and 5, which gives 0x9f.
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

SegsLatch::SegsLatch(Clock &clock, Ports &ports, Log &log)
    : clock_(clock), ports_(ports), log_(log), regs_(kRegisters) {}

std::span<const Register> SegsLatch::registers() const { return kRegisters; }

void SegsLatch::reset() { regs_.reset(); }

uint8_t SegsLatch::value() const { return static_cast<uint8_t>(regs_[kLatch]); }

char SegsLatch::decode(uint8_t pattern) {
    // Setting the point bit lets a glyph match with the point lit or dark: 0x8f and 0x9f both give
    // '1'. A lone point, 0xef, becomes 0xff and counts as dark.
    const uint8_t segments = pattern | kSegmentPoint;
    if (segments == 0xff) return kDark;
    for (const Glyph &g : kGlyphs) {
        if (g.pattern == segments) return g.digit;
    }
    return kNoDigit;
}

void SegsLatch::write(uint32_t offset, unsigned, uint32_t data) {
    if (!selected()) {
        log_.guest_error("seven-segment latch",
                         "write of " + hex(data) + " with PB6 not in its bus function (nGCS1 off): ignored");
        return;
    }
    regs_.write(offset, data);
    // Must follow the register write, since value() reads the stored byte back.
    history_.push(Shown{clock_.now(), value()});
}

void state_fields(StateIo &io, SegsLatch::Shown &v) {
    io(v.time);
    io(v.value);
}

void SegsLatch::state(StateIo &io) {
    io.mark("segs");
    regs_.state(io);
    history_.state(io);
}

}  // namespace vboard
