// Diagnostics of the models: guest errors (the firmware did something the chip
// does not define) and unimplemented features (the model does not cover it).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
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
    struct Entry {
        Kind kind;
        std::string device;
        std::string text;
        std::optional<BusAccess> access;
    };

    void guest_error(std::string device, std::string text);
    void guest_error(std::string device, std::string text, const BusAccess &access);
    void unimplemented(std::string device, std::string text);
    void info(std::string device, std::string text);

    const std::vector<Entry> &entries() const { return entries_; }
    size_t count(Kind kind) const;
    void clear() { entries_.clear(); }
    // Echo new entries on stderr as they come (off by default).
    void set_echo(bool on) { echo_ = on; }

private:
    void add(Kind kind, std::string device, std::string text, std::optional<BusAccess> access = std::nullopt);
    std::vector<Entry> entries_;
    bool echo_ = false;
};

std::string hex(uint32_t v);

}  // namespace vboard
