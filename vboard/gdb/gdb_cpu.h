// The ARM core with a GDB server in front of it: the CPU a session or the
// window runs when --gdb is given. run() runs the core under the server
// (gdb/server.h): a debugger may attach at any time and halts the core; while
// it is halted virtual time stands still.
//
// For the debugger: r0..r15 and cpsr of the current mode; memory through the
// bus (gdb/bus_memory.h), SDRAM only once the memory controller has set it up
// (as on the board, where it holds nothing usable before), code written into
// memory dropped from the core's predecoded instructions; software and
// hardware breakpoints both on the core's address breakpoints (memory is
// never patched); watchpoints stop after the instruction that made the
// access, as the chip's EmbeddedICE does (GDB, which expects an ARM
// watchpoint before the access, then steps one more instruction before it
// shows the stop); a reset is the chip's reset line: the devices and the core
// at power-on, the image reloaded, while the world around the board (the
// script's actions, keys held) goes on.
//
// Backwards (bs, bc): while a debugger is attached the run is recorded
// (gdb/rewind.h); going back shows the debugger the replay machine, where
// registers and memory are read but not written, and monitor commands other
// than `time` and `help` are refused, until a forward run reaches the
// present again.
#pragma once

#include "board/board.h"
#include "cpu/arm_cpu.h"
#include "cpu/cpu.h"
#include "gdb/debug_target.h"
#include "gdb/rewind.h"
#include "gdb/server.h"
#include "scenario/scenario.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vboard::gdb {

class GdbCpu final : public Cpu, private DebugTarget {
public:
    // Listens on 127.0.0.1:port (0: a free port, see port()); throws
    // std::runtime_error when it cannot.
    GdbCpu(Board &board, ArmCpu &arm, uint16_t port);

    uint16_t port() const { return server_.port(); }
    Server &server() { return server_; }

    // Cpu. A run ended by the debugger's kill stops as Halted, "killed by
    // the debugger"; one ended by the server's stop request (while halted,
    // say) as Requested.
    std::string_view name() const override { return arm_.name(); }
    Outcome run(Picos deadline) override;
    void request_stop() override;
    void reset() override { arm_.reset(); }
    Stats stats() const override { return arm_.stats(); }

    // The run is over (its time limit, the window closed): an attached
    // debugger is told, and let go.
    void end(const std::string &why);
    // The board's monitor commands (gdb/monitor.h) for debuggers, with
    // `target` for the scenario's actions and screenshots into `out_dir`
    // (`ends_up`: the folder that becomes after the run, as BoardMonitor says).
    void set_monitor(scenario::Target &target, scenario::Font font, const std::filesystem::path &out_dir,
                     const std::filesystem::path &ends_up = {});

private:
    // DebugTarget
    uint32_t reg(int n) override;
    void set_reg(int n, uint32_t value) override;
    void read_memory(uint32_t address, std::span<uint8_t> out) override;
    void write_memory(uint32_t address, std::span<const uint8_t> bytes) override;
    bool add_breakpoint(uint32_t address) override;
    void remove_breakpoint(uint32_t address) override;
    bool add_watchpoint(Watch kind, uint32_t address, uint32_t length) override;
    void remove_watchpoint(Watch kind, uint32_t address, uint32_t length) override;
    StopReason step() override;
    std::optional<StopReason> run_slice(Picos slice) override;
    void halt_soon() override;
    StopReason reverse_step() override;
    StopReason reverse_continue() override;
    void debugger_attached(bool attached) override;
    StopReason back(const std::optional<Outcome> &outcome);
    void not_in_the_past(const char *what) const;

    void check_sdram(uint32_t address, size_t length);
    // What the debugger is told of a core outcome; nullopt to go on.
    std::optional<StopReason> stop_of(const Outcome &outcome);

    struct WatchRange {
        Watch kind;
        uint32_t address, length;
        bool operator==(const WatchRange &) const = default;
    };

    Board &board_;
    ArmCpu &arm_;
    Rewind rewind_;
    Server server_;
    Picos deadline_ = UINT64_MAX;
    std::optional<Outcome> end_;  // the core's outcome that ended the run
    bool halting_ = false;        // halt_soon() not yet seen through
    std::optional<Outcome> after_halt_;  // an end that came with the halt: the run ends when the core goes on
    std::vector<WatchRange> watches_;
};

}  // namespace vboard::gdb
