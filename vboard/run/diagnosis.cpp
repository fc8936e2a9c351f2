/*
 * Turns the fault the CPU recorded and the entries of the log into lines for the terminal and text
 * for JSON. Both forms take an entry's PC from the same helper, so they agree on where it
 * happened. A null symbol table leaves bare hexadecimal in the lines and null names in the JSON.
 * The recent entries feed the story that leads up to a fault or a hang, the distinct entries feed
 * the findings. The functions only read what they are given, so they can be called in any order.
 */
#include "run/diagnosis.h"

#include "run/json.h"

#include <cstdio>
#include <sstream>

namespace vboard {

namespace {

// Nine decimals keep whole nanoseconds: 1,500,000,000,000 ps gives 1.500000000, and anything finer
// is rounded.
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

// Empty when no PC is known, so describe_finding can append it untested; the separator belongs to
// the returned text for that reason.
std::string where_text(const Log::Entry &e, const Symbols *symbols) {
    const std::optional<uint32_t> pc = pc_of(e);
    if (!pc) return {};
    return "; by " + (symbols != nullptr ? symbols->describe(*pc) : hex(*pc));
}

std::string named(uint32_t pc, const Symbols *symbols) { return symbols != nullptr ? symbols->describe(pc) : hex(pc); }

}  // namespace

// A fault takes precedence: waiting_at is used only without one.
std::vector<std::string> fault_story(const std::optional<Fault> &fault, std::optional<uint32_t> waiting_at,
                                     const Log &log, const Symbols *symbols) {
    std::vector<std::string> lines;
    if (fault) {
        std::string what = "  " + fault->exception + " at " + seconds_text(fault->time) + " in " + mode_name(fault->cpsr) +
                           " mode: the instruction at " + named(fault->pc, symbols);
        if (fault->address) what += std::string(fault->write ? " wrote " : " read ") + hex(*fault->address) + ", where nothing answers";
        lines.push_back(what);
        std::string regs = "  registers:";
        // Stops at r12 because the next two registers follow under their names, sp and lr.
        for (unsigned n = 0; n < 13; ++n) regs += " r" + std::to_string(n) + " " + hex(fault->regs[n]);
        regs += " sp " + hex(fault->regs[13]) + " lr " + hex(fault->regs[14]) + " cpsr " + hex(fault->cpsr);
        lines.push_back(regs);
        // The link register normally holds a return address on ARM, so its symbol points to the
        // caller.
        lines.push_back("  lr " + named(fault->regs[14], symbols));
    } else if (waiting_at) {
        lines.push_back("  waiting at " + named(*waiting_at, symbols));
    }
    // With a fault, later log entries are left out and those at the very same time stay; without
    // one, no entry is cut off by time.
    const Picos until = fault ? fault->time : kNever;
    bool titled = false;
    for (const Log::Recent &r : log.recent()) {
        if (r.context.time > until) continue;
        // The title waits for the first entry that passes the time test, so it never stands alone.
        if (!titled) lines.push_back("  before it:");
        titled = true;
        std::string line = "    " + seconds_text(r.context.time) + ": " + kind_name(r.kind) + ": " + r.device + ": " + r.text;
        if (r.context.pc) line += " (by " + named(*r.context.pc, symbols) + ")";
        lines.push_back(line);
    }
    return lines;
}

// The bare word null is a complete JSON value, so the caller can embed the result either way.
std::string fault_json(const std::optional<Fault> &fault, const Symbols *symbols) {
    if (!fault) return "null";
    std::ostringstream j;
    j << "{\"exception\": " << json_string(fault->exception) << ", \"time_s\": " << seconds_number(fault->time)
      << ", \"mode\": " << json_string(mode_name(fault->cpsr)) << ", \"pc\": " << json_string(hex(fault->pc));
    const Symbols::Function *f = symbols != nullptr ? symbols->function_at(fault->pc) : nullptr;
    // Function and line are looked up separately: either may be known while the other is null.
    const auto line = symbols != nullptr ? symbols->line_at(fault->pc) : std::nullopt;
    j << ", \"function\": " << (f != nullptr ? json_string(f->name) : "null");
    j << ", \"file\": " << (line ? json_string(Symbols::shown_file(line->file)) : "null");
    j << ", \"line\": " << (line ? std::to_string(line->line) : "null");
    j << ", \"address\": " << (fault->address ? json_string(hex(*fault->address)) : "null");
    j << ", \"registers\": [";
    for (size_t n = 0; n < fault->regs.size(); ++n) j << (n == 0 ? "" : ", ") << json_string(hex(fault->regs[n]));
    j << "], \"cpsr\": " << json_string(hex(fault->cpsr)) << "}";
    return j.str();
}

std::string describe_finding(const Log::Entry &e, const Symbols *symbols) {
    std::string out = std::string(kind_name(e.kind)) + ": " + e.device + ": " + e.text + " (";
    if (!e.first.reg.empty()) out += "at " + e.first.reg + "; ";
    out += e.count == 1 ? "once, at " : std::to_string(e.count) + " times, first at ";
    out += seconds_text(e.first.time) + where_text(e, symbols) + ")";
    return out;
}

// Goes through the log once per kind, so guest errors use up the limit first. With limit 3, two
// guest errors and four unimplemented features, three lines come out and the last line counts 3
// more.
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
    // Entries the log dropped are not in entries(), so they are added here; the closing line can
    // appear even when all the entries fit the limit.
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
        // The separator goes before each object, which leaves no comma after the last one.
        j << (first ? "\n" : ",\n") << indent << "  {\"device\": " << json_string(e.device)
          << ", \"register\": " << (e.first.reg.empty() ? "null" : json_string(e.first.reg))
          << ", \"what\": " << json_string(e.text) << ", \"count\": " << e.count
          << ", \"first_time_s\": " << seconds_number(e.first.time);
        // Without a PC these four keys are absent altogether; with a PC but no symbol, function,
        // file and line are present as null.
        if (const std::optional<uint32_t> pc = pc_of(e)) {
            j << ", \"pc\": " << json_string(hex(*pc));
            const Symbols::Function *f = symbols != nullptr ? symbols->function_at(*pc) : nullptr;
            const auto line = symbols != nullptr ? symbols->line_at(*pc) : std::nullopt;
            j << ", \"function\": " << (f != nullptr ? json_string(f->name) : "null");
            j << ", \"file\": " << (line ? json_string(Symbols::shown_file(line->file)) : "null");
            j << ", \"line\": " << (line ? std::to_string(line->line) : "null");
        }
        j << "}";
        first = false;
    }
    // An array without entries stays "[]" on one line.
    j << (first ? "]" : "\n" + indent + "]");
    return j.str();
}

}  // namespace vboard
