// --profile FILE and --coverage FILE of the front ends: a callgrind profile
// and an lcov tracefile of the board image's run (profile.h), written when
// the run ends, with a table of the functions that cost most.
#pragma once

#include "cpu/cpu.h"
#include "run/profile.h"

#include <CLI/CLI.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace vboard {
class Board;
}

namespace vboard::apps {

struct ProfileOption {
    std::string profile, coverage;
    bool wanted() const { return !profile.empty() || !coverage.empty(); }
};

void add_profile_options(CLI::App &app, ProfileOption &option);

// Refuses the options on the native CPU (its code is the host's, without the
// core's cycles), before the run (CLI::ValidationError).
void check_profile_options(const ProfileOption &option, bool arm);

// While alive, profiles the run on `cpu` when the options ask for it.
class Profiling {
public:
    // The symbols are read at once: a bad image is refused before the run (ElfError).
    Profiling(const ProfileOption &option, Cpu &cpu, Board &board, const std::filesystem::path &elf);
    ~Profiling();
    // Writes the files asked for (`profile` and `coverage` at these paths) and
    // returns the table of the functions that cost most ("" when not profiling).
    std::string finish(const std::filesystem::path &profile, const std::filesystem::path &coverage,
                       const std::string &command);

private:
    std::optional<Symbols> symbols_;
    std::unique_ptr<Profile> profile_;
};

}  // namespace vboard::apps
