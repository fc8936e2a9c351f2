/*
 * Builds a Drumkit from an .h2drumkit archive, from a folder with a drumkit.xml, or from a folder
 * that holds only sound files. read_drumkit() picks the case; the first two meet in
 * parse_drumkit_xml(), where a Reader walks the XML and turns each instrument into layers with all
 * gains multiplied together. The parser knows nothing of where the XML lay, so its callers fill in
 * the folder and the archive. The Reader judges a layer's path by its text alone, while
 * check_kit_file() follows links on the disk. Unusable input ends in an assets::InputError.
 */
#include "drumkit.h"

#include "input_error.h"
#include "input_file.h"

#include <tinyxml2.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <fstream>
#include <map>
#include <system_error>

namespace kit {

namespace {

namespace fs = std::filesystem;
using tinyxml2::XMLElement;

constexpr std::array kAudioExtensions = {".wav", ".flac", ".aif", ".aiff", ".ogg"};

// A null pointer counts as empty text, since GetText() returns null for an element that holds
// none. The casts keep isspace() defined for bytes above 0x7F.
std::string trimmed(const char *text) {
    std::string_view s = text != nullptr ? text : "";
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return std::string(s);
}

std::string lowercase(std::string s) {
    std::ranges::transform(s, s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Puts the commoner parse errors into plain words; any other keeps the name tinyxml2 gives it.
std::string what_went_wrong(const tinyxml2::XMLDocument &doc) {
    if (doc.ErrorID() == tinyxml2::XML_ERROR_EMPTY_DOCUMENT) return "no XML element in it";
    const auto detail = [&]() -> std::string {
        switch (doc.ErrorID()) {
            case tinyxml2::XML_ERROR_MISMATCHED_ELEMENT: return "an element is closed by a tag of another name";
            case tinyxml2::XML_ERROR_PARSING_ELEMENT: return "an element is cut short or malformed";
            case tinyxml2::XML_ERROR_PARSING_ATTRIBUTE: return "a malformed attribute";
            case tinyxml2::XML_ERROR_PARSING_TEXT: return "text outside the elements or malformed";
            case tinyxml2::XML_ELEMENT_DEPTH_EXCEEDED: return "elements nested too deeply";
            default: return doc.ErrorName();
        }
    };
    return "not well-formed XML: " + detail();
}

// Turns XML elements into parts of a kit and reports errors with source and line. It keeps only a
// reference to the source name, which must outlive it. read_components() has to run before
// instrument(), or each component would count with volume 1.
class Reader {
public:
    explicit Reader(const std::string &source) : source_(source) {}

    [[noreturn]] void fail(int line, const std::string &what) const {
        throw assets::InputError(source_ + ":" + std::to_string(line) + ": " + what);
    }

    // The text of `parent`'s child `name`, trimmed; "" when there is none.
    static std::string text(const XMLElement &parent, const char *name) {
        const XMLElement *e = parent.FirstChildElement(name);
        return e != nullptr ? trimmed(e->GetText()) : std::string();
    }

    // The number in `parent`'s child `name`, `otherwise` when there is none.
    double number(const XMLElement &parent, const char *name, double otherwise) const {
        const XMLElement *e = parent.FirstChildElement(name);
        if (e == nullptr) return otherwise;
        double v = 0;
        // A value such as nan has to stop here: it compares false with both bounds in level() and
        // would pass as a gain.
        if (e->QueryDoubleText(&v) != tinyxml2::XML_SUCCESS || !std::isfinite(v)) {
            fail(e->GetLineNum(), "<" + std::string(name) + "> '" + trimmed(e->GetText()) + "' is not a number");
        }
        return v;
    }

    // A gain or a volume: a factor from 0 to kMaxLevel, 1 when not given.
    double level(const XMLElement &parent, const char *name) const {
        const double v = number(parent, name, 1);
        if (v < 0 || v > kMaxLevel) {
            // The child exists here as long as kMaxLevel is at least 1: a missing one gives 1,
            // which is then within the range.
            fail(parent.FirstChildElement(name)->GetLineNum(),
                 "<" + std::string(name) + "> " + trimmed(parent.FirstChildElement(name)->GetText()) +
                     " is not a level from 0 to " + std::to_string(static_cast<int>(kMaxLevel)));
        }
        return v;
    }

    // The file a <layer> or an old-style <instrument> names in <filename>.
    fs::path file(const XMLElement &owner, const char *what) const {
        const XMLElement *e = owner.FirstChildElement("filename");
        const std::string name = e != nullptr ? trimmed(e->GetText()) : std::string();
        if (name.empty()) fail(owner.GetLineNum(), std::string(what) + " without a <filename>");
        // Normalised first, so that inner steps cannot hide a way out: a/../../b.wav becomes
        // ../b.wav and is refused, while a/../b.wav becomes b.wav and passes. The test for an
        // empty path must come before *path.begin().
        const fs::path path = fs::path(name).lexically_normal();
        if (path.is_absolute() || path.empty() || *path.begin() == "..") {
            fail(e->GetLineNum(), "file '" + name + "' lies outside the drumkit's folder");
        }
        return path;
    }

    // `gain` is what the layer's owners give it (instrument, component).
    DrumkitLayer layer(const XMLElement &e, double gain) const {
        return {file(e, "<layer>"), number(e, "min", 0), number(e, "max", 1), gain * level(e, "gain"), e.GetLineNum()};
    }

    // Takes layers from inside each <instrumentComponent> and also from directly below the
    // instrument, in that order. The result may have no layers; parse_drumkit_xml() then drops it.
    DrumkitInstrument instrument(const XMLElement &e) const {
        DrumkitInstrument in{text(e, "name"), {}, e.GetLineNum()};
        const double own = level(e, "volume") * level(e, "gain");
        for (const XMLElement *c = e.FirstChildElement("instrumentComponent"); c != nullptr;
             c = c->NextSiblingElement("instrumentComponent")) {
            // Levels multiply on the way down. A volume of 0.8 and a gain of 1.5 give the
            // instrument 1.2; a component gain of 0.5 with a component volume of 1 makes 0.6,
            // which layer() multiplies by the layer's own gain.
            const double gain = own * level(*c, "gain") * component_volume(*c);
            for (const XMLElement *l = c->FirstChildElement("layer"); l != nullptr; l = l->NextSiblingElement("layer")) {
                in.layers.push_back(layer(*l, gain));
            }
        }
        for (const XMLElement *l = e.FirstChildElement("layer"); l != nullptr; l = l->NextSiblingElement("layer")) {
            in.layers.push_back(layer(*l, own));
        }
        // The old style counts only when no <layer> was found. Its single file gets the velocity
        // range 0 to 1, the same that layer() assumes when min and max are not given.
        if (in.layers.empty() && e.FirstChildElement("filename") != nullptr) {
            in.layers.push_back({file(e, "<instrument>"), 0, 1, own, e.GetLineNum()});
        }
        return in;
    }

    // The kit's <componentList>: each component's volume by its id.
    void read_components(const XMLElement &root) {
        const XMLElement *list = root.FirstChildElement("componentList");
        if (list == nullptr) return;
        for (const XMLElement *c = list->FirstChildElement("drumkitComponent"); c != nullptr;
             c = c->NextSiblingElement("drumkitComponent")) {
            // When two components share an id, the later volume replaces the earlier one.
            component_volumes_[id(*c)] = level(*c, "volume");
        }
    }

private:
    // Serves both the kit's component and an instrument's reference to it, and prefers
    // <component_id> where both elements exist. Without either the id is 0 on both sides, so the
    // two still match.
    int id(const XMLElement &e) const {
        const XMLElement *id = e.FirstChildElement(e.FirstChildElement("component_id") != nullptr ? "component_id" : "id");
        int v = 0;
        if (id != nullptr && id->QueryIntText(&v) != tinyxml2::XML_SUCCESS) {
            fail(id->GetLineNum(), "<" + std::string(id->Name()) + "> '" + trimmed(id->GetText()) + "' is not a number");
        }
        return v;
    }

    // An id that the kit does not list counts as volume 1, so a kit without a <componentList>
    // keeps its gains unchanged.
    double component_volume(const XMLElement &instrument_component) const {
        const auto found = component_volumes_.find(id(instrument_component));
        return found != component_volumes_.end() ? found->second : 1.0;
    }

    const std::string &source_;
    std::map<int, double> component_volumes_;
};

}  // namespace

// The size is checked before the parser builds a tree from the text. `source` serves only for
// messages and as kit.source; it is never opened here.
Drumkit parse_drumkit_xml(std::string_view xml, const std::string &source) {
    Reader reader(source);
    if (xml.size() > kMaxDrumkitXmlBytes) {
        reader.fail(1, "larger than " + std::to_string(kMaxDrumkitXmlBytes) + " bytes: not a drumkit");
    }
    tinyxml2::XMLDocument doc(true, tinyxml2::COLLAPSE_WHITESPACE);
    if (doc.Parse(xml.data(), xml.size()) != tinyxml2::XML_SUCCESS) {
        reader.fail(std::max(doc.ErrorLineNum(), 1), what_went_wrong(doc));
    }
    const XMLElement *root = doc.RootElement();
    if (std::string_view(root->Name()) != "drumkit_info") {
        reader.fail(root->GetLineNum(), "the root element is <" + std::string(root->Name()) + ">, not <drumkit_info>");
    }
    const XMLElement *list = root->FirstChildElement("instrumentList");
    if (list == nullptr) reader.fail(root->GetLineNum(), "<drumkit_info> without an <instrumentList>");

    // Must precede the loop over the instruments, whose gains look up these volumes.
    reader.read_components(*root);
    Drumkit kit;
    kit.source = source;
    kit.name = Reader::text(*root, "name");
    for (const XMLElement *e = list->FirstChildElement("instrument"); e != nullptr; e = e->NextSiblingElement("instrument")) {
        DrumkitInstrument in = reader.instrument(*e);
        // Instruments without a sound file are left out, so each one in the kit has at least one
        // layer, as loudest_layer() needs.
        if (!in.layers.empty()) kit.instruments.push_back(std::move(in));
    }
    if (kit.instruments.empty()) reader.fail(list->GetLineNum(), "no instrument with a sound file");
    return kit;
}

namespace {

// The kit of an .h2drumkit: the archive's drumkit.xml nearest its top, at
// most one folder down.
Drumkit read_archived_drumkit(const fs::path &file) {
    // Shared, because the kit keeps the unpacked files for as long as it lives; xml below points
    // at a key inside this container.
    auto files = std::make_shared<const ArchiveFiles>(read_drumkit_archive(file));
    const fs::path *xml = nullptr;
    for (const auto &[path, bytes] : *files) {
        const auto depth = std::distance(path.begin(), path.end());
        if (path.filename() != "drumkit.xml" || depth > 2) continue;
        // A second one at the same depth as the best so far is refused rather than chosen by its
        // name; one nearer the top takes its place.
        if (xml != nullptr && std::distance(xml->begin(), xml->end()) == depth) {
            throw assets::InputError(file.string() + ": two kits in it (" + xml->string() + " and " + path.string() + ")");
        }
        if (xml == nullptr || depth < std::distance(xml->begin(), xml->end())) xml = &path;
    }
    if (xml == nullptr) throw assets::InputError(file.string() + ": no drumkit.xml in it (at its top or in one folder)");
    Drumkit kit = parse_drumkit_xml(files->at(*xml), file.string() + ":" + xml->string());
    // Empty for a drumkit.xml at the top, "kit" for kit/drumkit.xml; the layers' paths are
    // relative to it.
    kit.folder = xml->parent_path();
    kit.archive = std::move(files);
    kit.archive_file = file;
    return kit;
}

}  // namespace

void check_kit_file(const fs::path &folder, const fs::path &file) {
    assets::require_regular_file(file);
    std::error_code ec;
    const fs::path real = fs::canonical(file, ec), root = fs::canonical(folder, ec);
    if (ec) throw assets::InputError(file.string() + ": cannot follow it: " + ec.message());
    const fs::path rel = real.lexically_relative(root);
    if (rel.empty() || *rel.begin() == "..") {
        throw assets::InputError(file.string() + ": leads to " + real.string() + ", outside the drumkit's folder " +
                                 root.string());
    }
}

bool is_drumkit(const fs::path &path) {
    std::error_code ec;
    // With the error_code a path that cannot be looked at counts as no folder, instead of
    // throwing.
    return fs::is_directory(path, ec) || is_drumkit_archive(path);
}

Drumkit read_drumkit(const fs::path &folder) {
    // Comes before the folder test, which would refuse an archive for being a file.
    if (is_drumkit_archive(folder)) return read_archived_drumkit(folder);
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        throw assets::InputError(folder.string() + ": " + (fs::exists(folder, ec) ? "not a folder nor an .h2drumkit archive" : "no such folder"));
    }
    const fs::path xml_path = folder / "drumkit.xml";
    Drumkit kit;
    if (fs::exists(xml_path, ec)) {
        const std::string source = xml_path.string();
        check_kit_file(folder, xml_path);
        // The limit is the one parse_drumkit_xml() checks, applied here before a larger file is
        // taken into memory.
        const std::vector<uint8_t> bytes = assets::read_bounded_file(xml_path, kMaxDrumkitXmlBytes, "a drumkit.xml may be");
        kit = parse_drumkit_xml(std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()), source);
    } else {
        kit.source = folder.string();
        kit.name = folder.filename().string();
        for (const auto &entry : fs::directory_iterator(folder, ec)) {
            const std::string ext = lowercase(entry.path().extension().string());
            if (entry.is_regular_file(ec) && std::ranges::find(kAudioExtensions, ext) != kAudioExtensions.end()) {
                // Each sound file becomes an instrument named after it without the extension:
                // Snare.WAV gives "Snare", with one layer over the velocities 0 to 1 at gain 1.
                // The zeros at the ends stand where a kit from XML has line numbers. Subfolders
                // are not searched.
                kit.instruments.push_back({entry.path().stem().string(), {{entry.path().filename(), 0, 1, 1, 0}}, 0});
            }
        }
        if (ec) throw assets::InputError(folder.string() + ": cannot list the folder: " + ec.message());
        if (kit.instruments.empty()) {
            throw assets::InputError(folder.string() + ": no drumkit.xml and no sound file (WAV, FLAC, AIFF, OGG) in it");
        }
        // A folder is listed in no specified order, so the instruments are sorted by name. The
        // comparison goes by bytes, which puts "Tom" before "kick"; files that differ only in
        // extension have equal names and no fixed order between them.
        std::ranges::sort(kit.instruments, {}, &DrumkitInstrument::name);
    }
    kit.folder = folder;
    return kit;
}

// Gives a list for messages such as 'Kick', 'Snare', and an empty string when there are no
// instruments.
std::string Drumkit::instrument_names() const {
    std::string names;
    for (const DrumkitInstrument &in : instruments) names += (names.empty() ? "'" : ", '") + in.name + "'";
    return names;
}

// The highest max_velocity wins, then the highest min_velocity: of the layers 0.5 to 1 and 0.8 to
// 1 it is the second. `instrument` must have at least one layer, or the end of the vector would be
// dereferenced, and must outlive the reference returned.
const DrumkitLayer &loudest_layer(const DrumkitInstrument &instrument) {
    const auto louder = [](const DrumkitLayer &a, const DrumkitLayer &b) {
        return a.max_velocity != b.max_velocity ? a.max_velocity < b.max_velocity : a.min_velocity < b.min_velocity;
    };
    // max_element keeps the first of equals.
    return *std::ranges::max_element(instrument.layers, louder);
}

}  // namespace kit
