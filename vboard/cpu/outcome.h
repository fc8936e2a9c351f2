// How a run of either CPU ended.
#pragma once

#include <string>

namespace vboard {

enum class Stop {
    Returned,   // the code run returned to its caller
    Deadline,   // virtual time reached the deadline
    Requested,  // request_stop()
    Reset,      // a board reset was asked for (the watchdog)
    Hang,       // the firmware waits for something that cannot happen
};

struct Outcome {
    Stop stop;
    std::string detail;
};

}  // namespace vboard
