/*
 * Registers the two output options, refuses them when the run is not on the ARM core, and holds
 * the recording from construction until finish() turns it into files. The profile object exists
 * only if an option was given, and finish() takes that pointer as the sign that there is something
 * to write.
 */
#include "profile_option.h"

#include "board/board.h"
#include "cpu/arm_cpu.h"
#include "output_file.h"
#include "output_name.h"

#include <span>

namespace vboard::apps {

void add_profile_options(CLI::App &app, ProfileOption &option) {
    app.add_option("--profile", option.profile,
                   "write where the board image's cycles went as a callgrind profile (kcachegrind opens it) and print the "
                   "ten functions that cost most")
        ->check(assets::output_name());
    app.add_option("--coverage", option.coverage,
                   "write the board image's source lines and functions the run executed as an lcov tracefile (genhtml "
                   "renders it)")
        ->check(assets::output_name());
}

void check_profile_options(const ProfileOption &option, bool arm) {
    if (arm) return;
    if (!option.profile.empty()) throw CLI::ValidationError("--profile", "profiles the board image: it needs --cpu arm");
    if (!option.coverage.empty()) throw CLI::ValidationError("--coverage", "covers the board image: it needs --cpu arm");
}

Profiling::Profiling(const ProfileOption &option, Cpu &cpu, Board &board, const std::filesystem::path &elf) {
    if (!option.wanted()) return;
    // The recorder attaches to ArmCpu itself, so a caller that did not go through
    // check_profile_options() with another core is stopped here.
    auto *arm = dynamic_cast<ArmCpu *>(&cpu);
    if (arm == nullptr) throw std::logic_error("profiling needs the ARM core");
    symbols_ = Symbols::read(elf);
    profile_ = std::make_unique<Profile>(*arm, board.bus);
}

Profiling::~Profiling() = default;

std::string Profiling::finish(const std::filesystem::path &profile, const std::filesystem::path &coverage,
                              const std::string &command) {
    if (!profile_) return {};
    // Closes the recording once, before the reports are made, so that they describe the same run.
    profile_->finish();
    const auto write = [](const std::filesystem::path &path, const std::string &text) {
        assets::write_file_atomically(path, std::as_bytes(std::span(text.data(), text.size())));
    };
    if (!profile.empty()) write(profile, profile_->callgrind(*symbols_, command));
    if (!coverage.empty()) write(coverage, profile_->lcov(*symbols_));
    // The table goes with --profile: with --coverage alone the tracefile is written and the result
    // is empty.
    return profile.empty() ? std::string{} : profile_->top10(*symbols_);
}

}  // namespace vboard::apps
