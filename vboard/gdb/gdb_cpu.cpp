#include "gdb/gdb_cpu.h"

#include "gdb/bus_memory.h"
#include "gdb/monitor.h"

#include <algorithm>
#include <utility>

namespace vboard::gdb {

namespace {

arm7tdmi::WatchKind core_kind(Watch kind) {
    switch (kind) {
        case Watch::Write: return arm7tdmi::WatchKind::Write;
        case Watch::Read: return arm7tdmi::WatchKind::Read;
        case Watch::Access: break;
    }
    return arm7tdmi::WatchKind::Access;
}

}  // namespace

GdbCpu::GdbCpu(Board &board, ArmCpu &arm, uint16_t port) : board_(board), arm_(arm), server_(*this, nullptr, port) {}

Outcome GdbCpu::run(Picos deadline) {
    deadline_ = deadline;
    end_.reset();
    const StopReason why = server_.run();
    if (why.kind == StopReason::Kind::Deadline) return Outcome{Stop::Deadline, {}};
    if (end_) return *std::exchange(end_, std::nullopt);
    if (why.detail == Server::kStopRequested) return Outcome{Stop::Requested, why.detail};
    return Outcome{Stop::Halted, why.detail};  // killed, or the window closed while halted
}

void GdbCpu::request_stop() { arm_.request_stop(); }

void GdbCpu::set_monitor(scenario::Target &target, scenario::Font font, const std::filesystem::path &out_dir,
                         const std::filesystem::path &ends_up) {
    server_.set_monitor(BoardMonitor(board_, target, font, out_dir, [this] { arm_.reset_chip(); }, ends_up));
}

void GdbCpu::end(const std::string &why) { server_.end(why); }

uint32_t GdbCpu::reg(int n) { return n == kCpsr ? arm_.cpsr() : arm_.reg(static_cast<unsigned>(n)); }

void GdbCpu::set_reg(int n, uint32_t value) {
    if (n == kCpsr) arm_.set_cpsr(value);
    else arm_.set_reg(static_cast<unsigned>(n), value);
}

void GdbCpu::check_sdram(uint32_t address, size_t length) const {
    const uint64_t end = static_cast<uint64_t>(address) + length;
    if (board_.memctl.sdram_ready() || end <= Bus::kSdramBase || address >= Bus::kSdramBase + Bus::kSdramSize) return;
    const uint32_t at = std::max(address, Bus::kSdramBase);
    throw MemoryError(at, "SDRAM at " + hex(at) + " is not set up: the memory controller holds its reset values");
}

void GdbCpu::read_memory(uint32_t address, std::span<uint8_t> out) {
    check_sdram(address, out.size());
    read_bus(board_.bus, address, out);
}

void GdbCpu::write_memory(uint32_t address, std::span<const uint8_t> bytes) {
    check_sdram(address, bytes.size());
    try {
        write_bus(board_.bus, address, bytes);
    } catch (const MemoryError &) {
        arm_.memory_written(address, static_cast<uint32_t>(bytes.size()));
        throw;
    }
    arm_.memory_written(address, static_cast<uint32_t>(bytes.size()));
}

bool GdbCpu::add_breakpoint(uint32_t address) {
    arm_.add_breakpoint(address);
    return true;
}

void GdbCpu::remove_breakpoint(uint32_t address) { arm_.remove_breakpoint(address); }

bool GdbCpu::add_watchpoint(Watch kind, uint32_t address, uint32_t length) {
    arm_.add_watchpoint(address, length, core_kind(kind));
    watches_.push_back({kind, address, length});
    return true;
}

void GdbCpu::remove_watchpoint(Watch kind, uint32_t address, uint32_t length) {
    arm_.remove_watchpoint(address, length, core_kind(kind));
    if (auto it = std::find(watches_.begin(), watches_.end(), WatchRange{kind, address, length}); it != watches_.end()) {
        watches_.erase(it);
    }
}

StopReason GdbCpu::step() {
    const std::optional<StopReason> why = stop_of(arm_.step());
    return why ? *why : StopReason(StopReason::Kind::Stepped);
}

void GdbCpu::halt_soon() {
    halting_ = true;
    arm_.halt();
}

std::optional<StopReason> GdbCpu::run_slice(Picos slice) {
    if (after_halt_) return stop_of(*std::exchange(after_halt_, std::nullopt));
    const Picos now = board_.clock.now();
    return stop_of(arm_.run(deadline_ - now > slice ? now + slice : deadline_));
}

std::optional<StopReason> GdbCpu::stop_of(const Outcome &outcome) {
    using Kind = StopReason::Kind;
    switch (outcome.stop) {
        case Stop::Deadline:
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
    if (std::exchange(halting_, false)) {
        // A failed check halts the board, then ends the script: the debugger first.
        after_halt_ = outcome;
        return StopReason(Kind::Halted);
    }
    end_ = outcome;
    return StopReason::ended(outcome.detail);
}

}  // namespace vboard::gdb
