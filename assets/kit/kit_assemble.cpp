/*
 * Turns a drumkit into a finished kit image in two stages. plan_drumkit decides which file, level
 * and message text belong to each track without opening any audio; build_kit then imports, scales
 * and fits those sounds and fills the remaining tracks with synthesised ones. plan_table prints
 * the plan between the two, and drumkit_image runs the whole chain for a kit without choices.
 * Failures surface as assets::InputError, while things that merely deserve a mention go to `note`.
 */
#include "kit_assemble.h"

#include "drumkit_map.h"
#include "input_error.h"
#include "kit_fit.h"
#include "kit_import.h"
#include "kit_layout.h"
#include "kit_synth.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <span>
#include <system_error>

namespace kit {

namespace {

std::string seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", s);
    return text;
}

// "x0.77 (-2.3 dB)": a drumkit's level for a layer.
std::string level(double gain) {
    // Zero gain has its own text because its logarithm is minus infinity.
    char text[48];
    if (gain > 0) {
        std::snprintf(text, sizeof text, "x%.3g (%+.1f dB)", gain, 20 * std::log10(gain));
    } else {
        std::snprintf(text, sizeof text, "x0 (silent)");
    }
    return text;
}

// Samples are widened to int before abs, since 32768, the magnitude of the lowest sample, does not
// fit in int16_t.
int peak_of(std::span<const int16_t> sound) {
    int peak = 0;
    for (const int16_t s : sound) peak = std::max(peak, std::abs(static_cast<int>(s)));
    return peak;
}

// Silence gives minus infinity, which compares below any threshold, so build_kit notes a silent
// sound as faint too.
double dbfs(int peak) { return peak > 0 ? 20 * std::log10(peak / 32767.0) : -std::numeric_limits<double>::infinity(); }

// The sound of `source`, from its file or its archive.
ImportedSound import(const SoundSource &source, uint32_t frames) {
    // For an archived sound, `file` is a key in the map and not a path on disk, so this branch
    // must come before the file system is asked.
    if (source.archive) {
        const auto found = source.archive->find(source.file);
        if (found == source.archive->end()) throw assets::InputError(source.shown() + ": no such file in the archive");
        return import_sound(found->second, source.shown(), frames);
    }
    // With the error code, a failed lookup counts as a missing file and ends in an InputError
    // rather than a filesystem_error.
    std::error_code ec;
    if (!std::filesystem::exists(source.file, ec)) throw assets::InputError(source.file.string() + ": no such file");
    if (!source.kit_folder.empty()) check_kit_file(source.kit_folder, source.file);
    return import_sound(source.file, frames);
}

}  // namespace

KitPlan plan_drumkit(const Drumkit &kit, const std::map<unsigned, size_t> &given, const std::set<unsigned> &busy) {
    KitPlan plan;
    for (const auto &[track, index] : map_by_name(kit, given, busy)) {
        const DrumkitInstrument &in = kit.instruments.at(index);
        const DrumkitLayer &layer = loudest_layer(in);
        const std::string at = layer.line > 0 ? kit.source + ":" + std::to_string(layer.line) : kit.source;
        std::string label = in.name + ": " + layer.file.string();
        // Levels that would round to 0.0 dB are left out: a gain of 1.005 is about 0.04 dB and
        // stays unmentioned, 1.01 is about 0.09 dB and is shown. Gain 0 gives infinity here and so
        // is labelled silent.
        if (std::abs(20 * std::log10(layer.gain)) >= 0.05) label += " at " + level(layer.gain);
        // The values are positional and must follow the order of SoundSource's fields.
        plan[track] = {kit.path_of(layer), at + ": instrument '" + in.name + "'", label, layer.gain, kit.archive,
                       kit.name_of(layer),  kit.archive ? std::filesystem::path() : kit.folder};
    }
    // An empty plan is accepted when `busy` has tracks, because those get their sounds another
    // way.
    if (plan.empty() && busy.empty()) {
        throw assets::InputError(kit.source + ": no instrument's name says which track it is for (" + kit.instrument_names() +
                                 "); name them with kit_build's --map");
    }
    return plan;
}

KitImage build_kit(const KitPlan &plan, const std::function<void(const std::string &)> &note) {
    std::map<unsigned, std::vector<int16_t>> sounds;
    for (const auto &[track, source] : plan) {
        // The plan may hold only tracks find_sound knows, as the result is dereferenced at once.
        const Sound &sound = *find_sound(track);
        ImportedSound in;
        try {
            in = import(source, sound.frames);
        } catch (const assets::InputError &e) {
            // Puts what chose the file in front, as in "kit/drumkit.xml:40: instrument 'Kick':
            // kit/kick.wav: no such file".
            throw assets::InputError(source.origin + ": " + e.what());
        }
        const double room = static_cast<double>(sound.frames) / kFrameRate;
        if (in.seconds > room) {
            note("track " + std::to_string(track) + " (" + std::string(sound.name) + "): " + source.shown() + " lasts " +
                 seconds(in.seconds) + ", " + seconds(in.seconds - room) + " longer than the track's " + seconds(room) +
                 ": cut to fit");
        }
        // The gain is applied while the signal is still double and before fitting, so the peak
        // measured below includes the drumkit's level.
        for (double &v : in.signal) v *= source.gain;
        std::vector<int16_t> fitted = fit_sound(in.signal, sound.frames);
        const int peak = peak_of(fitted);
        // At -30 dBFS the border lies near 1036.2 of 32767: a peak of 1036 is noted, 1037 is not.
        if (dbfs(peak) < kFaintDbfs) {
            char text[64];
            std::snprintf(text, sizeof text, " peaks at %d of 32767 (%.1f dBFS), below %.0f dBFS", peak, dbfs(peak), kFaintDbfs);
            note("track " + std::to_string(track) + " (" + std::string(sound.name) + "): " + source.shown() + text +
                 ": it sounds faint beside the other tracks");
        }
        sounds.emplace(track, std::move(fitted));
    }
    KitImage image;
    // Runs over the layout's sounds and not the plan, so every one is placed whether or not the
    // plan names it.
    for (const Sound &sound : kSounds) {
        const auto own = sounds.find(sound.track);
        image.place(sound, own != sounds.end() ? own->second : synthesise(sound));
    }
    return image;
}

std::vector<std::string> plan_table(const KitPlan &plan) {
    std::vector<std::string> lines;
    for (const Sound &sound : kSounds) {
        const auto source = plan.find(sound.track);
        char head[32];
        // The columns line up for names of up to 8 characters.
        std::snprintf(head, sizeof head, "track %2u %-8s ", sound.track, std::string(sound.name).c_str());
        lines.push_back(head + (source != plan.end() ? source->second.label : "(default)"));
    }
    return lines;
}

KitImage drumkit_image(const std::filesystem::path &folder, const std::function<void(const std::string &)> &note) {
    const KitPlan plan = plan_drumkit(read_drumkit(folder), {}, {});
    // The table is noted before building, so it is already out if a file then fails to load.
    for (const std::string &line : plan_table(plan)) note(line);
    return build_kit(plan, note);
}

}  // namespace kit
