/*
 * Runs a tool's command line and then its work, and turns the way they end into an exit status.
 * CLI11 reports --help and --version by throwing CLI::Success, so these end before the work
 * starts. The order of the catch clauses counts: Success is a ParseError and InputError a
 * std::exception, so the narrower type must stand first to get its own status.
 */
#include "tool_cli.h"

#include "input_error.h"
#include "version.h"

#include <exception>
#include <iostream>
#include <string>
#include <vector>

namespace assets {

int run_tool(CLI::App &app, std::span<const std::string_view> args, std::ostream &out, std::ostream &err,
             const std::function<void()> &work) {
    const std::string name = app.get_name();
    kuvo::add_version_flag(app);
    try {
        std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes them last first
        app.parse(reversed);
    } catch (const CLI::Success &e) {
        return app.exit(e, out, err);
    } catch (const CLI::ParseError &e) {
        err << name << ": " << e.what() << "\nRun with --help for more information.\n";
        return 2;
    }
    try {
        work();
    } catch (const InputError &e) {
        err << name << ": " << e.what() << "\n";
        return 2;
    } catch (const std::exception &e) {
        err << name << ": " << e.what() << "\n";
        return 1;
    }
    return 0;
}

int run_tool(CLI::App &app, int argc, char **argv, const std::function<void()> &work) {
    // Leaves out argv[0], the program's name; argc must be at least 1, or the range would run
    // backwards.
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    return run_tool(app, args, std::cout, std::cerr, work);
}

}  // namespace assets
