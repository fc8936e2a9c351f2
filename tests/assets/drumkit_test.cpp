// Drumkit folders: drumkit.xml of every generation read, hostile or broken
// XML refused with its line, instruments put on tracks by their names.
#include "drumkit.h"
#include "drumkit_map.h"
#include "input_error.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "temp_dir.h"

namespace {

using kit::Drumkit;

// Returns an empty string when n is zero or negative, since the loop body then never runs.
std::string repeated(const std::string &s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// The message of the InputError that parsing `xml` throws, or "" if none.
std::string parse_error(const std::string &xml) {
    // Only InputError is turned into text. Another exception type escapes to the test framework
    // and fails the test, so a refusal of the wrong kind cannot pass as a refusal.
    try {
        kit::parse_drumkit_xml(xml, "kit/drumkit.xml");
    } catch (const assets::InputError &e) {
        return e.what();
    }
    return "";
}

std::string drumkit_xml(const std::string &instruments) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<drumkit_info xmlns=\"http://www.hydrogen-music.org/drumkit\">\n"
           " <name>Test Kit</name>\n"
           " <instrumentList>\n" +
           instruments + " </instrumentList>\n</drumkit_info>\n";
}

TEST(DrumkitXml, ReadsEveryGenerationOfTheFormat) {
    const std::string xml = drumkit_xml(
        // Layers in components (Hydrogen 0.9.7 on), over two components; blanks in
        // the name trimmed and collapsed.
        "  <instrument><id>0</id><name> Kick  Long </name>\n"
        "   <instrumentComponent><component_id>0</component_id>\n"
        "    <layer><filename>kick-soft.wav</filename><min>0</min><max>0.5</max><gain>1.5</gain></layer>\n"
        "    <layer><filename>kick-hard.wav</filename><min>0.5</min><max>1</max></layer>\n"
        "   </instrumentComponent>\n"
        "   <instrumentComponent><layer><filename>sub/kick-room.flac</filename><min>0.2</min><max>0.6</max></layer>\n"
        "   </instrumentComponent></instrument>\n"
        // Layers directly in the instrument.
        "  <instrument><name>Snare &amp; Rim</name><layer><filename>snare.flac</filename></layer></instrument>\n"
        // One file in the instrument (the oldest kits).
        "  <instrument><filename>hat.wav</filename><name>Closed HH</name></instrument>\n"
        // An empty slot: no sound, left out.
        "  <instrument><name>17</name></instrument>\n");
    // The second argument is only a name for messages and for the kit's source. The XML comes from
    // the string, so no such file has to exist.
    const Drumkit kit = kit::parse_drumkit_xml(xml, "kit/drumkit.xml");
    EXPECT_EQ(kit.name, "Test Kit");
    // Four instruments go in and three come out, because the one named 17 has no file. The
    // assertion stops the test here on a wrong count, as the loop below indexes by the expected
    // entries.
    ASSERT_EQ(kit.instruments.size(), 3u);
    struct Expect {
        const char *name;
        std::vector<std::string> files;
        int line;
    };
    // The kick's files come from two components and are expected as one flat list in document
    // order, with the subfolder kept in the name. The last value is the line where the
    // <instrument> element opens.
    const Expect expects[] = {{"Kick Long", {"kick-soft.wav", "kick-hard.wav", "sub/kick-room.flac"}, 5},
                              {"Snare & Rim", {"snare.flac"}, 12},
                              {"Closed HH", {"hat.wav"}, 13}};
    for (size_t i = 0; i < std::size(expects); ++i) {
        const auto &in = kit.instruments[i];
        EXPECT_EQ(in.name, expects[i].name);
        // Stops before the inner loop, which would read past the expected files if there were more
        // layers than expected.
        ASSERT_EQ(in.layers.size(), expects[i].files.size()) << in.name;
        for (size_t l = 0; l < in.layers.size(); ++l) EXPECT_EQ(in.layers[l].file, expects[i].files[l]) << in.name;
        EXPECT_EQ(in.line, expects[i].line) << in.name;
    }
    EXPECT_EQ(kit.instruments[0].layers[1].line, 8);
    // The three layers reach up to 0.5, 1 and 0.6, so the second one wins.
    EXPECT_EQ(kit::loudest_layer(kit.instruments[0]).file, "kick-hard.wav");
}

TEST(DrumkitXml, TheLoudestLayerIsTheOneReachingHighest) {
    struct Case {
        std::vector<std::pair<double, double>> ranges;  // min, max of each layer
        size_t loudest;
    };
    const Case cases[] = {
        {{{0, 0.3}, {0.3, 0.7}, {0.7, 1}}, 2},
        {{{0.7, 1}, {0, 0.3}}, 0},
        {{{0, 1}, {0.5, 1}}, 1},  // of equal tops, the narrower (the harder hit)
        {{{0, 1}, {0, 1}}, 0},    // the first of equals
        {{{0, 0.8}}, 0},
    };
    for (const Case &c : cases) {
        // Built by hand rather than parsed, so the choice among layers is tested apart from the
        // XML reader. Each case has at least one layer.
        kit::DrumkitInstrument in{"x", {}, 0};
        for (size_t i = 0; i < c.ranges.size(); ++i) {
            in.layers.push_back({"l" + std::to_string(i) + ".wav", c.ranges[i].first, c.ranges[i].second, 0});
        }
        // Addresses are compared, not contents: loudest_layer must return a reference to an
        // element of this instrument's own list. A copy with the same values would fail.
        EXPECT_EQ(&kit::loudest_layer(in), &in.layers[c.loudest]) << "case with " << c.ranges.size() << " layers";
    }
}

TEST(DrumkitXml, RefusesBrokenAndHostileTextNamingTheLine) {
    // A valid instrument, so that the case that cuts the text short fails because of the cut and
    // not because of its content.
    const std::string layer = "<instrument><name>Kick</name><layer><filename>k.wav</filename></layer></instrument>\n";
    struct Case {
        const char *what;
        std::string xml;
        const char *says;  // after "kit/drumkit.xml:"
    };
    const Case cases[] = {
        {"not XML", "this is no drumkit", "1: not well-formed XML: text outside the elements"},
        {"empty", "", "1: no XML element in it"},
        {"cut short", drumkit_xml(layer).substr(0, 120), "3: not well-formed XML: an element is cut short"},
        {"mismatched tags", "<drumkit_info>\n<instrumentList>\n</drumkit_info>", "2: not well-formed XML: an element is closed by a tag of another name"},
        {"another root", "<?xml version=\"1.0\"?>\n<song><name>x</name></song>", "2: the root element is <song>, not <drumkit_info>"},
        {"no instrument list", "<drumkit_info>\n <name>x</name>\n</drumkit_info>", "1: <drumkit_info> without an <instrumentList>"},
        {"no sound at all", drumkit_xml("  <instrument><name>1</name></instrument>\n"), "4: no instrument with a sound file"},
        {"layer without file", drumkit_xml("  <instrument>\n<layer><min>0</min></layer></instrument>\n"), "6: <layer> without a <filename>"},
        {"empty file name", drumkit_xml("  <instrument><layer>\n<filename> </filename></layer></instrument>\n"),
         "5: <layer> without a <filename>"},
        {"velocity not a number", drumkit_xml("<instrument><layer><filename>k.wav</filename>\n<max>loud</max></layer></instrument>\n"),
         "6: <max> 'loud' is not a number"},
        {"gain not a number", drumkit_xml("<instrument><layer><filename>k.wav</filename>\n<gain>x</gain></layer></instrument>\n"),
         "6: <gain> 'x' is not a number"},
        {"negative volume", drumkit_xml("<instrument>\n<volume>-1</volume><filename>k.wav</filename></instrument>\n"),
         "6: <volume> -1 is not a level from 0 to 16"},
        {"huge gain", drumkit_xml("<instrument><instrumentComponent>\n<gain>1e9</gain></instrumentComponent></instrument>\n"),
         "6: <gain> 1e9 is not a level from 0 to 16"},
        {"file up and out", drumkit_xml("<instrument><layer>\n<filename>../../secret.wav</filename></layer></instrument>\n"),
         "6: file '../../secret.wav' lies outside the drumkit's folder"},
        {"absolute file", drumkit_xml("<instrument><layer>\n<filename>/etc/passwd</filename></layer></instrument>\n"),
         "6: file '/etc/passwd' lies outside the drumkit's folder"},
        {"out through a subfolder", drumkit_xml("<instrument>\n<filename>sub/../../x.wav</filename></instrument>\n"),
         "6: file 'sub/../../x.wav' lies outside the drumkit's folder"},
        {"nested too deeply", "<drumkit_info>" + repeated("<a>", 2000),
         "1: not well-formed XML: elements nested too deeply"},
    };
    for (const Case &c : cases) {
        const std::string message = parse_error(c.xml);
        // A substring search, so text around the expected part is allowed. An accepted document
        // gives "", in which nothing is found, so the case fails. The file name and colon directly
        // before the number keep an expected "1:" from matching "11:".
        EXPECT_NE(message.find(std::string("kit/drumkit.xml:") + c.says), std::string::npos) << c.what << ": " << message;
    }
    // One byte over the limit, all blanks. The text has no element either, so expecting "larger
    // than" requires the size to be reported rather than the missing element.
    EXPECT_NE(parse_error(std::string(kit::kMaxDrumkitXmlBytes + 1, ' ')).find("larger than"), std::string::npos);
}

// Entities declared in a DTD are not expanded (no billion laughs, no file
// read through an external entity): the name keeps the reference as text.
TEST(DrumkitXml, DeclaredEntitiesAreNotExpanded) {
    const std::string doctype =
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE drumkit_info [\n"
        " <!ENTITY lol \"lollollollollollollollollollol\">\n"
        " <!ENTITY lol2 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n"
        " <!ENTITY host SYSTEM \"file:///etc/hostname\">\n"
        "]>\n";
    // The document must still be accepted: a DOCTYPE alone is no reason to refuse it. Both the
    // kit's name and an instrument's name are tried, with an internal entity in each and the
    // external one in the kit's name.
    const Drumkit kit = kit::parse_drumkit_xml(
        doctype + "<drumkit_info><name>&lol2;&host;</name><instrumentList>"
                  "<instrument><name>&lol2;</name><filename>k.wav</filename></instrument></instrumentList></drumkit_info>",
        "kit/drumkit.xml");
    EXPECT_EQ(kit.name, "&lol2;&host;");
    EXPECT_EQ(kit.instruments.at(0).name, "&lol2;");
}

TEST(DrumkitFolder, WithoutDrumkitXmlItsSoundFilesAreTheInstruments) {
    TempDir dir;
    // The files are empty, so a sound is recognised by its extension alone, in either case of
    // letters, and its content is not examined at this stage. They are created in an order
    // different from the one expected below.
    for (const char *name : {"snare.FLAC", "Kick.wav", "notes.txt", "hat closed.aiff"}) write_file(dir / name, "");
    std::filesystem::create_directory(dir / "tom.wav");  // a folder, not a sound
    const Drumkit kit = kit::read_drumkit(dir.path());
    std::vector<std::string> names, files;
    for (const auto &in : kit.instruments) {
        names.push_back(in.name);
        files.push_back(in.layers.at(0).file.string());
    }
    // Names are the file names without their extension. Capital K comes before h and s, as in byte
    // order; an order that ignored case would put "hat closed" first.
    EXPECT_EQ(names, (std::vector<std::string>{"Kick", "hat closed", "snare"}));
    EXPECT_EQ(files, (std::vector<std::string>{"Kick.wav", "hat closed.aiff", "snare.FLAC"}));
    // A layer's file is relative to the kit, and path_of joins it to the folder.
    EXPECT_EQ(kit.path_of(kit.instruments[0].layers[0]), dir / "Kick.wav");
}

TEST(DrumkitFolder, AFolderWithoutSoundsOrNoFolderIsRefused) {
    TempDir dir;
    std::filesystem::create_directory(dir / "empty");
    // Keeps the folder from being empty in the literal sense: a file that is no sound must not
    // count as an instrument.
    write_file(dir / "empty/readme.txt", "no sounds here");
    write_file(dir / "file", "");
    struct Case {
        std::filesystem::path folder;
        const char *says;
    };
    const Case cases[] = {
        {dir / "empty", ": no drumkit.xml and no sound file (WAV, FLAC, AIFF, OGG) in it"},
        {dir / "missing", ": no such folder"},
        {dir / "file", ": not a folder nor an .h2drumkit archive"},
    };
    for (const Case &c : cases) {
        try {
            kit::read_drumkit(c.folder);
            // Without this line a read that succeeds would skip the catch block and the case would
            // pass unnoticed.
            ADD_FAILURE() << c.folder << " was read";
        } catch (const assets::InputError &e) {
            EXPECT_EQ(std::string(e.what()), c.folder.string() + c.says);
        }
    }
}

TEST(DrumkitArchive, AnH2drumkitHoldsItsKitInAFolder) {
    TempDir dir;
    const std::string xml = drumkit_xml(
        "  <instrument><name>Kick</name><volume>0.5</volume><layer><filename>kick.wav</filename></layer></instrument>\n");
    // Four bytes stand in for the sound, which is enough because reading a kit does not decode its
    // sounds. The README shows that other files in the archive are tolerated.
    write_archive(dir / "kit.h2drumkit", {{"Kit/drumkit.xml", xml}, {"Kit/kick.wav", "RIFF"}, {"Kit/README", "notes"}});
    const Drumkit kit = kit::read_drumkit(dir / "kit.h2drumkit");
    ASSERT_EQ(kit.instruments.size(), 1u);
    const auto &layer = kit.instruments[0].layers.at(0);
    // The layer has no gain of its own, so the 0.5 is the instrument's <volume> carried into the
    // layer's gain.
    EXPECT_EQ(layer.gain, 0.5);
    // For a kit from an archive path_of gives the entry's name, the key into `archive`, not a path
    // on disk. name_of puts the archive's path and a colon in front of it, which is the form for
    // people to read.
    EXPECT_EQ(kit.path_of(layer), "Kit/kick.wav");
    EXPECT_EQ(kit.name_of(layer), (dir / "kit.h2drumkit").string() + ":Kit/kick.wav");
    EXPECT_EQ(kit.source, (dir / "kit.h2drumkit").string() + ":Kit/drumkit.xml");
    // Must hold before the pointer is followed on the next line.
    ASSERT_NE(kit.archive, nullptr);
    EXPECT_EQ(kit.archive->at("Kit/kick.wav"), "RIFF");
}

TEST(DrumkitArchive, RefusesWhatAKitArchiveDoesNotHold) {
    TempDir dir;
    // Valid by itself, so each refusal below comes from the archive's entries and not from the
    // XML.
    const std::string xml = drumkit_xml("  <instrument><name>Kick</name><filename>kick.wav</filename></instrument>\n");
    struct Case {
        const char *what;
        std::vector<ArchiveEntry> entries;
        std::string says;  // after "FILE: "
    };
    // The climbing-out case has no drumkit.xml at all, yet the expected message is about the
    // entry's name, so that fault takes precedence over the missing file. A drumkit.xml two
    // folders down, as in a/b, does not count as the kit's.
    const Case cases[] = {
        {"a link out", {{"Kit/drumkit.xml", xml}, {"Kit/kick.wav", "", "/etc/passwd"}},
         "entry 'Kit/kick.wav' is a symbolic link: a drumkit archive holds files and folders only"},
        {"an absolute name", {{"/etc/cron.d/x", "x"}, {"Kit/drumkit.xml", xml}}, "entry '/etc/cron.d/x' lies outside the kit's folder"},
        {"a name climbing out", {{"Kit/../../x.wav", "x"}}, "entry 'Kit/../../x.wav' lies outside the kit's folder"},
        {"no drumkit.xml", {{"Kit/kick.wav", "x"}, {"a/b/drumkit.xml", xml}}, "no drumkit.xml in it (at its top or in one folder)"},
        {"two kits", {{"A/drumkit.xml", xml}, {"B/drumkit.xml", xml}}, "two kits in it (A/drumkit.xml and B/drumkit.xml)"},
    };
    for (const Case &c : cases) {
        const auto file = dir / "kit.h2drumkit";
        write_archive(file, c.entries);
        try {
            kit::read_drumkit(file);
            ADD_FAILURE() << c.what << ": read";
        } catch (const assets::InputError &e) {
            EXPECT_EQ(std::string(e.what()), file.string() + ": " + c.says) << c.what;
        }
    }
    write_file(dir / "junk.h2drumkit", "not an archive at all");
    // Only the exception's type is checked here, not its wording.
    EXPECT_THROW(kit::read_drumkit(dir / "junk.h2drumkit"), assets::InputError);
}

// ---- names to tracks ------------------------------------------------------

Drumkit kit_of(const std::vector<std::string> &names) {
    // Each instrument gets one layer covering the whole velocity range from 0 to 1. Its index
    // equals the position of its name in the list, which the tests rely on when they give pairs by
    // index. The sound files named here do not exist, so mapping must work from names alone.
    Drumkit kit;
    for (const std::string &n : names) kit.instruments.push_back({n, {{n + ".wav", 0, 1, 1, 0}}, 0});
    return kit;
}

// Track -> instrument name, from map_by_name.
std::map<unsigned, std::string> mapped(const Drumkit &kit, const std::map<unsigned, size_t> &given = {},
                                       const std::set<unsigned> &busy = {}) {
    // Turns indices into names so that a failed comparison can be read. `at` throws on an index
    // outside the kit instead of reading past it.
    std::map<unsigned, std::string> names;
    for (const auto &[track, index] : kit::map_by_name(kit, given, busy)) names[track] = kit.instruments.at(index).name;
    return names;
}

TEST(DrumkitMap, InstrumentsLandOnTheTracksTheirNamesSay) {
    struct Case {
        const char *what;
        std::vector<std::string> kit;
        std::map<unsigned, std::string> tracks;
    };
    // No case expects anything on tracks 3, 7 or 11, the ones the firmware records into. In the
    // first kit 13 of 17 instruments find a track; Djembe, Snare Rimshot, Crash/Ride and Hi-Hat
    // Semiopen are left over. Kit order does not always decide: HiHatOpen takes track 10 although
    // OHH comes earlier. Among toms without a side it does, the first going to track 5 and the
    // second to track 4.
    const Case cases[] = {
        {"an acoustic kit: the plain snare and crash over their variants, the closed and open hats past the half-open",
         {"Djembe", "Kick Long", "Snare Rimshot", "Snare", "Hand Clap", "Floor Tom", "Tom Hi", "Stick", "Crash/Ride",
          "Crash", "Hi-Hat Semiopen", "Hi-Hat Closed", "Hi-Hat Open", "Maraca", "CowBell", "Claves", "Zap 1"},
         {{0, "Kick Long"}, {1, "Snare"}, {2, "Hand Clap"}, {4, "Floor Tom"}, {5, "Tom Hi"}, {6, "Stick"}, {8, "Crash"},
          {9, "Hi-Hat Closed"}, {10, "Hi-Hat Open"}, {12, "Maraca"}, {13, "CowBell"}, {14, "Claves"}, {15, "Zap 1"}}},
        {"fallbacks: any snare, toms without a side, any cymbal, any hat, kin of the shaker, cowbell and clave",
         {"BassDrum", "Snare Roll", "Tom 1", "Tom 2", "Ride", "HH", "Tambourine", "Agogo", "Woodblock"},
         {{0, "BassDrum"}, {1, "Snare Roll"}, {5, "Tom 1"}, {4, "Tom 2"}, {8, "Ride"}, {9, "HH"}, {12, "Tambourine"},
          {13, "Agogo"}, {14, "Woodblock"}}},
        {"short names and names in one word", {"BD", "SD", "CHH", "OHH", "HiHatOpen", "SideStick", "rimshot"},
         {{0, "BD"}, {1, "SD"}, {9, "CHH"}, {10, "HiHatOpen"}, {6, "SideStick"}}},
        {"words, not parts of words: no tom in Custom or Bottom, no kick in Sidekicker",
         {"Ride (Custom 22\")", "Bottom", "Sidekicker"}, {{8, "Ride (Custom 22\")"}}},
        {"nothing a track knows", {"Djembe Slap", "Conga", "Whistle"}, {}},
    };
    // Whole maps are compared, so an instrument put on a track not listed fails the case just as a
    // missing one does.
    for (const Case &c : cases) EXPECT_EQ(mapped(kit_of(c.kit)), c.tracks) << c.what;
}

TEST(DrumkitMap, GivenPairsAndBusyTracksComeFirst) {
    // The indices used below are Kick 0, Snare 1, Snare Rimshot 2 and Closed HH 3. Kick ends up on
    // no track, because track 0 is already given to the snare.
    const Drumkit kit = kit_of({"Kick", "Snare", "Snare Rimshot", "Closed HH"});
    // The snare asked for on the kick's track is not matched again; the
    // closed hat's track has a sound of its own.
    EXPECT_EQ(mapped(kit, {{0, 1}, {1, 2}}, {9}), (std::map<unsigned, std::string>{{0, "Snare"}, {1, "Snare Rimshot"}}));
    // The search ignores case but needs the whole name: "Snare Rim" is only the beginning of one
    // and finds nothing.
    EXPECT_EQ(kit::find_instrument(kit, "snare RIMSHOT"), std::optional<size_t>(2));
    EXPECT_EQ(kit::find_instrument(kit, "Snare Rim"), std::nullopt);
}

}  // namespace
