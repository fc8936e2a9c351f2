// Diagnostics of the models: guest errors (the firmware did something the chip
// does not define) and unimplemented features (the model does not cover it),
// reported by the models with guest_error() and unimplemented() where they
// happen. The log keeps each distinct report once, with how often it came and
// when and where (virtual time, the PC, the register being accessed: the
// context the board gives it) it came first, and the last few reports as
// they came, for the story before a fault.
#pragma once

#include "machine/clock.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vboard {

// One access on the bus, as a guest error that the bus refused records it.
struct BusAccess {
    uint32_t addr;
    unsigned size;  // bytes: 1, 2 or 4
    bool write;
    uint32_t value;              // the value written (0 for a read)
    std::optional<uint32_t> pc;  // the instruction that made it; none from the host build
};

class Log {
public:
    enum class Kind { GuestError, Unimplemented, Info };
    // Where a report comes from, as the board knows it at the moment.
    struct Context {
        Picos time = 0;
        std::optional<uint32_t> pc;  // the instruction running; none from the host build
        std::string reg;             // the register being accessed, if a device access is under way
    };
    struct Entry {  // a distinct report: the same kind, device and text
        Kind kind;
        std::string device;
        std::string text;
        std::optional<BusAccess> access;  // of the first one
        uint64_t count = 1;
        Context first;
    };
    struct Recent {  // one report as it came
        Kind kind;
        std::string device;
        std::string text;
        Context context;
    };
    static constexpr size_t kMaxDistinct = 1000;  // a runaway loop with changing values must not eat memory
    static constexpr size_t kRecent = 8;

    void guest_error(std::string device, std::string text);
    void guest_error(std::string device, std::string text, const BusAccess &access);
    void unimplemented(std::string device, std::string text);
    void info(std::string device, std::string text);

    // The board's context for every report (board.cpp); none: time 0, no PC.
    void set_context(std::function<Context()> context) { context_ = std::move(context); }

    // The distinct reports in the order they first came.
    const std::vector<Entry> &entries() const { return entries_; }
    // Reports of a kind, repetitions included.
    uint64_t count(Kind kind) const;
    // Reports not kept as entries, past kMaxDistinct (still counted).
    uint64_t dropped() const { return dropped_; }
    // The last kRecent guest errors and unimplemented features, oldest first.
    const std::deque<Recent> &recent() const { return recent_; }
    void clear();
    // The reports so far, their counts and the last few (for snapshots).
    void state(StateIo &io);
    // Echo every report on stderr as it comes (off by default).
    void set_echo(bool on) { echo_ = on; }

private:
    void add(Kind kind, std::string device, std::string text, std::optional<BusAccess> access = std::nullopt);
    std::vector<Entry> entries_;
    std::unordered_map<std::string, size_t> index_;  // kind, device and text -> entry
    std::deque<Recent> recent_;
    uint64_t counts_[3] = {};
    uint64_t dropped_ = 0;
    std::function<Context()> context_;
    bool echo_ = false;
};

std::string hex(uint32_t v);
const char *kind_name(Log::Kind kind);  // "guest error", "unimplemented", "info"

}  // namespace vboard
