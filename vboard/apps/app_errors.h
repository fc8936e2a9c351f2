// How a front end ends on an error: one message on stderr and an exit status.
#pragma once

#include "machine/snapshot.h"

#include <CLI/CLI.hpp>

#include <exception>
#include <iostream>
#include <string_view>

namespace vboard::apps {

// Runs a front end's `body` (its command line parsed in it) and returns its
// exit status, or what ends it early:
// - a command line refused: CLI's message, 2 (--help and --version: 0);
// - an error of one of the types `Said`, whose message says which file and
//   what is wrong there: that message, 2;
// - a snapshot that cannot be written or resumed: "PROGRAM: message", 1;
// - any other: "PROGRAM: message", 2.
template <class... Said, class Body>
int run_app(CLI::App &app, std::string_view program, Body &&body) {
    try {
        return body();
    } catch (const CLI::ParseError &e) {
        return app.exit(e) == 0 ? 0 : 2;
    } catch (const std::exception &e) {
        if ((... || (dynamic_cast<const Said *>(&e) != nullptr))) {
            std::cerr << e.what() << "\n";
            return 2;
        }
        std::cerr << program << ": " << e.what() << "\n";
        return dynamic_cast<const SnapshotError *>(&e) != nullptr ? 1 : 2;
    }
}

}  // namespace vboard::apps
