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

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kit {

struct DrumkitLayer {
    std::filesystem::path file;  // relative to the kit's folder, inside it
    double min_velocity = 0, max_velocity = 1;
    int line = 0;                // in drumkit.xml (0 for a folder of files)
};

struct DrumkitInstrument {
    std::string name;
    std::vector<DrumkitLayer> layers;  // at least one
    int line = 0;
};

struct Drumkit {
    std::filesystem::path folder;
    std::string source;  // what the instruments come from: "FOLDER/drumkit.xml" or FOLDER, for messages
    std::string name;
    std::vector<DrumkitInstrument> instruments;  // in the kit's order; those without a layer are left out

    // `file` of a layer as a path to open.
    std::filesystem::path path_of(const DrumkitLayer &layer) const { return folder / layer.file; }
    // 'Kick', 'Snare', ... for messages.
    std::string instrument_names() const;
};

// The largest drumkit.xml read (the ones shipped with Hydrogen are under 64 KiB).
constexpr size_t kMaxDrumkitXmlBytes = 4u << 20;

// Parses the text of a drumkit.xml. `source` names it in messages
// ("SOURCE:LINE: what is wrong"). Throws assets::InputError for text that is
// not well-formed XML, not a drumkit, a layer without a file or with a file
// outside the kit's folder (absolute, or up through ".."), a velocity that is
// not a number.
Drumkit parse_drumkit_xml(std::string_view xml, const std::string &source);

// The kit in `folder`: its drumkit.xml, or else the audio files in it
// (WAV, FLAC, AIFF, OGG; each an instrument named after its file's stem, in
// name order). Throws assets::InputError naming the folder or the file when
// it cannot be read or holds no instrument.
Drumkit read_drumkit(const std::filesystem::path &folder);

// The layer a full-velocity hit plays: the one whose range reaches highest
// (of equal ones, the one starting highest; then the first).
const DrumkitLayer &loudest_layer(const DrumkitInstrument &instrument);

}  // namespace kit
