/*
 * Files reports by kind, device and text. Every report goes through add(), which counts it, finds
 * or makes its entry through index_, and puts all but Info in the short recent_ queue. index_
 * holds positions in entries_, so the two have to change together: clear() empties both, and a
 * restore rebuilds the index from the entries it read.
 */
#include "machine/log.h"

#include "machine/snapshot.h"

#include <cstdio>

namespace vboard {

namespace {

// What tells one distinct report from another.
std::string key_of(Log::Kind kind, const std::string &device, const std::string &text) {
    // The NUL keeps device "ab" with text "c" apart from device "a" with text "bc"; the kind is a
    // single digit and needs no separator.
    return std::to_string(static_cast<size_t>(kind)) + device + '\0' + text;
}

}  // namespace

void Log::add(Kind kind, std::string device, std::string text, std::optional<BusAccess> access) {
    if (echo_) std::fprintf(stderr, "[%s] %s: %s\n", kind_name(kind), device.c_str(), text.c_str());
    const auto k = static_cast<size_t>(kind);
    ++counts_[k];
    Context context = context_ ? context_() : Context{};
    std::string key = key_of(kind, device, text);
    if (auto it = index_.find(key); it != index_.end()) {
        // Only the count moves; the entry keeps the access and context of its first report.
        ++entries_[it->second].count;
    } else if (entries_.size() < kMaxDistinct) {
        // The size before the push is the position the new entry will get.
        index_.emplace(std::move(key), entries_.size());
        entries_.push_back(Entry{kind, device, text, access, 1, context});
    } else {
        // Such a report is never indexed, so each repeat lands here again: three of the same add
        // 3.
        ++dropped_;
    }
    // Info is counted and kept as an entry, but must not push errors out of the short queue.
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

// The order of the io() calls here and in the walks below is the byte layout of a saved log.
void state_fields(StateIo &io, BusAccess &access) {
    io(access.addr);
    io(access.size);
    io(access.write);
    io(access.value);
    io(access.pc);
}

void state_fields(StateIo &io, Log::Context &context) {
    io(context.time);
    io(context.pc);
    io(context.reg);
}

void state_fields(StateIo &io, Log::Entry &entry) {
    io(entry.kind);
    io(entry.device);
    io(entry.text);
    io(entry.access);
    io(entry.count);
    io(entry.first);
}

void state_fields(StateIo &io, Log::Recent &recent) {
    io(recent.kind);
    io(recent.device);
    io(recent.text);
    io(recent.context);
}

void Log::state(StateIo &io) {
    io.mark("log");
    io(entries_);
    io(recent_);
    io(counts_);
    io(dropped_);
    // Saving stops here, as the index follows wholly from the entries.
    if (!io.restoring()) return;
    index_.clear();
    for (size_t i = 0; i < entries_.size(); ++i) {
        const Entry &e = entries_[i];
        index_.emplace(key_of(e.kind, e.device, e.text), i);
    }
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
