// Waiting without executing: what both CPUs do when the firmware can only be
// woken by an event of the clock.
//
// A PollDetector tells a busy-wait from work: the firmware reading the same
// device register (or the same two registers in turn: a status and a time-out
// flag) with the same values, with nothing written in between and little work
// between the reads. Once it is sure, the CPU skips virtual time to the next
// event, which is the only thing that can change what the poll reads; with
// nothing scheduled the firmware waits for ever, which is reported as a hang.
#pragma once

#include "machine/clock.h"
#include "machine/snapshot.h"
#include "cpu/outcome.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vboard {

class PollDetector {
public:
    static constexpr int kReadsBeforeSkip = 3;
    // Two reads of one poll loop are at most this much work apart.
    static constexpr uint64_t kLoopWork = 32;

    // A device read. `work` counts what the CPU did since it started (the
    // instructions executed; 0 for a CPU that cannot count them). True when
    // this read makes the poll certain: the caller skips to the next event.
    bool read(uint32_t addr, uint32_t value, uint64_t work = 0);
    // Anything else that can change what a poll reads: a device write, an
    // interrupt entry, a delay loop.
    void interrupt() { repeats_ = 0; }
    void state(StateIo &io) {
        io(last_.addr);
        io(last_.value);
        io(prior_.addr);
        io(prior_.value);
        io(last_work_);
        io(repeats_);
    }

private:
    struct Read {
        uint32_t addr = 0, value = 0;
        bool operator==(const Read &) const = default;
    };
    Read last_, prior_;
    uint64_t last_work_ = 0;
    int repeats_ = 0;
};

// Runs the clock up to its next event, or to `deadline` if that comes first.
// Returns the hang outcome (and leaves the clock where it is) when nothing is
// scheduled and there is no deadline: `what` (and the register it reads)
// then say what the firmware is waiting in ("polls" 0x01e00004, "idles").
std::optional<Outcome> wait_for_event(Clock &clock, Picos deadline, std::string_view what,
                                      std::optional<uint32_t> reg = std::nullopt);

}  // namespace vboard
