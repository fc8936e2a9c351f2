// kuvo-soak: plays a long random scenario (soak_generator.h) on the whole
// board, on either CPU, a few inputs at a time, checking after every input
// what the board shows and plays; stops at the first violation, a fatal
// error or a hang. Prints the inputs played and what went wrong, if anything.
// The scenario can be written out (--script) and played again with kuvo-run.
#include "built_board.h"
#include "run/boot.h"
#include "firmware_probe.h"
#include "font8x16.h"
#include "output_name.h"
#include "run/session.h"
#include "soak_generator.h"
#include "version.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

namespace {

// The generator lets sound and silence checks look back no further than the start of a run, so a
// smaller chunk leaves room for fewer of them. With 250 inputs the runs take 100, 100 and 50.
constexpr int kInputsAChunk = 100;  // played by one run of the session

}  // namespace

// Boots one board and feeds it chunk after chunk from one generator, so the board's state and the
// generator's model run on side by side. Returns 0 when nothing went wrong or only help was asked
// for, 1 on a violation, 2 on bad arguments or a script file that cannot be opened.
int main(int argc, char **argv) {
    CLI::App app{"Plays a long random scenario on the virtual board and checks what it shows after every input."};
    kuvo::add_version_flag(app);
    uint64_t inputs = 1000, seed = 1;
    std::string cpu_kind = "native", script_path;
    // Left empty unless given, because their defaults depend on --cpu, which is known only after
    // parsing.
    std::optional<double> after_key, after_touch, stable;
    app.add_option("--inputs", inputs, "inputs to play")->capture_default_str();
    app.add_option("--seed", seed, "seed of the random inputs")->capture_default_str();
    app.add_option("--cpu", cpu_kind, "native or arm")->check(CLI::IsMember({"native", "arm"}))->capture_default_str();
    app.add_option("--script", script_path, "write the scenario played (with its checks) to this file")->check(assets::output_name());
    app.add_option("--after-key", after_key, "ms left after a key is let go (native 300, arm 500)");
    app.add_option("--after-touch", after_touch, "ms left after a touch ends (native 150, arm 300)");
    app.add_option("--stable", stable, "ms the screen must then stay unchanged (native 0: it draws in no time; arm 50)");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        // CLI11 throws for --help too, with exit code 0; its various error codes all become 2,
        // which keeps 1 for violations.
        return app.exit(e) == 0 ? 0 : 2;
    }

    // The board image takes time to act and to draw.
    const bool arm = cpu_kind == "arm";
    // An option given wins over the CPU's default: --cpu arm --after-key 700 makes the pace 700,
    // 300 and 50 ms.
    const soak::Pace pace{after_key.value_or(arm ? 500 : 300), after_touch.value_or(arm ? 300 : 150),
                          stable.value_or(arm ? 50 : 0)};

    std::ofstream script_file;
    if (!script_path.empty()) {
        // Opened before the board boots, so a bad path ends the program before any input is
        // played.
        script_file.open(script_path, std::ios::trunc);
        if (!script_file) {
            std::cerr << "kuvo-soak: cannot write " << script_path << "\n";
            return 2;
        }
    }

    vboard::Board board;
    // The dereference relies on the check on --cpu, which lets only "native" and "arm" through.
    vboard::BootOptions boot = built::boot(*vboard::parse_cpu_kind(cpu_kind));
    const auto cpu = vboard::boot(board, boot);
    vboard::SessionOptions options;
    options.out_dir = std::filesystem::temp_directory_path();
    options.stop_at_first_failure = true;  // what follows a model parted from the board says nothing new
    vboard::Session session(board, *cpu, options);
    const FirmwareProbe probe(board, boot.cpu);
    const vboard::scenario::Font font(::font);

    const auto wall_start = std::chrono::steady_clock::now();
    int chunk = 0;
    // Plays `text` as the scenario's next part; false after a violation.
    auto play = [&](const std::string &text) {
        // The preamble becomes soak-0.kuvo, so the first chunk of inputs is soak-1.kuvo.
        const std::string name = "soak-" + std::to_string(chunk++) + ".kuvo";
        // Written before the run, so the chunk that fails is in the file as well.
        if (script_file) script_file << "# " << name << "\n" << text;
        const auto report = session.run(vboard::scenario::parse_text(text, name), font);
        for (const std::string &f : report.result.failures) std::cout << "violation: " << f << "\n";
        if (report.fatal_error) std::cout << "violation: fatal error on the board: " << *report.fatal_error << "\n";
        if (report.stop == vboard::Stop::Hang) std::cout << "violation: the firmware hangs: " << report.stop_detail << "\n";
        return report.ok();
    };

    // Start-up, then the machine as its track table has it.
    bool ok = play(soak::Generator(seed, {}, pace).preamble());
    // Read only now that the preamble has been played with its waits. The temporary generator
    // could do without a table, since preamble() returns fixed text.
    soak::Table initial;
    for (int i = 0; i < soak::kTracks; ++i) {
        const FirmwareProbe::Track t = probe.track(i);
        // In the order of soak::Track: loop, sound, on, steps. A nonzero saddr counts as having a
        // sound.
        initial[static_cast<size_t>(i)] = {t.loop != 0, t.saddr != 0, t.on != 0, {}};
        for (int s = 0; s < soak::kSteps; ++s) initial[static_cast<size_t>(i)].steps[static_cast<size_t>(s)] = t.slot[static_cast<size_t>(s)] == 1;
    }
    // Seed and table decide which inputs are drawn; the pace changes only the waits and when sound
    // or silence is checked.
    soak::Generator generator(seed, initial, pace);

    uint64_t played = 0;
    // A failed preamble skips the loop, and the report then shows 0 inputs played.
    while (ok && played < inputs) {
        std::string text;
        const uint64_t n = std::min<uint64_t>(kInputsAChunk, inputs - played);
        // Must come before the chunk's first next(): it moves the start of the audio checks to
        // this script, so that none asks about sound from before it.
        generator.new_script();
        // Each call moves the model on at once, so the model is a whole chunk ahead before the
        // board sees any of it.
        for (uint64_t i = 0; i < n; ++i) text += generator.next();
        ok = play(text);
        if (!ok) {
            // `played` does not yet include this chunk: a violation in the third full one prints
            // 201..300.
            std::cout << "the violation comes within inputs " << played + 1 << ".." << played + n
                      << "; the same seed plays the same inputs: --script FILE writes them as a scenario\n";
            break;
        }
        played += n;
    }

    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    // The board's own clock, which includes the firmware's delays that the generator's count of
    // time leaves out.
    const double virtual_s = static_cast<double>(board.clock.now()) / vboard::kPicosPerSecond;
    // Counted as inputs are generated, so after a violation these include the failed chunk while
    // `played` does not.
    const soak::Counts &c = generator.counts();
    std::printf("kuvo-soak --cpu %s --seed %llu: %llu inputs played%s (%llu short presses, %llu long, %llu chords; "
                "%llu touches: %llu off the screen, %llu raw, %llu held past 500 ms; %llu recordings; editor entered "
                "%llu times, left %llu, %llu steps set or cleared; %llu sound and %llu silence checks), %.0f s of "
                "virtual time in %.0f s\n",
                cpu_kind.c_str(), static_cast<unsigned long long>(seed), static_cast<unsigned long long>(played),
                ok ? "" : " before the violation", static_cast<unsigned long long>(c.short_presses),
                static_cast<unsigned long long>(c.long_presses), static_cast<unsigned long long>(c.chords),
                static_cast<unsigned long long>(c.touches), static_cast<unsigned long long>(c.off_screen),
                static_cast<unsigned long long>(c.raw), static_cast<unsigned long long>(c.held_touches),
                static_cast<unsigned long long>(c.recordings), static_cast<unsigned long long>(c.editor_entries),
                static_cast<unsigned long long>(c.editor_exits), static_cast<unsigned long long>(c.edits),
                static_cast<unsigned long long>(c.sound_checks), static_cast<unsigned long long>(c.silence_checks),
                virtual_s, wall);
    std::printf("%s\n", ok ? "no violation" : "VIOLATION");
    return ok ? 0 : 1;
}
