/*
 * Detects firmware rereading unchanged values in a tight loop, and moves virtual time to the next
 * event instead of spinning.
 */
#include "cpu/wait.h"

#include "machine/log.h"

namespace vboard {

bool PollDetector::read(uint32_t addr, uint32_t value, uint64_t work) {
    const Read now{addr, value};
    const bool close = work - last_work_ <= kLoopWork;
    last_work_ = work;
    // Two remembered reads also catch a loop alternating between two registers: in A, B, A, B the
    // third read already counts.
    const bool repeated = close && (now == last_ || now == prior_);
    if (now != last_) {
        prior_ = last_;
        last_ = now;
    }
    if (!repeated) {
        repeats_ = 0;
        return false;
    }
    if (++repeats_ < kReadsBeforeSkip) return false;
    repeats_ = 0;
    return true;
}

std::optional<Outcome> wait_for_event(Clock &clock, Picos deadline, std::string_view what, std::optional<uint32_t> reg) {
    const Picos next = clock.next_event();
    if (next == UINT64_MAX && deadline == UINT64_MAX) {
        return Outcome{Stop::Hang, "the firmware " + std::string(what) + (reg ? " " + hex(*reg) : "") +
                                       " for ever: nothing is scheduled that could wake it"};
    }
    // An empty result can also mean the deadline came first, so callers check it themselves.
    clock.run_until(next < deadline ? next : deadline);
    return std::nullopt;
}

}  // namespace vboard
