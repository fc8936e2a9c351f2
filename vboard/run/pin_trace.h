// A trace of the board's interesting signals into a VCD file, in virtual
// time, for a wave viewer such as GTKWave, in groups that can be chosen:
//   l3       L3CLOCK (PB5), L3DATA (PA9), L3MODE (PB4)
//   iis      LRCK, the frame clock (low for the left sample, high for the
//            right; a frame starts when the interface takes it from the
//            FIFO), TXFIFO and RXFIFO, the FIFO counts
//   keys     EINT1 (PG1, the keypad's any-key line, active low); KEYS, the
//            keypad contacts closed (bit k for key k)
//   touch    EINT2 (PG2, the pen line, active low); PEN, the panel touched
//   outputs  LED_LEFT and LED_RIGHT (lit), SEGS (the seven-segment latch)
//   irq      TIMER0 (its request, INTPND bit 13, set by the timer and cleared
//            by the handler), nIRQ and nFIQ as active-high IRQ and FIQ,
//            INTPND and I_ISPR
// Every state change of the board happens at a device access on the bus or
// in a clock event; the trace looks at the chosen signals after each of them
// and writes what changed (the window's keys and pen, too, are put down in a
// clock event). The frame clock's mid-frame edges, which no event marks, are
// put in at their own times. The IRQ entry's I_ISPR bit shows at the
// handler's first device access (a few instructions after the entry).
//
// Beside FILE.vcd goes FILE.gtkw, a GTKWave save file that opens the trace
// with every signal shown, in its group (`gtkwave FILE.gtkw`).
#pragma once

#include "board/board.h"
#include "media/vcd_writer.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vboard {

class PinTrace {
public:
    // The groups of signals, as bits of a set.
    enum Group : unsigned { kL3 = 1, kIis = 2, kKeys = 4, kTouch = 8, kOutputs = 16, kIrq = 32, kAll = 63 };

    // "l3,iis,keys" -> its set; throws std::invalid_argument naming a word that
    // is no group, with the groups there are.
    static unsigned parse_groups(std::string_view list);
    // "l3, iis, keys, touch, outputs, irq".
    static std::string group_names();

    // Starts writing the trace of `groups` from now. Throws std::runtime_error
    // naming `path` when it cannot be written.
    PinTrace(Board &board, const std::filesystem::path &path, unsigned groups = kAll);
    // Stops watching the board and finishes the file.
    ~PinTrace();
    PinTrace(const PinTrace &) = delete;
    PinTrace &operator=(const PinTrace &) = delete;

    // Stops watching and finishes the file and its save file; throws naming
    // them on failure.
    void finish();

    // The save file written beside `vcd`: FILE.gtkw for FILE.vcd.
    static std::filesystem::path save_file_of(const std::filesystem::path &vcd);

    struct Signal {
        const char *group, *name;
        unsigned width;
        uint64_t (*get)(const Board &);  // null for the frame clock, put in by its edges
        bool by_events = false;          // changed only by clock events (the contacts, the pen), never by the bus
    };

private:
    // Looks at the signals now and writes what changed: after a clock event
    // all of them, after a device access those the bus can change.
    void sample(bool event);
    void frame_clock_edges(Picos now);
    void detach();

    Board &board_;
    std::filesystem::path path_;
    VcdWriter vcd_;
    std::vector<const Signal *> signals_;  // the chosen ones
    std::vector<uint64_t> values_;
    std::vector<size_t> sampled_;          // indices of the signals with a getter, the bus's first
    size_t by_bus_ = 0;                    // how many of them the bus can change
    static constexpr size_t kNone = ~size_t{0};
    size_t lrck_ = kNone;                  // the frame clock's index, if traced
    Picos last_lrck_edge_ = 0;             // time of the last frame clock edge looked at
    Picos last_sample_ = 0;
    Picos start_ = 0;                      // when the trace began
    bool attached_ = false;
};

}  // namespace vboard
