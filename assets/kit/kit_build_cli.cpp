/*
 * Collects the options into two maps keyed by track, then builds a plan in layers: the --track
 * files first, then the drumkit's instruments on the tracks still free. The option callbacks only
 * check and record text. Audio and drumkit files are dealt with in the action handed to run_tool,
 * where the drumkit has to be read before the --map names can be looked up in it. The plan's table
 * is printed before the image is built and saved.
 */
#include "kit_build_cli.h"

#include "drumkit.h"
#include "drumkit_map.h"
#include "input_error.h"
#include "kit_assemble.h"
#include "kit_import.h"
#include "kit_layout.h"
#include "output_name.h"
#include "tool_cli.h"

#include <charconv>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace kit {

namespace {

std::string in_quotes(std::string_view s) { return "'" + std::string(s) + "'"; }

// Built from kSounds so that the help and the error messages follow the table: "0 1 2 4 5 6 8 9 10
// 12 13 14 15".
std::string sound_tracks() {
    std::string list;
    for (const Sound &s : kSounds) list += (list.empty() ? "" : " ") + std::to_string(s.track);
    return list;
}

// "N=VALUE" of --track and --map: the track (one with a sound) and the value.
std::pair<unsigned, std::string> track_and_value(const std::string &option, const std::string &arg, const char *what) {
    // Splits at the first '=', so the value may hold more of them: "5=a=b.wav" is track 5 with the
    // file "a=b.wav".
    const size_t eq = arg.find('=');
    const std::string at = option + " " + in_quotes(arg) + ": ";
    if (eq == std::string::npos) throw CLI::ValidationError(at + "expected N=" + what + ", '=' is missing");
    const std::string_view number = std::string_view(arg).substr(0, eq);
    unsigned track = 0;
    // from_chars takes no sign or leading space and stops at the first character that is not a
    // digit. "-1" therefore fails through ec, and "4x" through end falling short of the '='.
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), track);
    if (number.empty() || ec != std::errc() || end != number.data() + number.size() || track > 15) {
        throw CLI::ValidationError(at + "bad track number " + in_quotes(number) + " (tracks are 0..15)");
    }
    // Being within 0..15 is not enough: 3, 7 and 11 get this far but have no entry in kSounds.
    if (find_sound(track) == nullptr) {
        throw CLI::ValidationError(at + "track " + std::to_string(track) +
                                   " is recorded at run time and has no sound in the kit (sound tracks: " + sound_tracks() + ")");
    }
    if (eq + 1 == arg.size()) throw CLI::ValidationError(at + "nothing after '='");
    return {track, arg.substr(eq + 1)};
}

// Adds "N=VALUE" to `into`, once per track.
void add_pair(std::map<unsigned, std::string> &into, const std::string &option, const std::string &arg, const char *what) {
    auto [track, value] = track_and_value(option, arg, what);
    // emplace leaves an existing entry alone and returns false. The key is the parsed number, so
    // "4=a" and "04=b" count as the same track.
    if (!into.emplace(track, std::move(value)).second) {
        throw CLI::ValidationError(option + " " + in_quotes(arg) + ": track " + std::to_string(track) + " is given twice");
    }
}

}  // namespace

int kit_build(std::span<const std::string_view> args, std::ostream &out, std::ostream &err) {
    CLI::App app{"Builds the sound kit image (sounds.bin, SDRAM from 0x0c400000) from a drumkit folder and audio files; "
                 "the sounds not given come from the default kit.",
                 "kit_build"};
    std::filesystem::path output, drumkit;
    // Kept apart, so a track may appear once in each; the --track file then wins.
    std::map<unsigned, std::string> tracks, maps;
    app.add_option("--out", output, "kit image to write")->required()->type_name("FILE")->check(assets::output_name());
    app.add_option("--drumkit", drumkit,
                   "drumkit: a folder with a drumkit.xml (Hydrogen's format) or audio files named after their sounds, or a "
                   "Hydrogen .h2drumkit archive; its instruments go on the tracks their names say, each with its loudest "
                   "layer at the level the kit mixes it")
        ->type_name("FOLDER|FILE.h2drumkit");
    app.add_option_function<std::vector<std::string>>(
           "--map", [&](const std::vector<std::string> &v) { for (const auto &a : v) add_pair(maps, "--map", a, "INSTRUMENT"); },
           "N=INSTRUMENT: the drumkit's instrument of that name (any case) on track N, whatever the names say; "
           "N=default keeps the default sound there")
        ->type_name("N=INSTRUMENT")
        ->needs("--drumkit");
    app.add_option_function<std::vector<std::string>>(
           "--track", [&](const std::vector<std::string> &v) { for (const auto &a : v) add_pair(tracks, "--track", a, "AUDIOFILE"); },
           "N=AUDIOFILE: track N's sound from a WAV, FLAC, AIFF or OGG file (over the drumkit's)")
        ->type_name("N=AUDIOFILE");
    app.footer("Sound tracks: " + sound_tracks() + " (3, 7 and 11 are recorded on the board). Every sound is mixed to "
               "mono and resampled to the kit's " + std::to_string(kFrameRate) + " frames/s by " + kResamplerName + ".");

    return assets::run_tool(app, args, out, err, [&] {
        KitPlan plan;
        // Tracks the drumkit must leave alone: those with a --track file and those mapped to
        // "default".
        std::set<unsigned> busy;
        for (const auto &[track, file] : tracks) {
            plan[track] = {file, "track " + std::to_string(track), file, 1, nullptr, "", {}};
            busy.insert(track);
        }
        if (!drumkit.empty()) {
            const Drumkit kit = read_drumkit(drumkit);
            std::map<unsigned, size_t> given;
            for (const auto &[track, name] : maps) {
                if (name == "default") {
                    // No plan entry is made here; the track is only closed to the drumkit. A
                    // --track file for it, planned above, stays. The word is tested before the
                    // lookup, so an instrument called "default" cannot be picked with --map.
                    busy.insert(track);
                    continue;
                }
                // Looked up even when the track is already busy, so a misspelt instrument name is
                // an error although a --track file would override it.
                const auto index = find_instrument(kit, name);
                if (!index) {
                    throw assets::InputError("--map " + std::to_string(track) + "=" + name + ": " + kit.source +
                                             " has no instrument of that name (it has " + kit.instrument_names() + ")");
                }
                if (!busy.contains(track)) given.emplace(track, *index);
            }
            plan.merge(plan_drumkit(kit, given, busy));
        }
        for (const std::string &line : plan_table(plan)) out << line << "\n";
        // Notes go to `err`, leaving `out` with the table alone. Saving comes last, so an
        // exception while planning or building leaves the output file untouched.
        build_kit(plan, [&](const std::string &note) { err << "kit_build: " << note << "\n"; }).save(output);
    });
}

}  // namespace kit
