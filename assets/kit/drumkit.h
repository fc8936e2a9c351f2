// Drum kits as the pattern drum machines keep them: a folder with a
// drumkit.xml (the Hydrogen format) that names each instrument and the audio
// files of its velocity layers, or a folder of audio files named after their
// sounds (kick.wav, snare.flac, ...).
//
// drumkit.xml comes in three generations, all read: layers inside
// <instrumentComponent> (Hydrogen 0.9.7 on), <layer> directly in the
// <instrument>, and one <filename> in the <instrument> (the oldest kits).
// The XML is read without a DTD: no entity but the predefined and numeric
// ones is expanded, nothing outside the file is fetched.
#pragma once

#include "drumkit_archive.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kit {

struct DrumkitLayer {
    std::filesystem::path file;  // relative to the kit's folder, inside it
    double min_velocity = 0, max_velocity = 1;
    // The level the drum machine plays the layer at: its own gain times its
    // component's gain and volume and the instrument's gain and volume.
    double gain = 1;
    int line = 0;                // in drumkit.xml (0 for a folder of files)
};

struct DrumkitInstrument {
    std::string name;
    std::vector<DrumkitLayer> layers;  // at least one
    int line = 0;
};

struct Drumkit {
    std::filesystem::path folder;  // for a kit in an archive, the folder inside it
    std::shared_ptr<const ArchiveFiles> archive;  // the files of an .h2drumkit, null for a folder
    std::filesystem::path archive_file;           // the .h2drumkit, for messages
    std::string source;  // what the instruments come from: "FOLDER/drumkit.xml" or FOLDER, for messages
    std::string name;
    std::vector<DrumkitInstrument> instruments;  // in the kit's order; those without a layer are left out

    // `file` of a layer as a path to open (in the archive, for a kit in one).
    std::filesystem::path path_of(const DrumkitLayer &layer) const { return folder / layer.file; }
    // The same for messages: "kit.h2drumkit:Kit/kick.wav" for a kit in an archive.
    std::string name_of(const DrumkitLayer &layer) const {
        return archive ? archive_file.string() + ":" + path_of(layer).string() : path_of(layer).string();
    }
    // 'Kick', 'Snare', ... for messages.
    std::string instrument_names() const;
};

// The largest gain or volume a drumkit may give (Hydrogen's knobs reach 5).
constexpr double kMaxLevel = 16;

// The largest drumkit.xml read (the ones shipped with Hydrogen are under 64 KiB).
constexpr size_t kMaxDrumkitXmlBytes = 4u << 20;

// Parses the text of a drumkit.xml. `source` names it in messages
// ("SOURCE:LINE: what is wrong"). Throws assets::InputError for text that is
// not well-formed XML, not a drumkit, a layer without a file or with a file
// outside the kit's folder (absolute, or up through ".."), a velocity that is
// not a number, a gain or volume that is not a number from 0 to kMaxLevel.
Drumkit parse_drumkit_xml(std::string_view xml, const std::string &source);

// The kit in `folder`: its drumkit.xml, or else the audio files in it
// (WAV, FLAC, AIFF, OGG; each an instrument named after its file's stem, in
// name order); or the kit an .h2drumkit archive holds (its drumkit.xml at the
// top or in one folder). Throws assets::InputError naming the folder or the
// file when it cannot be read or holds no instrument.
Drumkit read_drumkit(const std::filesystem::path &folder);

// Throws assets::InputError unless `file` is a regular file that lies in
// `folder` by where it leads: a link to a file outside the kit's folder is
// refused, whatever its name says.
void check_kit_file(const std::filesystem::path &folder, const std::filesystem::path &file);

// True for what read_drumkit reads: a folder or an .h2drumkit archive.
bool is_drumkit(const std::filesystem::path &path);

// The layer a full-velocity hit plays: the one whose range reaches highest
// (of equal ones, the one starting highest; then the first).
const DrumkitLayer &loudest_layer(const DrumkitInstrument &instrument);

}  // namespace kit
