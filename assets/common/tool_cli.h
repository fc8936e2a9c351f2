// The command line of every asset tool, parsed by CLI11 as the board's front
// ends are, with one set of exit statuses:
//   0  done, or --help (printed to `out`)
//   1  the output could not be written (it is then left as it was)
//   2  a bad command line, or an input file that cannot be used (InputError)
// Messages go to `err`, prefixed with the tool's name.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <ostream>
#include <span>
#include <string_view>

namespace assets {

// Parses `args` (without the program's name) into `app`'s options, then runs
// `work`; returns the exit status.
int run_tool(CLI::App &app, std::span<const std::string_view> args, std::ostream &out, std::ostream &err,
             const std::function<void()> &work);

// The same for main(): the process's arguments, std::cout and std::cerr.
int run_tool(CLI::App &app, int argc, char **argv, const std::function<void()> &work);

}  // namespace assets
