#include "kit_assemble.h"

#include "drumkit_map.h"
#include "input_error.h"
#include "kit_fit.h"
#include "kit_import.h"
#include "kit_layout.h"
#include "kit_synth.h"

#include <cstdio>
#include <system_error>

namespace kit {

namespace {

std::string seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", s);
    return text;
}

}  // namespace

KitPlan plan_drumkit(const Drumkit &kit, const std::map<unsigned, size_t> &given, const std::set<unsigned> &busy) {
    KitPlan plan;
    for (const auto &[track, index] : map_by_name(kit, given, busy)) {
        const DrumkitInstrument &in = kit.instruments.at(index);
        const DrumkitLayer &layer = loudest_layer(in);
        const std::string at = layer.line > 0 ? kit.source + ":" + std::to_string(layer.line) : kit.source;
        plan[track] = {kit.path_of(layer), at + ": instrument '" + in.name + "'", in.name + ": " + layer.file.string()};
    }
    if (plan.empty() && busy.empty()) {
        throw assets::InputError(kit.source + ": no instrument's name says which track it is for (" + kit.instrument_names() +
                                 "); name them with kit_build's --map");
    }
    return plan;
}

KitImage build_kit(const KitPlan &plan, const std::function<void(const std::string &)> &note) {
    std::map<unsigned, std::vector<int16_t>> sounds;
    for (const auto &[track, source] : plan) {
        const Sound &sound = *find_sound(track);
        std::error_code ec;
        if (!std::filesystem::exists(source.file, ec)) {
            throw assets::InputError(source.origin + ": " + source.file.string() + ": no such file");
        }
        ImportedSound in;
        try {
            in = import_sound(source.file, sound.frames);
        } catch (const assets::InputError &e) {
            throw assets::InputError(source.origin + ": " + e.what());
        }
        const double room = static_cast<double>(sound.frames) / kFrameRate;
        if (in.seconds > room) {
            note("track " + std::to_string(track) + " (" + std::string(sound.name) + "): " + source.file.string() + " lasts " +
                 seconds(in.seconds) + ", " + seconds(in.seconds - room) + " longer than the track's " + seconds(room) +
                 ": cut to fit");
        }
        sounds.emplace(track, fit_sound(in.signal, sound.frames));
    }
    KitImage image;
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
        std::snprintf(head, sizeof head, "track %2u %-8s ", sound.track, std::string(sound.name).c_str());
        lines.push_back(head + (source != plan.end() ? source->second.label : "(default)"));
    }
    return lines;
}

KitImage drumkit_image(const std::filesystem::path &folder, const std::function<void(const std::string &)> &note) {
    const KitPlan plan = plan_drumkit(read_drumkit(folder), {}, {});
    for (const std::string &line : plan_table(plan)) note(line);
    return build_kit(plan, note);
}

}  // namespace kit
