/*
 * Runs the kit command line in two stages with separate exit statuses. The arguments are first
 * parsed into an output path and a map from track to audio file; a mistake there is thrown as
 * UsageError and ends in status 2 with the usage line. Then the given files are imported and
 * fitted to their tracks' lengths, the other tracks are synthesised, and everything is placed in
 * one image. Saving comes last, so a failure before it, reported as status 1, has not touched the
 * output.
 */
#include "kit_build_cli.h"

#include "kit_fit.h"
#include "kit_image.h"
#include "kit_import.h"
#include "kit_layout.h"
#include "kit_synth.h"

#include <charconv>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kit {

namespace {

constexpr std::string_view kUsage = "usage: kit_build --out FILE [--track N=AUDIOFILE]...";

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Options {
    std::filesystem::path out;
    std::map<unsigned, std::filesystem::path> files;  // by track
};

std::string quoted(std::string_view s) { return "'" + std::string(s) + "'"; }

std::string sound_tracks() {
    std::string list;
    for (const Sound &s : kSounds) {
        list += (list.empty() ? "" : " ") + std::to_string(s.track);
    }
    return list;
}

// "N=FILE" of --track.
void add_track(Options &options, std::string_view value) {
    // Splits at the first '=', so the file name may hold more of them: "4=a=b.wav" gives "4" and
    // "a=b.wav".
    const size_t eq = value.find('=');
    if (eq == std::string_view::npos) {
        throw UsageError("--track " + quoted(value) + ": expected N=AUDIOFILE, '=' is missing");
    }
    const std::string_view number = value.substr(0, eq);
    const std::string_view file = value.substr(eq + 1);
    unsigned track = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), track);
    // from_chars stops without an error at the first character that is no digit, so the end
    // pointer is compared too: "4x" yields 4 but is refused.
    if (number.empty() || ec != std::errc() || end != number.data() + number.size() || track > 15) {
        throw UsageError("--track " + quoted(value) + ": bad track number " + quoted(number) + " (tracks are 0..15)");
    }
    // Because of this check kit_build can dereference find_sound for every key of the map.
    if (find_sound(track) == nullptr) {
        throw UsageError("--track " + quoted(value) + ": track " + std::to_string(track) +
                         " is recorded at run time and has no sound in the kit (sound tracks: " + sound_tracks() + ")");
    }
    if (file.empty()) {
        throw UsageError("--track " + quoted(value) + ": no file name after '='");
    }
    // emplace leaves an existing entry alone and reports false, which is how a repeated track is
    // noticed.
    if (!options.files.emplace(track, std::filesystem::path(file)).second) {
        throw UsageError("--track " + quoted(value) + ": track " + std::to_string(track) + " is given twice");
    }
}

Options parse(std::span<const std::string_view> args) {
    Options options;
    bool have_out = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // Advances the loop's own index, so the loop next steps past the value. The value is taken
        // as it stands, even when it looks like an option.
        const auto value = [&]() {
            if (i + 1 >= args.size()) {
                throw UsageError(std::string(arg) + " needs a value");
            }
            return args[++i];
        };
        if (arg == "--out") {
            options.out = value();
            // An empty value counts as no --out at all. When the option is repeated, the last one
            // decides.
            have_out = !options.out.empty();
        } else if (arg == "--track") {
            add_track(options, value());
        } else {
            throw UsageError("unknown option " + quoted(arg));
        }
    }
    if (!have_out) {
        throw UsageError("missing --out FILE");
    }
    return options;
}

}  // namespace

int kit_build(std::span<const std::string_view> args, std::ostream &err) {
    Options options;
    try {
        options = parse(args);
    } catch (const UsageError &e) {
        err << "kit_build: " << e.what() << "\n" << kUsage << "\n";
        return 2;
    }
    try {
        // The user's files first, so that a bad one is reported before any work.
        std::map<unsigned, std::vector<int16_t>> given;
        for (const auto &[track, file] : options.files) {
            const Sound &sound = *find_sound(track);
            try {
                given.emplace(track, fit_sound(import_sound(file, sound.frames), sound.frames));
            } catch (const std::runtime_error &e) {
                // The inner messages don't know the track, so it is put in front here before the
                // outer handler prints them.
                throw std::runtime_error("track " + std::to_string(track) + ": " + e.what());
            }
        }
        KitImage image;
        for (const Sound &sound : kSounds) {
            const auto own = given.find(sound.track);
            image.place(sound, own != given.end() ? own->second : synthesise(sound));
        }
        image.save(options.out);
    } catch (const std::runtime_error &e) {
        err << "kit_build: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

}  // namespace kit
