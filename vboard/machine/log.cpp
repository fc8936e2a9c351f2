#include "machine/log.h"

#include <cstdio>

namespace vboard {

void Log::add(Kind kind, std::string device, std::string text, std::optional<BusAccess> access) {
    if (echo_) std::fprintf(stderr, "[%s] %s: %s\n", kind_name(kind), device.c_str(), text.c_str());
    const auto k = static_cast<size_t>(kind);
    ++counts_[k];
    Context context = context_ ? context_() : Context{};
    std::string key = std::to_string(k) + device + '\0' + text;
    if (auto it = index_.find(key); it != index_.end()) {
        ++entries_[it->second].count;
    } else if (entries_.size() < kMaxDistinct) {
        index_.emplace(std::move(key), entries_.size());
        entries_.push_back(Entry{kind, device, text, access, 1, context});
    } else {
        ++dropped_;
    }
    if (kind == Kind::Info) return;
    if (recent_.size() == kRecent) recent_.pop_front();
    recent_.push_back(Recent{kind, std::move(device), std::move(text), std::move(context)});
}

void Log::guest_error(std::string device, std::string text) { add(Kind::GuestError, std::move(device), std::move(text)); }
void Log::guest_error(std::string device, std::string text, const BusAccess &access) {
    add(Kind::GuestError, std::move(device), std::move(text), access);
}
void Log::unimplemented(std::string device, std::string text) { add(Kind::Unimplemented, std::move(device), std::move(text)); }
void Log::info(std::string device, std::string text) { add(Kind::Info, std::move(device), std::move(text)); }

uint64_t Log::count(Kind kind) const { return counts_[static_cast<size_t>(kind)]; }

void Log::clear() {
    entries_.clear();
    index_.clear();
    recent_.clear();
    for (uint64_t &c : counts_) c = 0;
    dropped_ = 0;
}

const char *kind_name(Log::Kind kind) {
    switch (kind) {
        case Log::Kind::GuestError: return "guest error";
        case Log::Kind::Unimplemented: return "unimplemented";
        case Log::Kind::Info: return "info";
    }
    return "?";
}

std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", v);
    return buf;
}

}  // namespace vboard
