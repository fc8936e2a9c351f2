/*
 * Collects diagnostics in order of arrival. The public methods only choose the kind and pass
 * through add(), which echoes and stores the entry.
 */
#include "log.h"

#include <algorithm>
#include <cstdio>

namespace vboard {

namespace {
constexpr size_t kMaxEntries = 10000;  // a runaway loop must not eat memory
}

void Log::add(Kind kind, std::string device, std::string text, std::optional<BusAccess> access) {
    // Comes before the strings are moved into the entry, and does not depend on the cap, so
    // echoing goes on when the list is full.
    if (echo_) {
        const char *tag = kind == Kind::GuestError ? "guest error" : kind == Kind::Unimplemented ? "unimplemented" : "info";
        std::fprintf(stderr, "[%s] %s: %s\n", tag, device.c_str(), text.c_str());
    }
    // A full list keeps the oldest entries and drops new ones, so count() stops rising there.
    if (entries_.size() < kMaxEntries) {
        entries_.push_back(Entry{kind, std::move(device), std::move(text), access});
    }
}

void Log::guest_error(std::string device, std::string text) { add(Kind::GuestError, std::move(device), std::move(text)); }
void Log::guest_error(std::string device, std::string text, const BusAccess &access) {
    add(Kind::GuestError, std::move(device), std::move(text), access);
}
void Log::unimplemented(std::string device, std::string text) { add(Kind::Unimplemented, std::move(device), std::move(text)); }
void Log::info(std::string device, std::string text) { add(Kind::Info, std::move(device), std::move(text)); }

size_t Log::count(Kind kind) const {
    return static_cast<size_t>(std::count_if(entries_.begin(), entries_.end(), [kind](const Entry &e) { return e.kind == kind; }));
}

std::string hex(uint32_t v) {
    // Ten characters and the terminator fit; 0x1f gives 0x0000001f.
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", v);
    return buf;
}

}  // namespace vboard
