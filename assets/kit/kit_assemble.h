// Building a kit image from where each track's sound comes from: an audio
// file of the user's, an instrument of a drumkit, or the default kit.
#pragma once

#include "drumkit.h"
#include "kit_image.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace kit {

// A sound that peaks below this stays audible but faint beside the default ones.
constexpr double kFaintDbfs = -30;

struct SoundSource {
    std::filesystem::path file;
    std::string origin;  // what chose the file, for messages: "track 5", "kit/drumkit.xml:40: instrument 'Kick'"
    std::string label;   // what it is, for the table kit_build prints: "Kick Long: 808_Kick_Long.flac"
    double gain = 1;     // the level the sound is played at (a drumkit's mix), 1 for a file as it is
    std::shared_ptr<const ArchiveFiles> archive;  // holds `file` when the sound is in a drumkit archive
    std::string name;    // `file` for messages, "" when it is `file` as it is
    std::filesystem::path kit_folder;  // a drumkit folder's sound must lie in it; empty for a file as it is

    std::string shown() const { return name.empty() ? file.string() : name; }
};

using KitPlan = std::map<unsigned, SoundSource>;  // by track; the tracks not in it keep the default sound

// The drumkit's instruments on the tracks their names say (map_by_name),
// `given` (track -> instrument) kept, `busy` tracks left out; each plays its
// loudest layer. Throws assets::InputError naming the kit when no instrument
// lands on a track.
KitPlan plan_drumkit(const Drumkit &kit, const std::map<unsigned, size_t> &given, const std::set<unsigned> &busy);

// Every file of the plan read (all of them before any sound is made, so that a
// missing or bad one is reported first), resampled, fitted to its track and
// placed; the default sounds elsewhere. A sound longer than its track is cut
// to fit, and `note` is told so and by how much; a sound that peaks below
// kFaintDbfs is kept, and `note` says how faint it is. Throws assets::InputError
// naming the file and what chose it.
KitImage build_kit(const KitPlan &plan, const std::function<void(const std::string &)> &note);

// The table of where each sound comes from, one line a sound track:
// "track  0 KICK     Kick Long: 808_Kick_Long.flac", "(default)" for the
// tracks the plan leaves alone.
std::vector<std::string> plan_table(const KitPlan &plan);

// The kit a drumkit folder gives as it stands (read_drumkit, plan_drumkit
// without choices, build_kit); `note` is told the plan's table and build_kit's notes.
KitImage drumkit_image(const std::filesystem::path &folder, const std::function<void(const std::string &)> &note);

}  // namespace kit
