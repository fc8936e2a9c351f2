// LCD controller, window 0x01f00000..0x01f00047: LCDCON1, LCDCON2, LCDSADDR1..3,
// REDLUT, GREENLUT, BLUELUT, the dithering patterns DP1_2..DP6_7, LCDCON3,
// DITHMODE; and the board's 320 x 240 4-bit single-scan grey panel behind it.
// No interrupt lines (the chip has no LCD interrupt).
//
// Models: while ENVID is on and the LCD clock runs (CLKCON bit 6) the panel
// shows what the controller's DMA fetches, through the bus like any bus
// master, from exactly where the registers say: the frame starts at
// LCDBANK:LCDBASEU (A[27:22], A[21:1]); each of the LINEVAL + 1 lines of
// (HOZVAL + 1) x 4 pixels shows one page of PAGEWIDTH half-words, after which
// OFFSIZE half-words are skipped (a page shorter than the line leaves the rest
// of the line white, the surplus of a longer one is not shown); on reaching
// LCDBANK:LCDBASEL the fetch starts over from LCDBASEU; the address counter
// wraps inside its 4 MB bank. Bytes are taken in the order of BSWP: 1 in
// address order, 0 in the order +3, +2, +1, +0 of each word (the word read
// from bit 31 down); within a byte the high bits are the leftmost pixel.
// MODESEL 16 grey takes 4 bits a pixel as the level (0 white, 15 black),
// 4 grey 2 bits through the BLUELUT nibbles, mono 1 bit (1 black). INVVD
// inverts the levels. Panel pixels that the controller's geometry does not
// reach show white; what it sends past the panel's edges is lost. frame()
// and area() fetch at the moment they are called, so a picture being drawn
// is seen half drawn, as on the board; area() reads only the bytes of the
// pixels asked for, from where the whole frame's fetch would take them. A
// word where nothing answers on the bus reads as zero data (logged once a
// fetch).
// With ENVID off or the clock stopped the panel shows nothing: frame() and
// area() are empty, which is distinct from a white picture.
// Refresh: when the picture comes on, and when LCDCON1, LCDCON2 or mclk
// change while it is on, the frame rate (1 / frame_period()) must lie in the
// range a passive STN panel shows steadily (lcd.cpp says which and why) and
// CLKVAL must be 2 or more; otherwise a guest error names the fields, the
// clocks and the rate, once for each setting.
// Not modelled (logged when set): colour mode (shown white), any DISMODE but
// 01 (the panel is 4-bit single scan; shown white), signal inversions other
// than INVVD, self-refresh. Held without effect: the dithering patterns and
// DITHMODE (the level is shown directly, not its frame-rate control), MMODE
// and MVAL, REDLUT and GREENLUT. LINECNT reads 0. The port D pins are taken
// as wired to the panel.
#pragma once

#include "machine/clock.h"
#include "machine/device.h"
#include "devices/sysctl.h"
#include "machine/log.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vboard {

// A picture on the panel: one grey level per pixel, row by row, 0 white .. 15 black.
struct LcdFrame {
    static constexpr int kWidth = 320;
    static constexpr int kHeight = 240;

    std::vector<uint8_t> levels = std::vector<uint8_t>(static_cast<size_t>(kWidth) * kHeight, 0);

    uint8_t at(int x, int y) const { return levels[static_cast<size_t>(y) * kWidth + static_cast<size_t>(x)]; }
    uint8_t &at(int x, int y) { return levels[static_cast<size_t>(y) * kWidth + static_cast<size_t>(x)]; }
    bool operator==(const LcdFrame &) const = default;
};

// A rectangle of the panel, inside it.
struct LcdRect {
    int x = 0, y = 0, w = LcdFrame::kWidth, h = LcdFrame::kHeight;
};

class Lcd : public Device {
public:
    static constexpr uint32_t kBase = 0x01f00000;
    static constexpr uint32_t kSize = 0x48;
    static constexpr int kClockBit = 6;

    Lcd(Clock &clock, MemoryView &memory, SysCtl &sysctl, Log &log);

    std::string_view name() const override { return "lcd"; }
    std::span<const Register> registers() const override;
    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, unsigned size, uint32_t value) override;
    void reset() override;
    void state(StateIo &io) override;

    // ENVID on and the LCD clock running.
    bool showing() const;
    // What the panel shows now, fetched now; empty while it shows nothing.
    std::optional<LcdFrame> frame();
    // The levels of the rectangle's pixels, row by row, fetched now: what
    // frame() would show there. Empty while the panel shows nothing.
    std::optional<std::vector<uint8_t>> area(const LcdRect &r);
    // One refresh of the whole panel: LINEVAL + 1 lines of (HOZVAL + 1) VCLK
    // periods (VCLK = MCLK / (2 x CLKVAL)) plus the VLINE width, its delay and
    // LINEBLANK in MCLK cycles.
    Picos frame_period() const;

private:
    void check_setup(uint32_t offset);
    void check_refresh();
    void fetch(const LcdRect &r, std::span<uint8_t> levels);

    Clock &clock_;
    MemoryView &memory_;
    SysCtl &sysctl_;
    Log &log_;
    RegisterFile regs_;
    // The timing bits of LCDCON1 and LCDCON2 and mclk last checked; mclk 0: none yet.
    std::array<uint32_t, 3> refresh_checked_{};
};

}  // namespace vboard
