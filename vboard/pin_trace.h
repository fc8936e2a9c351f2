// A trace of the board's interesting signals into a VCD file, in virtual
// time, for a wave viewer such as GTKWave:
//   l3       L3CLOCK (PB5), L3DATA (PA9), L3MODE (PB4)
//   iis      LRCK, the frame clock (low for the left sample, high for the
//            right; a frame starts when the interface takes it from the
//            FIFO), TXFIFO and RXFIFO, the FIFO counts
//   inputs   EINT1 (PG1, the keypad's any-key line), EINT2 (PG2, the pen
//            line), both active low; KEYS, the keypad contacts closed (bit k
//            for key k); PEN, the panel touched
//   outputs  LED_LEFT and LED_RIGHT (lit), SEGS (the seven-segment latch)
//   intc     TIMER0 (its request, INTPND bit 13, set by the timer and cleared
//            by the handler), nIRQ and nFIQ as active-high IRQ and FIQ,
//            INTPND and I_ISPR
// Every state change of the board happens at a device access on the bus or
// in a clock event; the trace looks at every signal after each of them and
// writes what changed (the window's keys and pen, too, are put down in a
// clock event). The frame clock's mid-frame edges, which no event
// marks, are put in at their own times. The IRQ entry's I_ISPR bit shows at
// the handler's first device access (a few instructions after the entry).
#pragma once

#include "board.h"
#include "vcd_writer.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace vboard {

class PinTrace {
public:
    // Starts writing the trace from now. Throws std::runtime_error naming
    // `path` when it cannot be written.
    PinTrace(Board &board, const std::filesystem::path &path);
    // Stops watching the board and finishes the file.
    ~PinTrace();
    PinTrace(const PinTrace &) = delete;
    PinTrace &operator=(const PinTrace &) = delete;

    // Stops watching and finishes the file; throws naming it on failure.
    void finish();

private:
    struct Signal {
        const char *scope, *name;
        unsigned width;
        std::function<uint64_t()> get;
    };
    // Looks at the signals now and writes what changed.
    void sample();
    void frame_clock_edges(Picos now);
    void detach();

    Board &board_;
    VcdWriter vcd_;
    std::vector<Signal> signals_;
    std::vector<uint64_t> values_;
    size_t lrck_;                 // the frame clock's index
    Picos last_lrck_edge_ = 0;    // time of the last frame clock edge looked at
    Picos last_sample_ = 0;
    bool attached_ = false;
};

}  // namespace vboard
