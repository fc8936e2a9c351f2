/*
 * Keeps a stack of the handlers now running and, as each one returns, books its own share of time
 * and cycles under its name. enter() notes the clock, the FIFO wait and the cycle count; leave()
 * takes the differences, subtracts what nested handlers used and passes its whole span on to the
 * handler below. Calls must therefore pair up, innermost first.
 */
#include "board/time_shares.h"

#include <algorithm>

namespace vboard {

uint64_t TimeShares::Handler::worst() const {
    for (size_t i = cycles.size(); i > 0; --i) {
        if (cycles[i - 1] != 0) return i - 1;
    }
    return 0;
}

// The lower median: runs of 5, 7 and 9 cycles give n = 3, and the sum reaches half at 7. Without
// runs it is 0.
uint64_t TimeShares::Handler::median() const {
    uint64_t n = 0;
    for (uint64_t c : cycles) n += c;
    uint64_t seen = 0;
    for (size_t i = 0; i < cycles.size(); ++i) {
        seen += cycles[i];
        if (2 * seen >= n && n != 0) return i;
    }
    return 0;
}

void TimeShares::enter(const std::string &handler, Picos now, uint64_t cycles) {
    open_.push_back({handler, now, fifo_wait_(), cycles});
}

void TimeShares::name(const std::string &handler) {
    if (!open_.empty()) open_.back().name = handler;
}

void TimeShares::leave(Picos now, uint64_t cycles) {
    if (open_.empty()) return;  // a return from a handler entered before the count began
    const Open o = open_.back();
    open_.pop_back();
    const Picos span = now - o.t0, fifo = fifo_wait_() - o.fifo0;
    const uint64_t spent = cycles - o.cycles0;
    Handler &h = handlers_[o.name];
    // With a span of 100, 30 of it nested, and a FIFO wait of 20, 5 of it nested, the handler gets
    // 70 - 15 = 55. The std::min calls keep the unsigned differences from wrapping.
    const Picos own = span - std::min(span, o.nested_time);
    h.time += own - std::min(own, fifo - std::min(fifo, o.nested_fifo));
    ++h.runs;
    const uint64_t own_cycles = spent - std::min(spent, o.nested_cycles);
    if (h.cycles.size() <= own_cycles) h.cycles.resize(own_cycles + 1);
    ++h.cycles[own_cycles];
    if (!open_.empty()) {
        // The whole span goes down, including what was nested in it, so each level subtracts just
        // its direct children.
        open_.back().nested_time += span;
        open_.back().nested_fifo += fifo;
        open_.back().nested_cycles += spent;
    }
}

TimeShares::Totals TimeShares::totals() const { return Totals{handlers_, idle_, fifo_wait_()}; }

TimeShares::Totals TimeShares::between(const Totals &before, const Totals &after) {
    Totals d{after.handlers, after.idle - before.idle, after.fifo_wait - before.fifo_wait};
    for (auto &[name, h] : d.handlers) {
        const auto it = before.handlers.find(name);
        if (it == before.handlers.end()) continue;
        h.time -= it->second.time;
        h.runs -= it->second.runs;
        // In bounds when `before` is the earlier total, since a handler's vector only grows in
        // leave().
        for (size_t i = 0; i < it->second.cycles.size(); ++i) h.cycles[i] -= it->second.cycles[i];
    }
    return d;
}

void state_fields(StateIo &io, TimeShares::Handler &handler) {
    io(handler.time);
    io(handler.runs);
    // The counts by cycle count: a long handler's run makes the vector long
    // and mostly zero, so only the counts there are go (as cycles, count).
    uint64_t size = handler.cycles.size();
    io(size);
    struct Count {
        uint64_t cycles, count;
    };
    std::vector<Count> counts;
    for (size_t i = 0; i < handler.cycles.size(); ++i) {
        if (handler.cycles[i] != 0) counts.push_back({i, handler.cycles[i]});
    }
    io(counts);
    if (!io.restoring()) return;
    handler.cycles.assign(static_cast<size_t>(size), 0);
    for (const auto &[cycles, count] : counts) {
        // Checked before it serves as an index into the vector just sized.
        if (cycles >= size) throw SnapshotError("snapshot: a handler's run longer than its counts reach");
        handler.cycles[static_cast<size_t>(cycles)] = count;
    }
}

void state_fields(StateIo &io, TimeShares::Totals &totals) {
    io(totals.handlers);
    io(totals.idle);
    io(totals.fifo_wait);
}

void TimeShares::state(StateIo &io) {
    io.mark("time shares");
    uint64_t open = open_.size();
    io(open);
    // Sized first, so that the loop below fills the restored entries.
    if (io.restoring()) open_.assign(static_cast<size_t>(open), Open{});
    for (Open &o : open_) {
        io(o.name);
        io(o.t0);
        io(o.fifo0);
        io(o.cycles0);
        io(o.nested_time);
        io(o.nested_fifo);
        io(o.nested_cycles);
    }
    io(handlers_);
    io(idle_);
}

}  // namespace vboard
