// The debugger's `monitor` commands on the virtual board. Besides `help`,
// `reset halt` and `time`, they are the scenario language's actions that take
// no time, read by its parser and done at once at the halted instant:
// `press 5+9 [for] 2.5s`, `touch 280 150 [for] 100ms` (the keys and the pen
// let go by themselves once the board has run that long), `type "text"`,
// `input tone 440`, `screenshot file.png` (into the run's out folder) and
// `expect <condition>`, which says whether it holds and what is seen.
// `wait` and `calibrate` need the board to run, and are refused.
#pragma once

#include "board/board.h"
#include "scenario/scenario.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace vboard::gdb {

// "virtual time 1.500000000 s (mclk 64 MHz)", as `time` says it.
std::string time_text(const Clock &clock);

class BoardMonitor {
public:
    // Screenshots go into `out_dir`; `ends_up` is the folder that becomes once
    // the run is over (a runner's run folder takes the out folder's place),
    // empty when it stays where it is.
    BoardMonitor(Board &board, scenario::Target &target, scenario::Font font, std::filesystem::path out_dir,
                 std::function<void()> reset_halt, std::filesystem::path ends_up = {});

    // Does one command line; returns what it prints. Throws
    // std::invalid_argument with a message for a command it cannot do.
    std::string operator()(std::string_view line);

private:
    std::string action(std::string_view line);

    Board &board_;
    scenario::Target &target_;
    scenario::Font font_;
    std::filesystem::path out_dir_;
    std::function<void()> reset_halt_;
    std::filesystem::path ends_up_;
};

}  // namespace vboard::gdb
