/*
 * Joins the GDB server to the ARM core, the board and the rewind recording. run() hands control to
 * the server, which calls back into this object for registers, memory, breakpoints and execution.
 * Each of these looks at rewind_ first where it matters: while the past is shown, reads and steps
 * use the replayed board and core, and changes are refused. Live execution is bracketed by
 * before_live() and after_live(), and changes the debugger makes are reported through changed().
 * stop_of() turns the core's outcomes into the server's stop reasons and keeps the one that ends
 * the run for run() to return.
 */
#include "gdb/gdb_cpu.h"

#include "gdb/bus_memory.h"
#include "gdb/monitor.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace vboard::gdb {

namespace {

// Access leaves the switch by break, so the function has a return after it for every path.
arm7tdmi::WatchKind core_kind(Watch kind) {
    switch (kind) {
        case Watch::Write: return arm7tdmi::WatchKind::Write;
        case Watch::Read: return arm7tdmi::WatchKind::Read;
        case Watch::Access: break;
    }
    return arm7tdmi::WatchKind::Access;
}

}  // namespace

GdbCpu::GdbCpu(Board &board, ArmCpu &arm, uint16_t port)
    : board_(board), arm_(arm), rewind_(board, arm), server_(*this, nullptr, port) {}

// The server only knows stop reasons, so the core's own Outcome, with its exact stop kind, travels
// beside it in end_. It is cleared first so that nothing from an earlier run is returned. Without
// one, the detail text tells a requested stop from other endings.
Outcome GdbCpu::run(Picos deadline) {
    deadline_ = deadline;
    end_.reset();
    rewind_.enter();
    const StopReason why = server_.run();
    rewind_.leave();
    if (why.kind == StopReason::Kind::Deadline) return Outcome{Stop::Deadline, {}};
    if (end_) return *std::exchange(end_, std::nullopt);
    if (why.detail == Server::kStopRequested) return Outcome{Stop::Requested, why.detail};
    return Outcome{Stop::Halted, why.detail};  // killed, or the window closed while halted
}

void GdbCpu::request_stop() { arm_.request_stop(); }

void GdbCpu::set_monitor(scenario::Target &target, scenario::Font font, const std::filesystem::path &out_dir,
                         const std::filesystem::path &ends_up) {
    BoardMonitor monitor(board_, target, font, out_dir, [this] { arm_.reset_chip(); }, ends_up);
    // The monitor is moved into the closure, which is mutable so that the monitor may change its
    // own state between commands. Commands that only inform are answered first and do not count as
    // a change to the board; the rest are refused in the past and otherwise followed by changed().
    server_.set_monitor([this, monitor = std::move(monitor)](std::string_view line) mutable {
        const std::string command(line.substr(0, line.find(' ')));
        if (command == "history") return rewind_.describe();
        // In the past, the time must come from the replayed board, since board_ still stands at
        // the present.
        if (command == "time" && rewind_.in_past()) return time_text(rewind_.board().clock) + " (replayed)";
        if (command.empty() || command == "help" || command == "time") return monitor(line);
        if (rewind_.in_past()) {
            throw std::invalid_argument("monitor: the debugger shows the recorded past; continue to the present first");
        }
        std::string out = monitor(line);
        rewind_.changed();  // what it did to the board comes from outside
        return out;
    });
}

void GdbCpu::end(const std::string &why) { server_.end(why); }

uint32_t GdbCpu::reg(int n) {
    ArmCpu &cpu = rewind_.cpu();
    return n == kCpsr ? cpu.cpsr() : cpu.reg(static_cast<unsigned>(n));
}

void GdbCpu::not_in_the_past(const char *what) const {
    if (rewind_.in_past()) {
        throw Refused(std::string(what) + ": the debugger shows the recorded past, which cannot be changed");
    }
}

void GdbCpu::set_reg(int n, uint32_t value) {
    not_in_the_past("a register write");
    if (n == kCpsr) arm_.set_cpsr(value);
    else arm_.set_reg(static_cast<unsigned>(n), value);
    rewind_.changed();
}

void GdbCpu::check_sdram(uint32_t address, size_t length) {
    // The sum is taken in 64 bits, so a range reaching the top of the address space does not wrap
    // and look as if it ended below SDRAM.
    const uint64_t end = static_cast<uint64_t>(address) + length;
    if (rewind_.board().memctl.sdram_ready() || end <= Bus::kSdramBase || address >= Bus::kSdramBase + Bus::kSdramSize) {
        return;
    }
    // A range that starts below SDRAM and runs into it is reported at the SDRAM base, the first
    // address in it that is not ready.
    const uint32_t at = std::max(address, Bus::kSdramBase);
    throw MemoryError(at, "SDRAM at " + hex(at) + " is not set up: the memory controller holds its reset values");
}

void GdbCpu::read_memory(uint32_t address, std::span<uint8_t> out) {
    check_sdram(address, out.size());
    read_bus(rewind_.board().bus, address, out);
}

void GdbCpu::write_memory(uint32_t address, std::span<const uint8_t> bytes) {
    if (rewind_.in_past()) {
        throw MemoryError(address, "a memory write: the debugger shows the recorded past, which cannot be changed");
    }
    check_sdram(address, bytes.size());
    rewind_.changed();
    try {
        write_bus(board_.bus, address, bytes);
    } catch (const MemoryError &) {
        // Bytes before the failing address may already be written, so the core is told of the
        // whole range on this path too.
        arm_.memory_written(address, static_cast<uint32_t>(bytes.size()));
        throw;
    }
    arm_.memory_written(address, static_cast<uint32_t>(bytes.size()));
}

bool GdbCpu::add_breakpoint(uint32_t address) {
    arm_.add_breakpoint(address);
    rewind_.add_breakpoint(address);
    return true;
}

void GdbCpu::remove_breakpoint(uint32_t address) {
    arm_.remove_breakpoint(address);
    rewind_.remove_breakpoint(address);
}

bool GdbCpu::add_watchpoint(Watch kind, uint32_t address, uint32_t length) {
    arm_.add_watchpoint(address, length, core_kind(kind));
    rewind_.add_watchpoint(address, length, core_kind(kind));
    // The core's outcome gives only the address and direction of a hit, so the kinds asked for are
    // kept here for stop_of() to look up.
    watches_.push_back({kind, address, length});
    return true;
}

void GdbCpu::remove_watchpoint(Watch kind, uint32_t address, uint32_t length) {
    arm_.remove_watchpoint(address, length, core_kind(kind));
    rewind_.remove_watchpoint(address, length, core_kind(kind));
    if (auto it = std::find(watches_.begin(), watches_.end(), WatchRange{kind, address, length}); it != watches_.end()) {
        watches_.erase(it);
    }
}

StopReason GdbCpu::step() {
    std::optional<StopReason> why;
    if (rewind_.in_past()) {
        why = stop_of(rewind_.step_past());
    } else {
        rewind_.before_live();
        const Outcome outcome = arm_.step();
        rewind_.after_live();
        why = stop_of(outcome);
    }
    // stop_of() gives nothing for a time limit short of the deadline; for a single step that still
    // counts as stepped.
    return why ? *why : StopReason(StopReason::Kind::Stepped);
}

// No outcome has two meanings: without a recording the reason for the refusal is passed on, with
// one the start of the recording was reached.
StopReason GdbCpu::back(const std::optional<Outcome> &outcome) {
    if (!rewind_.recording()) return StopReason::no_history(rewind_.refusal());
    if (!outcome) return StopReason::no_history();
    const std::optional<StopReason> why = stop_of(*outcome);
    return why ? *why : StopReason(StopReason::Kind::Stepped);
}

StopReason GdbCpu::reverse_step() { return back(rewind_.recording() ? rewind_.reverse_step() : std::nullopt); }

StopReason GdbCpu::reverse_continue() { return back(rewind_.recording() ? rewind_.reverse_continue() : std::nullopt); }

void GdbCpu::debugger_attached(bool attached) {
    if (attached) rewind_.start();
    else rewind_.stop();
}

// The flag outlives the call because the run may end for another reason before the halt itself is
// reported; stop_of() then still reports the halt first.
void GdbCpu::halt_soon() {
    halting_ = true;
    arm_.halt();
}

std::optional<StopReason> GdbCpu::run_slice(Picos slice) {
    // An ending held back behind a halt is delivered now, before anything more executes.
    if (after_halt_) return stop_of(*std::exchange(after_halt_, std::nullopt));
    if (rewind_.in_past()) return stop_of(rewind_.run_past(slice));
    const Picos now = board_.clock.now();
    rewind_.before_live();
    // The deadline is compared by the time left, so now + slice is formed only when it falls short
    // of the deadline and cannot overflow past it.
    const Outcome outcome = arm_.run(deadline_ - now > slice ? now + slice : deadline_);
    rewind_.after_live();
    return stop_of(outcome);
}

std::optional<StopReason> GdbCpu::stop_of(const Outcome &outcome) {
    using Kind = StopReason::Kind;
    switch (outcome.stop) {
        case Stop::Deadline:
            // The core stops with Deadline at the end of every slice; only the clock tells whether
            // the caller's deadline was reached as well.
            if (board_.clock.now() >= deadline_) return StopReason(Kind::Deadline);
            return std::nullopt;  // the end of a slice
        case Stop::Halted:
            halting_ = false;
            return StopReason(Kind::Halted);
        case Stop::Stepped: return StopReason(Kind::Stepped);
        case Stop::Breakpoint: return StopReason(Kind::Breakpoint);
        case Stop::Watchpoint: {
            // GDB knows an access watchpoint by its own kind of report.
            const bool access = std::any_of(watches_.begin(), watches_.end(), [&](const WatchRange &w) {
                // The offset is compared with the length, so a range at the top of memory needs no
                // end address that could wrap. For a range of 4 at 0x100, an access at 0x103
                // matches (3 < 4) and one at 0x104 does not.
                return w.kind == Watch::Access && outcome.address >= w.address && outcome.address - w.address < w.length;
            });
            return StopReason::watchpoint(access ? Watch::Access : outcome.write ? Watch::Write : Watch::Read,
                                          outcome.address);
        }
        case Stop::Returned:
        case Stop::Requested:
        case Stop::Reset:
        case Stop::Hang: break;
    }
    // Example: a check calls halt_soon() and the run ends in the same slice. The debugger first
    // sees Halted while the outcome waits in after_halt_; the next run_slice() passes it here
    // again with the flag down, and it is stored in end_ and reported as ended.
    if (std::exchange(halting_, false)) {
        // A failed check halts the board, then ends the script: the debugger first.
        after_halt_ = outcome;
        return StopReason(Kind::Halted);
    }
    end_ = outcome;
    return StopReason::ended(outcome.detail);
}

}  // namespace vboard::gdb
