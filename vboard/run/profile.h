// Where the board image's cycles go: every instruction the ARM core runs,
// its cost (instructions, core cycles, memory wait cycles) by address, and
// the calls between functions with what each cost inclusively. Written as a
// callgrind profile (kcachegrind, qcachegrind), an lcov tracefile (genhtml)
// and a table of the functions that cost most.
//
// A call is a branch that leaves the return address in LR (BL, or MOV LR, PC
// before a BX or a load of the PC) and ends when the PC comes back there. An
// exception handler is a root of its own: from its entry to the return to
// the interrupted instruction, its cost is its own and none of the function
// it interrupted, whose inclusive cost leaves it out.
//
// Memory wait cycles are the cycles of accesses beyond one each: the core
// counts those of data accesses and refills as they run; the fetches a
// predecoded instruction charges are its cost less that of the same
// instruction decoded for memory without wait states.
#pragma once

#include "cpu/arm7tdmi/core.h"
#include "board/symbols.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vboard {

class ArmCpu;
class Bus;

class Profile final : private arm7tdmi::Observer {
public:
    enum Event : unsigned { kInstructions, kCycles, kWaits, kEvents };
    using Costs = std::array<uint64_t, kEvents>;

    // Observes `cpu`'s core from now until destroyed; `bus` for the memory
    // the instructions are decoded from.
    Profile(ArmCpu &cpu, Bus &bus);
    ~Profile();
    Profile(const Profile &) = delete;
    Profile &operator=(const Profile &) = delete;

    // Closes the last instruction and the calls still open (as if they
    // returned now). Called before the outputs are written.
    void finish();

    struct Call {
        uint64_t count = 0;
        Costs inclusive{};
    };
    // What the instructions at each address cost (self).
    const std::map<uint32_t, Costs> &by_address() const { return by_address_; }
    // Calls by (call site, target).
    const std::map<std::pair<uint32_t, uint32_t>, Call> &calls() const { return calls_; }
    Costs total() const;

    // The profile in callgrind's format, costs per source line (per address
    // where the line table has none), functions named from `symbols`.
    std::string callgrind(const Symbols &symbols, const std::string &command) const;
    // An lcov tracefile of the lines and functions of the source files in
    // `symbols` that exist on disk.
    std::string lcov(const Symbols &symbols) const;
    // The ten functions that cost most cycles (self), with their inclusive cost.
    std::string top10(const Symbols &symbols) const;

private:
    struct Slot {
        Costs self{};
        uint32_t op = 0;
        uint16_t fetch_waits = 0;  // of the entry: its cycles less those on memory without wait states
        bool known = false;
    };
    struct Page {
        std::array<Slot, arm7tdmi::kPageSize / 2> slot;
    };
    struct Frame {
        uint32_t site, target, ret;
        bool exception;
        Costs at_entry, excluded_at_entry;
    };

    void instruction(uint32_t pc, const arm7tdmi::Insn &insn, bool executed, uint64_t instructions, uint64_t cycles,
                     uint64_t waits) override;
    void exception(arm7tdmi::Exception e, uint32_t at) override;
    Costs now() const;
    Slot &slot(uint32_t pc);
    void settle();  // the cost since the last instruction began, to it
    void jumped(uint32_t pc);  // a call, a return, an exception's entry
    void pop();

    ArmCpu &cpu_;
    const arm7tdmi::Core &core_;
    // The same memory without wait states, only for decoding: nothing reaches its bus.
    std::unique_ptr<arm7tdmi::EmptyBus> no_bus_;
    std::unique_ptr<arm7tdmi::Core> ideal_;

    std::vector<std::unique_ptr<Page>> pages_;  // by address >> kPageBits, made when first run

    uint32_t last_pc_ = 0;
    uint32_t last_size_ = 4;
    Slot spare_;  // what comes before the first instruction
    Slot *last_ = &spare_;
    Costs last_costs_{};
    uint64_t fetch_waits_ = 0;   // of predecoded entries, so far
    Costs excluded_{};           // of exception handlers, so far
    bool entering_ = false;      // an exception is being entered
    uint32_t entering_ret_ = 0;
    Costs entering_costs_{};
    std::vector<Frame> stack_;

    std::map<uint32_t, Costs> by_address_;
    std::map<std::pair<uint32_t, uint32_t>, Call> calls_;
};

}  // namespace vboard
