// A run's checks as a JUnit XML report, which CI servers read: one test case
// for each `expect` and `wait until` of the script, named "FILE:LINE: <check>",
// failed with the message the runner prints, skipped when the run ended
// before it; an action that failed otherwise (a calibration that timed out)
// and the board's own failures (a fatal error, a hang) are test cases too.
#pragma once

#include "scenario/scenario.h"

#include <string>
#include <string_view>
#include <vector>

namespace vboard {

struct JunitRun {
    const scenario::Script &script;
    const scenario::Result &result;
    std::string_view cpu;                    // "native" or "arm", a property of the suite
    Picos virtual_time = 0;                  // of the whole run
    std::vector<std::string> board_failures;  // as printed, e.g. "fatal error on the board: ..."
};

std::string junit_report(const JunitRun &run);

}  // namespace vboard
