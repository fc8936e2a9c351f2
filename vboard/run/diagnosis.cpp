#include "run/diagnosis.h"

#include "run/json.h"

#include <cstdio>
#include <sstream>

namespace vboard {

namespace {

std::string seconds_text(Picos t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6f s", static_cast<double>(t) / kPicosPerSecond);
    return buf;
}

std::string seconds_number(Picos t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.9f", static_cast<double>(t) / kPicosPerSecond);
    return buf;
}

// The PC of a report: its context's, else the one its bus access names.
std::optional<uint32_t> pc_of(const Log::Entry &e) {
    if (e.first.pc) return e.first.pc;
    return e.access ? e.access->pc : std::nullopt;
}

std::string where_text(const Log::Entry &e, const Symbols *symbols) {
    const std::optional<uint32_t> pc = pc_of(e);
    if (!pc) return {};
    return "; by " + (symbols != nullptr ? symbols->describe(*pc) : hex(*pc));
}

}  // namespace

std::string describe_finding(const Log::Entry &e, const Symbols *symbols) {
    std::string out = std::string(kind_name(e.kind)) + ": " + e.device + ": " + e.text + " (";
    if (!e.first.reg.empty()) out += "at " + e.first.reg + "; ";
    out += e.count == 1 ? "once, at " : std::to_string(e.count) + " times, first at ";
    out += seconds_text(e.first.time) + where_text(e, symbols) + ")";
    return out;
}

std::vector<std::string> finding_lines(const Log &log, const Symbols *symbols, size_t limit) {
    std::vector<std::string> lines;
    size_t more = 0;
    for (const Log::Kind kind : {Log::Kind::GuestError, Log::Kind::Unimplemented}) {
        for (const Log::Entry &e : log.entries()) {
            if (e.kind != kind) continue;
            if (lines.size() < limit) lines.push_back(describe_finding(e, symbols));
            else ++more;
        }
    }
    more += log.dropped();
    if (more != 0) lines.push_back("... and " + std::to_string(more) + " more distinct (summary.json lists them)");
    return lines;
}

std::string findings_json(const Log &log, Log::Kind kind, const Symbols *symbols, const std::string &indent) {
    std::ostringstream j;
    bool first = true;
    j << "[";
    for (const Log::Entry &e : log.entries()) {
        if (e.kind != kind) continue;
        j << (first ? "\n" : ",\n") << indent << "  {\"device\": " << json_string(e.device)
          << ", \"register\": " << (e.first.reg.empty() ? "null" : json_string(e.first.reg))
          << ", \"what\": " << json_string(e.text) << ", \"count\": " << e.count
          << ", \"first_time_s\": " << seconds_number(e.first.time);
        if (const std::optional<uint32_t> pc = pc_of(e)) {
            j << ", \"pc\": " << json_string(hex(*pc));
            const Symbols::Function *f = symbols != nullptr ? symbols->function_at(*pc) : nullptr;
            const auto line = symbols != nullptr ? symbols->line_at(*pc) : std::nullopt;
            j << ", \"function\": " << (f != nullptr ? json_string(f->name) : "null");
            j << ", \"file\": " << (line ? json_string(line->file) : "null");
            j << ", \"line\": " << (line ? std::to_string(line->line) : "null");
        }
        j << "}";
        first = false;
    }
    j << (first ? "]" : "\n" + indent + "]");
    return j.str();
}

}  // namespace vboard
