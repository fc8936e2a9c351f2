// A DebugTarget for the GDB server's tests: 4 KB of memory at 0, the
// registers, and a toy program: the instruction at PC is the word there;
// 0xaa00xxxx stores a byte at xxxx, 0xbb00xxxx loads one, anything else does
// nothing; PC goes up by 4 and wraps from 0x200 back to 0x100; r0 counts the
// instructions executed. One run_slice() is 100 instructions.
#pragma once

#include "gdb/debug_target.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <vector>

// step() and run_slice() both go through execute(), so watchpoints, end_after and on_instruction
// act in either, while breakpoints, halt_requested and pause_at are looked at in run_slice() only.
// The state is public so that a test can set it up and inspect it.
class FakeTarget : public vboard::gdb::DebugTarget {
public:
    static constexpr uint32_t kMemory = 0x1000;
    static constexpr uint32_t kLoopStart = 0x100, kLoopEnd = 0x200;
    static constexpr int kPerSlice = 100;

    FakeTarget() {
        // Each register starts with its number in all four bytes, r5 as 0x05050505, so a swapped
        // register shows.
        for (size_t r = 0; r < regs.size(); ++r) regs[r] = static_cast<uint32_t>(r) * 0x01010101u;
        regs[15] = kLoopStart;
        regs[16] = 0xd3;
    }

    uint32_t reg(int n) override { return regs.at(static_cast<size_t>(n)); }
    void set_reg(int n, uint32_t v) override { regs.at(static_cast<size_t>(n)) = v; }

    void read_memory(uint32_t address, std::span<uint8_t> out) override {
        for (size_t i = 0; i < out.size(); ++i) {
            // Checked byte by byte: 8 bytes from 0xffc fill four of `out`, then throw with address
            // 0x1000.
            if (address + i >= kMemory) throw vboard::gdb::MemoryError(static_cast<uint32_t>(address + i), "nothing there");
            out[i] = memory[address + i];
        }
    }
    void write_memory(uint32_t address, std::span<const uint8_t> in) override {
        for (size_t i = 0; i < in.size(); ++i) {
            // The bytes before the failing one stay written.
            if (address + i >= kMemory) throw vboard::gdb::MemoryError(static_cast<uint32_t>(address + i), "nothing there");
            memory[address + i] = in[i];
        }
    }
    // The word is in host byte order, as execute() reads it back; `address` may be at most 0xffc.
    void put_word(uint32_t address, uint32_t word) { std::memcpy(&memory[address], &word, 4); }

    bool add_breakpoint(uint32_t address) override {
        // A repeated address is stored again and each removal takes out one copy, so it still
        // stops the run until the last is gone.
        breakpoints.push_back(address);
        return true;
    }
    void remove_breakpoint(uint32_t address) override {
        breakpoints.erase(std::find(breakpoints.begin(), breakpoints.end(), address));
    }
    bool add_watchpoint(vboard::gdb::Watch kind, uint32_t address, uint32_t length) override {
        // With max_watchpoints at 0 the first request is already refused.
        if (watchpoints.size() == max_watchpoints) return false;
        watchpoints.push_back({kind, address, length});
        return true;
    }
    void remove_watchpoint(vboard::gdb::Watch kind, uint32_t address, uint32_t length) override {
        watchpoints.erase(std::find(watchpoints.begin(), watchpoints.end(), WatchPoint{kind, address, length}));
    }

    vboard::gdb::StopReason step() override {
        if (auto stop = execute()) return *stop;
        return vboard::gdb::StopReason(vboard::gdb::StopReason::Kind::Stepped);
    }

    std::optional<vboard::gdb::StopReason> run_slice(vboard::Picos) override {
        using Kind = vboard::gdb::StopReason::Kind;
        for (int i = 0; i < kPerSlice; ++i) {
            // The checks precede execute(), so these stops leave PC on an instruction that has not
            // run. Clearing the request lets the next run go on.
            if (halt_requested) {
                halt_requested = false;
                return vboard::gdb::StopReason(Kind::Halted);
            }
            // Disarmed once hit; otherwise a resumed run would stop here again, as `executed` has
            // not moved.
            if (executed == pause_at) {
                pause_at = UINT64_MAX;
                return vboard::gdb::StopReason(Kind::Deadline);
            }
            // The first instruction of a slice is exempt, so a run resumed on a breakpoint gets
            // past it.
            if (i > 0 && std::find(breakpoints.begin(), breakpoints.end(), regs[15]) != breakpoints.end()) {
                return vboard::gdb::StopReason(Kind::Breakpoint);
            }
            if (auto stop = execute()) return stop;
        }
        return std::nullopt;
    }
    void halt_soon() override { halt_requested = true; }

    struct WatchPoint {
        vboard::gdb::Watch kind;
        uint32_t address, length;
        bool operator==(const WatchPoint &) const = default;
    };

    std::array<uint32_t, vboard::gdb::kRegisterCount> regs{};
    std::array<uint8_t, kMemory> memory{};
    std::vector<uint32_t> breakpoints;
    std::vector<WatchPoint> watchpoints;
    size_t max_watchpoints = 4;
    uint64_t executed = 0;
    uint64_t end_after = UINT64_MAX;   // instructions until the run is over
    uint64_t pause_at = UINT64_MAX;    // instructions until run() reaches its caller's deadline, once
    std::function<void(uint64_t executed)> on_instruction;  // after each one
    bool halt_requested = false;

private:
    std::optional<vboard::gdb::StopReason> execute() {
        using vboard::gdb::StopReason;
        using vboard::gdb::Watch;
        // With end_after at 10, ten instructions run and the next attempt reports the end, leaving
        // PC and r0 alone.
        if (executed >= end_after) return StopReason::ended("script finished");
        uint32_t word = 0;
        std::memcpy(&word, &memory[regs[15] % kMemory], 4);
        regs[15] = regs[15] + 4 >= kLoopEnd ? kLoopStart : regs[15] + 4;
        regs[0] = static_cast<uint32_t>(++executed);
        std::optional<StopReason> stop;
        const uint32_t op = word >> 24, address = word & 0xffff;
        if (op == 0xaa || op == 0xbb) {
            // The byte stored is the low one of the new count: instruction 300 (0x12c) stores
            // 0x2c.
            if (op == 0xaa) memory[address % kMemory] = static_cast<uint8_t>(executed);
            for (const WatchPoint &w : watchpoints) {
                // An Access watchpoint matches loads and stores; a Write one needs a store, and
                // any other kind a load.
                const bool kind = w.kind == Watch::Access || (w.kind == Watch::Write) == (op == 0xaa);
                if (kind && address >= w.address && address < w.address + w.length) {
                    // The stop reports the address accessed, not the start of the watched range.
                    // The store is already done and PC has moved on; the first match in order of
                    // adding wins.
                    stop = StopReason::watchpoint(w.kind, address);
                    break;
                }
            }
        }
        // Called even when a watchpoint was hit, before the stop is returned. A halt asked for
        // here takes effect before run_slice() executes another instruction.
        if (on_instruction) on_instruction(executed);
        return stop;
    }
};
