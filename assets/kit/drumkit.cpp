#include "drumkit.h"

#include "input_error.h"

#include <tinyxml2.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <fstream>
#include <system_error>

namespace kit {

namespace {

namespace fs = std::filesystem;
using tinyxml2::XMLElement;

constexpr std::array kAudioExtensions = {".wav", ".flac", ".aif", ".aiff", ".ogg"};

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

    double velocity(const XMLElement &layer, const char *name, double otherwise) const {
        const XMLElement *e = layer.FirstChildElement(name);
        if (e == nullptr) return otherwise;
        double v = 0;
        if (e->QueryDoubleText(&v) != tinyxml2::XML_SUCCESS || !std::isfinite(v)) {
            fail(e->GetLineNum(), "<" + std::string(name) + "> '" + trimmed(e->GetText()) + "' is not a number");
        }
        return v;
    }

    // The file a <layer> or an old-style <instrument> names in <filename>.
    fs::path file(const XMLElement &owner, const char *what) const {
        const XMLElement *e = owner.FirstChildElement("filename");
        const std::string name = e != nullptr ? trimmed(e->GetText()) : std::string();
        if (name.empty()) fail(owner.GetLineNum(), std::string(what) + " without a <filename>");
        const fs::path path = fs::path(name).lexically_normal();
        if (path.is_absolute() || path.empty() || *path.begin() == "..") {
            fail(e->GetLineNum(), "file '" + name + "' lies outside the drumkit's folder");
        }
        return path;
    }

    DrumkitLayer layer(const XMLElement &e) const {
        return {file(e, "<layer>"), velocity(e, "min", 0), velocity(e, "max", 1), e.GetLineNum()};
    }

    DrumkitInstrument instrument(const XMLElement &e) const {
        DrumkitInstrument in{text(e, "name"), {}, e.GetLineNum()};
        for (const XMLElement *c = e.FirstChildElement("instrumentComponent"); c != nullptr;
             c = c->NextSiblingElement("instrumentComponent")) {
            for (const XMLElement *l = c->FirstChildElement("layer"); l != nullptr; l = l->NextSiblingElement("layer")) {
                in.layers.push_back(layer(*l));
            }
        }
        for (const XMLElement *l = e.FirstChildElement("layer"); l != nullptr; l = l->NextSiblingElement("layer")) {
            in.layers.push_back(layer(*l));
        }
        if (in.layers.empty() && e.FirstChildElement("filename") != nullptr) {
            in.layers.push_back({file(e, "<instrument>"), 0, 1, e.GetLineNum()});
        }
        return in;
    }

private:
    const std::string &source_;
};

}  // namespace

Drumkit parse_drumkit_xml(std::string_view xml, const std::string &source) {
    const Reader reader(source);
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

    Drumkit kit;
    kit.source = source;
    kit.name = Reader::text(*root, "name");
    for (const XMLElement *e = list->FirstChildElement("instrument"); e != nullptr; e = e->NextSiblingElement("instrument")) {
        DrumkitInstrument in = reader.instrument(*e);
        if (!in.layers.empty()) kit.instruments.push_back(std::move(in));
    }
    if (kit.instruments.empty()) reader.fail(list->GetLineNum(), "no instrument with a sound file");
    return kit;
}

Drumkit read_drumkit(const fs::path &folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        throw assets::InputError(folder.string() + ": " + (fs::exists(folder, ec) ? "not a folder" : "no such folder"));
    }
    const fs::path xml_path = folder / "drumkit.xml";
    Drumkit kit;
    if (fs::exists(xml_path, ec)) {
        const std::string source = xml_path.string();
        std::ifstream in(xml_path, std::ios::binary);
        if (!in) throw assets::InputError(source + ": cannot open the file");
        std::string text(kMaxDrumkitXmlBytes + 1, '\0');  // one byte past the limit is enough to refuse it
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        if (in.bad()) throw assets::InputError(source + ": cannot read the file");
        text.resize(static_cast<size_t>(in.gcount()));
        kit = parse_drumkit_xml(text, source);
    } else {
        kit.source = folder.string();
        kit.name = folder.filename().string();
        for (const auto &entry : fs::directory_iterator(folder, ec)) {
            const std::string ext = lowercase(entry.path().extension().string());
            if (entry.is_regular_file(ec) && std::ranges::find(kAudioExtensions, ext) != kAudioExtensions.end()) {
                kit.instruments.push_back({entry.path().stem().string(), {{entry.path().filename(), 0, 1, 0}}, 0});
            }
        }
        if (ec) throw assets::InputError(folder.string() + ": cannot list the folder: " + ec.message());
        if (kit.instruments.empty()) {
            throw assets::InputError(folder.string() + ": no drumkit.xml and no sound file (WAV, FLAC, AIFF, OGG) in it");
        }
        std::ranges::sort(kit.instruments, {}, &DrumkitInstrument::name);
    }
    kit.folder = folder;
    return kit;
}

std::string Drumkit::instrument_names() const {
    std::string names;
    for (const DrumkitInstrument &in : instruments) names += (names.empty() ? "'" : ", '") + in.name + "'";
    return names;
}

const DrumkitLayer &loudest_layer(const DrumkitInstrument &instrument) {
    const auto louder = [](const DrumkitLayer &a, const DrumkitLayer &b) {
        return a.max_velocity != b.max_velocity ? a.max_velocity < b.max_velocity : a.min_velocity < b.min_velocity;
    };
    // max_element keeps the first of equals.
    return *std::ranges::max_element(instrument.layers, louder);
}

}  // namespace kit
