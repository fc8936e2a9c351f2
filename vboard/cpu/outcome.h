// How a run of either CPU ended.
#pragma once

#include <cstdint>
#include <string>

namespace vboard {

enum class Stop {
    Returned,    // the code run returned to its caller
    Deadline,    // virtual time reached the deadline
    Requested,   // request_stop()
    Reset,       // a board reset was asked for (the watchdog)
    Hang,        // the firmware waits for something that cannot happen
    // Debugging (the ARM core only):
    Halted,      // halt(), at an instruction boundary
    Stepped,     // step() ran one instruction or entered an exception
    Breakpoint,  // the next instruction is at a breakpoint: `address`
    Watchpoint,  // the instruction at `pc` read or wrote (`write`) `address`
};

struct Outcome {
    Stop stop;
    std::string detail;
    uint32_t address = 0;
    uint32_t pc = 0;
    bool write = false;
};

}  // namespace vboard
