// Where virtual time goes on the board: in each exception handler (IRQs by
// their source), in IDLE, waiting for room in the IIS transmit FIFO, and the
// rest in the main loop; and each handler's runs in core cycles (the
// mixer's tick is the TIMER0 handler's). The CPU says when it enters and
// leaves a handler and when it idles; a handler's time leaves out the
// handlers that interrupted it and its waits for FIFO room.
#pragma once

#include "machine/clock.h"
#include "machine/snapshot.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vboard {

class TimeShares {
public:
    struct Handler {
        Picos time = 0;                // its own, without FIFO waits
        uint64_t runs = 0;
        std::vector<uint64_t> cycles;  // runs by their core cycles (own), a count per cycle count
        uint64_t worst() const;        // the most core cycles of a run (0: none)
        uint64_t median() const;       // the typical run
    };
    struct Totals {
        std::map<std::string, Handler> handlers;
        Picos idle = 0;
        Picos fifo_wait = 0;  // Iis::tx_wait
    };

    // `fifo_wait`: the time spent waiting for FIFO room so far (Iis::tx_wait).
    explicit TimeShares(std::function<Picos()> fifo_wait) : fifo_wait_(std::move(fifo_wait)) {}

    void enter(const std::string &handler, Picos now, uint64_t cycles);
    // What entered last is named `handler` after all (an IRQ's source is known
    // once the entry has acknowledged it).
    void name(const std::string &handler);
    void leave(Picos now, uint64_t cycles);
    void idled(Picos from, Picos to) { idle_ += to - from; }
    // A reset: no handler returns.
    void drop_handlers() { open_.clear(); }

    // Since the board was made.
    Totals totals() const;
    // What `after` adds to `before` (two totals of one board).
    static Totals between(const Totals &before, const Totals &after);

    // The handlers open and the totals so far (for snapshots).
    void state(StateIo &io);

private:
    struct Open {
        std::string name;
        Picos t0, fifo0;
        uint64_t cycles0;
        Picos nested_time = 0, nested_fifo = 0;
        uint64_t nested_cycles = 0;
    };
    std::function<Picos()> fifo_wait_;
    std::vector<Open> open_;
    std::map<std::string, Handler> handlers_;
    Picos idle_ = 0;
};

void state_fields(StateIo &io, TimeShares::Handler &handler);
void state_fields(StateIo &io, TimeShares::Totals &totals);

}  // namespace vboard
