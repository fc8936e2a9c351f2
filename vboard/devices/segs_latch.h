// The board's seven-segment latch: one 8-bit write-only register at
// 0x02140000 on external bank 1 (chip select nGCS1 = PB6). No IRQ line.
//
// Models: the latch strobed by a byte write while PB6 is in its bus function;
// the byte it holds (one bit per segment, lit when 0: a b c dp d e g f from
// bit 7 down to bit 0) and a timestamped history of what it showed (history.h); decoding a
// pattern into the hexadecimal digit it shows.
// With PB6 a plain output the memory controller still runs the bus cycle, but
// no chip select reaches the latch: a write is ignored, logged as a guest
// error. The latch takes byte writes and cannot be read back (a read returns
// the floating data bus, 0xff). A wider write on its 8-bit bank reaches it as
// byte cycles, the lowest address first (bus.h): it holds the last one,
// bits 31..24 of a word.
// Model choice: the latch powers up dark (0xff). The history is the
// observer's record of the run and survives a board reset.
#pragma once

#include "machine/clock.h"
#include "machine/device.h"
#include "devices/ports.h"
#include "machine/history.h"
#include "machine/log.h"

#include <cstdint>
#include <deque>

namespace vboard {

class SegsLatch : public Device {
public:
    static constexpr uint32_t kBase = 0x02140000;
    // The latch takes D7..D0 whatever A1..A0 say (which address lines the
    // board decodes is not documented [?]; the model takes the four byte
    // addresses of a word), so each byte cycle of a wider access strobes it.
    static constexpr uint32_t kSize = 4;
    static constexpr int kChipSelectPin = 6;  // PB6, nGCS1
    // The latch bit of each segment; a segment is lit while its bit is 0.
    static constexpr uint8_t kSegmentA = 1u << 7, kSegmentB = 1u << 6, kSegmentC = 1u << 5, kSegmentPoint = 1u << 4,
                             kSegmentD = 1u << 3, kSegmentE = 1u << 2, kSegmentG = 1u << 1, kSegmentF = 1u << 0;
    static constexpr char kDark = ' ';        // no segment lit
    static constexpr char kNoDigit = '?';     // segments that make no digit

    struct Shown {
        Picos time;
        uint8_t value;
    };

    SegsLatch(Clock &clock, Ports &ports, Log &log);

    std::string_view name() const override { return "seven-segment latch"; }
    std::span<const Register> registers() const override;
    uint32_t read(uint32_t, unsigned) override { return 0; }  // write-only: the bus refuses reads
    void write(uint32_t offset, unsigned size, uint32_t value) override;
    void reset() override;
    void state(StateIo &io) override;

    uint8_t value() const;
    // The digit shown now: '0'..'9', 'A'..'F', kDark or kNoDigit.
    char digit() const { return decode(value()); }
    bool point_lit() const { return (value() & kSegmentPoint) == 0; }
    const std::deque<Shown> &history() const { return history_.entries(); }
    void clear_history() { history_.clear(); }

    // The digit a latch pattern shows; the decimal point is ignored.
    static char decode(uint8_t pattern);

private:
    bool selected() const { return ports_.in_function(Ports::B, kChipSelectPin); }

    Clock &clock_;
    Ports &ports_;
    Log &log_;
    RegisterFile regs_;
    History<Shown> history_;
};

void state_fields(StateIo &io, SegsLatch::Shown &v);

}  // namespace vboard
