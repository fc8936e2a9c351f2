// Scenario language: parsing every action and condition, the exact messages
// for bad lines, conditions read off a fake frame, and the executor's timing
// on a fake target with a clock of its own.
#include "scenario/scenario.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <list>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace vboard::scenario {
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stand in the namespace of
// the scenario types and not in the unnamed one below. A failed comparison then prints the action
// in the words of the script language instead of raw bytes.
void PrintTo(const Command &command, std::ostream *os) { *os << describe(command); }
}  // namespace vboard::scenario

namespace {

using namespace vboard::scenario;
using vboard::micros;
using vboard::millis;
using vboard::Picos;

// The name t.kuvo stands in for a script's file name. It comes back in Script::file and at the
// head of each message, which is why the expected texts below start with it.
Script parse(std::string_view text) { return parse_text(text, "t.kuvo"); }

// Throws where a test would assert, because GoogleTest's fatal assertions cannot be used in a
// function that returns a value. An escaped exception still fails the test that called this.
Command only_command(std::string_view line) {
    Script s = parse(line);
    if (s.actions.size() != 1) throw std::runtime_error("expected one action from: " + std::string(line));
    return s.actions[0].command;
}

// Gets a condition by parsing an expect line, so the tests that evaluate conditions go through the
// real parser too. A leading "not" works as well, since it belongs to the condition. std::get
// throws if the line parsed to some other action.
Condition condition(const std::string &text) { return std::get<Expect>(only_command("expect " + text)).condition; }

// ---- parsing ----------------------------------------------------------------

struct ParseCase {
    const char *line;
    Command expected;
};

class ParseAction : public ::testing::TestWithParam<ParseCase> {};

// Parses the line, then parses the description of the result, and wants the same command both
// times. The description may differ from the line in its words: "press 1" is described as "press 1
// for 200ms", with the default hold written out, and both have to mean the same press.
TEST_P(ParseAction, GivesItsFieldsAndReadsBackFromItsDescription) {
    const ParseCase &c = GetParam();
    const Command parsed = only_command(c.line);
    EXPECT_EQ(parsed, c.expected) << c.line;
    EXPECT_EQ(only_command(describe(parsed)), c.expected) << describe(parsed);
}

// The short forms pin the defaults: 200 ms for a press, 100 ms for a touch, 10 s for a wait's
// time-out and 0.5 for a tone's level. A level given as a word sets a flag of its own, so "is
// black" and "is 15" hold the same level 15 yet are different commands; "track" and "marker"
// differ by a flag in the same way. A time-out equal to the quiet time is still accepted.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseAction,
    ::testing::Values(
        ParseCase{"wait 250ms", Wait{millis(250)}}, ParseCase{"wait 2s", Wait{millis(2000)}},
        ParseCase{"wait 1.5s", Wait{millis(1500)}}, ParseCase{"wait 100us", Wait{micros(100)}},
        ParseCase{"wait 0ms", Wait{0}},
        ParseCase{"wait until lcd on", WaitUntil{Condition{LcdIs{true}}, millis(10'000)}},
        ParseCase{"wait until not segs off timeout 5s", WaitUntil{Condition{SegsShow{}, true}, millis(5000)}},
        ParseCase{"wait until screen stable for 20ms", WaitStable{millis(20), millis(10'000)}},
        ParseCase{"wait until screen stable for 1s timeout 1s", WaitStable{millis(1000), millis(1000)}},
        ParseCase{"press 5", Press{{5}, millis(200)}}, ParseCase{"press 5+9 for 1s", Press{{5, 9}, millis(1000)}},
        ParseCase{"press 15+0+3 for 2500ms", Press{{15, 0, 3}, millis(2500)}},
        ParseCase{"touch 10 20", Touch{10, 20, millis(100)}},
        ParseCase{"touch 319 239 for 250ms", Touch{319, 239, millis(250)}},
        ParseCase{"touch -40 300", Touch{-40, 300, millis(100)}},
        ParseCase{"touch -320 479", Touch{-320, 479, millis(100)}},
        ParseCase{"touch 639 -240 for 600ms", Touch{639, -240, millis(600)}},
        ParseCase{"touch raw 0 1023", Touch{0, 1023, millis(100), true}},
        ParseCase{"touch raw 512 7 for 1s", Touch{512, 7, millis(1000), true}}, ParseCase{"calibrate", Calibrate{}},
        ParseCase{"input silence", SetInput{Silence{}}}, ParseCase{"input tone 440", SetInput{Tone{440, 0.5}}},
        ParseCase{"input tone 1000.5 level 0.25", SetInput{Tone{1000.5, 0.25}}},
        ParseCase{R"(type "ab\"c\\d\n\r\t")", TypeText{"ab\"c\\d\n\r\t"}},
        ParseCase{R"(type "\x03# no comment")", TypeText{"\x03# no comment"}},
        ParseCase{"screenshot shots/grid.png", Screenshot{"shots/grid.png"}},
        ParseCase{R"(screenshot "my shot.png")", Screenshot{"my shot.png"}},
        ParseCase{R"(screenshot "a \"quoted\" #1.png")", Screenshot{"a \"quoted\" #1.png"}},
        ParseCase{"snapshot after-calibration.snap", Snapshot{"after-calibration.snap"}},
        ParseCase{"snapshot ./-odd.snap", Snapshot{"./-odd.snap"}},
        ParseCase{"expect pixel 0 0 is white", Expect{{PixelIs{0, 0, 0, true}}}},
        ParseCase{"expect pixel 319 239 is black", Expect{{PixelIs{319, 239, 15, true}}}},
        ParseCase{"expect pixel 319 239 is 15", Expect{{PixelIs{319, 239, 15, false}}}},
        ParseCase{"expect not pixel 5 6 is 7", Expect{{PixelIs{5, 6, 7}, true}}},
        ParseCase{"expect area 10 20 30 40 is 5", Expect{{AreaIs{10, 20, 30, 40, 5, true}}}},
        ParseCase{"expect area 0 0 320 240 has black", Expect{{AreaIs{0, 0, 320, 240, 15, false, true}}}},
        ParseCase{"expect screen is tracks", Expect{{ScreenIs{ScreenKind::Tracks}}}},
        ParseCase{"wait until not screen is editor", WaitUntil{{ScreenIs{ScreenKind::Editor}, true}}},
        ParseCase{"expect screen is calibration", Expect{{ScreenIs{ScreenKind::Calibration}}}},
        ParseCase{"expect editor quarter 3", Expect{{EditorQuarter{3}}}},
        ParseCase{"expect editor step 31 on", Expect{{EditorStep{31, true}}}},
        ParseCase{"expect track 15 off", Expect{{MarkerIs{15, false, true}}}},
        ParseCase{R"(expect text "SALIR" at 122 196)", Expect{{TextAt{"SALIR", 122, 196, false}}}},
        ParseCase{R"(expect text "31" at 272 196 x2)", Expect{{TextAt{"31", 272, 196, true}}}},
        ParseCase{"expect marker 5 on", Expect{{MarkerIs{5, true}}}},
        ParseCase{"expect marker 15 off", Expect{{MarkerIs{15, false}}}},
        ParseCase{"expect segs shows 8", Expect{{SegsShow{8}}}},
        ParseCase{"expect segs shows b", Expect{{SegsShow{11}}}},
        ParseCase{"expect segs shows B", Expect{{SegsShow{11}}}},
        ParseCase{"expect segs shows f", Expect{{SegsShow{15}}}}, ParseCase{"expect segs off", Expect{{SegsShow{}}}},
        ParseCase{"expect segs shows off", Expect{{SegsShow{}}}},
        ParseCase{"expect led left on", Expect{{LedIs{false, true}}}},
        ParseCase{"expect led right off", Expect{{LedIs{true, false}}}},
        ParseCase{"expect lcd off", Expect{{LcdIs{false}}}},
        ParseCase{R"(expect uart contains "Kuvo\r\n")", Expect{{UartContains{"Kuvo\r\n"}}}},
        ParseCase{"expect audio silent for 100ms", Expect{{AudioSilent{millis(100)}}}},
        ParseCase{"expect audio level above 1000 for 50ms", Expect{{AudioAbove{1000, millis(50)}}}},
        ParseCase{"wait until audio repeats every 32 steps", WaitUntil{{AudioRepeats{32}}}}));

TEST(ParseScript, SkipsCommentsAndBlankLinesAndKeepsLineNumbers) {
    const Script s = parse("# a scenario\n\nwait 1s   # settle\n \t \n\tpress 3\r\ntype \"a # b\"\n#wait 9s");
    ASSERT_EQ(s.actions.size(), 3u);
    EXPECT_EQ(s.actions[0], (Action{3, Wait{millis(1000)}}));
    EXPECT_EQ(s.actions[1], (Action{5, Press{{3}, millis(200)}}));
    EXPECT_EQ(s.actions[2], (Action{6, TypeText{"a # b"}}));
    EXPECT_EQ(s.file, "t.kuvo");
}

// Lines end at LF, CR LF or a lone CR (an old Mac editor's file is not one
// long comment), and a UTF-8 byte order mark before the first is skipped.
TEST(ParseScript, ReadsEveryLineEndAndSkipsAByteOrderMark) {
    for (const char *text : {"wait 1s\npress 3\n# c\ntype \"a\"", "wait 1s\r\npress 3\r\n# c\r\ntype \"a\"\r\n",
                             "wait 1s\rpress 3\r# c\rtype \"a\"\r", "\xef\xbb\xbfwait 1s\npress 3\r\n# c\rtype \"a\""}) {
        const Script s = parse(text);
        ASSERT_EQ(s.actions.size(), 3u) << text;
        EXPECT_EQ(s.actions[0], (Action{1, Wait{millis(1000)}}));
        EXPECT_EQ(s.actions[1], (Action{2, Press{{3}, millis(200)}}));
        EXPECT_EQ(s.actions[2], (Action{4, TypeText{"a"}}));
    }
}

// A megabyte of a faulty token is named by its start.
TEST(ParseScript, CutsALongFaultyTokenShortInItsMessage) {
    try {
        // Both lines are faulty, and parsing goes on after the first, so one exception carries
        // both messages, joined by a line feed.
        parse("pres" + std::string(1 << 20, 'A') + "\npress " + std::string(1 << 20, '9') + "\n");
        ADD_FAILURE() << "parsed";
    } catch (const ScriptError &e) {
        // The cut comes after 120 characters, and an opening quote is one of them: 1 for the
        // quote, 4 for "pres" and 115 for the letters A make 120. The key has no quote and so
        // shows 120 nines. The closing quote falls away with the rest of the token.
        EXPECT_EQ(std::string(e.what()), "t.kuvo:1: unknown action 'pres" + std::string(115, 'A') + "...\nt.kuvo:2: press: key " +
                                             std::string(120, '9') + "... out of range 0..15");
    }
}

struct BadCase {
    const char *text;
    const char *message;
};

class ParseError : public ::testing::TestWithParam<BadCase> {};

// Compares the whole message, so a change of wording in the parser has to be matched in the table.
// A line that parses is reported by ADD_FAILURE, and an exception of another type passes the catch
// and fails the test as well.
TEST_P(ParseError, StopsWithFileLineAndWhatIsWrong) {
    const BadCase &c = GetParam();
    try {
        parse(c.text);
        ADD_FAILURE() << "parsed: " << c.text;
    } catch (const ScriptError &e) {
        EXPECT_EQ(std::string(e.what()), c.message) << c.text;
    }
}

// Some limits depend on the other values in the line. An area at x 300 may be at most 320 - 300 =
// 20 wide, so 21 is refused. "AB" is 16 pixels wide and would reach 305 + 16 = 321, and a
// double-size "A" is 32 high and would reach 209 + 32 = 241. Among durations, 20000000s is read
// and called too long, while a number of 23 digits is called bad. The last case shows two faulty
// lines after a good one, reported together.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseError,
    ::testing::Values(
        BadCase{"pres 5", "t.kuvo:1: unknown action 'pres'"},
        BadCase{"\"wait\" 1s", "t.kuvo:1: expected an action, found \"wait\""},
        BadCase{"wait 1s\npress 17", "t.kuvo:2: press: key 17 out of range 0..15"},
        BadCase{"press 99999999999999999999", "t.kuvo:1: press: key 99999999999999999999 out of range 0..15"},
        BadCase{"press 5+5", "t.kuvo:1: press: key 5 given twice"},
        BadCase{"press x", "t.kuvo:1: press: key 'x' is not a number"},
        BadCase{"press 3+", "t.kuvo:1: press: key '' is not a number"},
        BadCase{"press", "t.kuvo:1: press: missing key"},
        BadCase{"press 5 for", "t.kuvo:1: press: missing duration"},
        BadCase{"press 5 for 0ms", "t.kuvo:1: press: hold time must be above 0"},
        BadCase{"press 5 1s", "t.kuvo:1: press: unexpected '1s'"},
        BadCase{"wait 5x", "t.kuvo:1: bad duration '5x'"}, BadCase{"wait 5", "t.kuvo:1: bad duration '5'"},
        BadCase{"wait 1.s", "t.kuvo:1: bad duration '1.s'"}, BadCase{"wait .5s", "t.kuvo:1: bad duration '.5s'"},
        BadCase{"wait -1s", "t.kuvo:1: bad duration '-1s'"},
        BadCase{"wait 0.0000000000001s", "t.kuvo:1: bad duration '0.0000000000001s'"},
        BadCase{"wait 20000000s", "t.kuvo:1: duration 20000000s is longer than 1000000s, the longest"},
        BadCase{"wait 1s 2s", "t.kuvo:1: wait: unexpected '2s'"},
        BadCase{"wait until lcd on timeout 5x", "t.kuvo:1: bad duration '5x'"},
        BadCase{"wait until lcd on after 5s", "t.kuvo:1: wait: unexpected 'after'"},
        BadCase{"wait until", "t.kuvo:1: wait: missing condition"},
        BadCase{"wait until screen still for 20ms", "t.kuvo:1: screen stable: expected 'stable', found 'still'"},
        BadCase{"wait until screen stable", "t.kuvo:1: screen stable: missing 'for'"},
        BadCase{"wait until screen stable for 0ms", "t.kuvo:1: screen stable: quiet time must be above 0"},
        BadCase{"wait until screen stable for 20ms timeout 10ms",
                "t.kuvo:1: screen stable: timeout 10ms is shorter than the quiet time 20ms"},
        BadCase{"wait until screen stable for 20ms now", "t.kuvo:1: screen stable: unexpected 'now'"},
        BadCase{"expect screen stable for 20ms",
                "t.kuvo:1: screen stable: 'screen is tracks|editor|calibration', or 'wait until screen stable for <duration>', which watches the screen "
                "over time"},
        BadCase{"wait until not screen stable for 20ms",
                "t.kuvo:1: screen stable: 'screen is tracks|editor|calibration', or 'wait until screen stable for <duration>', which watches the screen "
                "over time"},
        BadCase{"type \"abc", "t.kuvo:1: missing closing quote"},
        BadCase{"type \"abc\\", "t.kuvo:1: missing closing quote"},
        BadCase{"type \"a\\qb\"", "t.kuvo:1: unknown escape '\\q'"},
        BadCase{"type \"\\x4\"", "t.kuvo:1: \\x needs two hexadecimal digits"},
        BadCase{"type \"a\"b", "t.kuvo:1: missing space after closing quote"},
        BadCase{"type ab\"c\"", "t.kuvo:1: stray quote after 'ab'"},
        BadCase{"type abc", "t.kuvo:1: type: expected text in double quotes, found 'abc'"},
        BadCase{"type \"a\" \"b\"", "t.kuvo:1: type: unexpected 'b'"},
        BadCase{"touch 640 0", "t.kuvo:1: touch: x 640 out of range -320..639"},
        BadCase{"touch 0 480", "t.kuvo:1: touch: y 480 out of range -240..479"},
        BadCase{"touch -321 0", "t.kuvo:1: touch: x -321 out of range -320..639"},
        BadCase{"touch 0 -99999999999999999999", "t.kuvo:1: touch: y -99999999999999999999 out of range -240..479"},
        BadCase{"touch 1", "t.kuvo:1: touch: missing y"},
        BadCase{"touch raw 1024 0", "t.kuvo:1: touch raw: x code 1024 out of range 0..1023"},
        BadCase{"touch raw 0 -1", "t.kuvo:1: touch raw: y code -1 out of range 0..1023"},
        BadCase{"touch raw 5", "t.kuvo:1: touch raw: missing y code"},
        BadCase{"touch raw 5 5 for 0ms", "t.kuvo:1: touch raw: hold time must be above 0"},
        BadCase{"calibrate now", "t.kuvo:1: calibrate: unexpected 'now'"},
        BadCase{"input tone 0", "t.kuvo:1: input: frequency 0 out of range 1..20000"},
        BadCase{"input tone inf", "t.kuvo:1: input: frequency 'inf' is not a number"},
        BadCase{"input tone nan", "t.kuvo:1: input: frequency 'nan' is not a number"},
        BadCase{"input tone 1e30", "t.kuvo:1: input: frequency 1e30 out of range 1..20000"},
        // Durations near 2^64 ps would wrap round when added to the time of day.
        BadCase{"wait until lcd on timeout 18446744s",
                "t.kuvo:1: duration 18446744s is longer than 1000000s, the longest"},
        BadCase{"press 3 for 18446744.073709551615s",
                "t.kuvo:1: duration 18446744.073709551615s is longer than 1000000s, the longest"},
        BadCase{"wait 99999999999999999999999s", "t.kuvo:1: bad duration '99999999999999999999999s'"},
        BadCase{"input tone 440 level 2", "t.kuvo:1: input: level 2 out of range 0..1"},
        BadCase{"input tone loud", "t.kuvo:1: input: frequency 'loud' is not a number"},
        BadCase{"input nothere.wav", "t.kuvo:1: input: no such file 'nothere.wav'"},
        BadCase{"screenshot shot.jpg", "t.kuvo:1: screenshot: file name 'shot.jpg' does not end in .png"},
        BadCase{"screenshot /tmp/shot.png",
                "t.kuvo:1: screenshot: file name '/tmp/shot.png' is absolute: screenshots are named inside the out folder"},
        BadCase{"screenshot ../shot.png",
                "t.kuvo:1: screenshot: file name '../shot.png' climbs out of the out folder with '..'"},
        BadCase{"screenshot shots/../../shot.png",
                "t.kuvo:1: screenshot: file name 'shots/../../shot.png' climbs out of the out folder with '..'"},
        BadCase{"snapshot machine.png", "t.kuvo:1: snapshot: file name 'machine.png' does not end in .snap"},
        BadCase{"snapshot /tmp/m.snap",
                "t.kuvo:1: snapshot: file name '/tmp/m.snap' is absolute: snapshots are named inside the out folder"},
        BadCase{"snapshot a/../../m.snap",
                "t.kuvo:1: snapshot: file name 'a/../../m.snap' climbs out of the out folder with '..'"},
        BadCase{"snapshot --from.snap",
                "t.kuvo:1: snapshot: file name '--from.snap' looks like an option, not a file name (write "
                "./--from.snap for a file of that name)"},
        BadCase{"snapshot", "t.kuvo:1: snapshot: missing file name"},
        // The system would cut the name at the NUL: "a" would be written.
        BadCase{"screenshot \"a\\x00b.png\"", "t.kuvo:1: screenshot: file name \"a\\x00b.png\" holds a NUL byte"},
        BadCase{"screenshot \"a\\nb.png\"",
                "t.kuvo:1: screenshot: file name \"a\\nb.png\" holds a control character (\\x0a)"},
        BadCase{"input \"tone\\x1b.wav\"",
                "t.kuvo:1: input: file name \"tone\\x1b.wav\" holds a control character (\\x1b)"},
        BadCase{"expect", "t.kuvo:1: expect: missing condition"},
        BadCase{"expect not", "t.kuvo:1: expect: missing condition"},
        BadCase{"expect pixle 1 1 is 0", "t.kuvo:1: expect: unknown condition 'pixle'"},
        BadCase{"expect pixel 1 1 is 16", "t.kuvo:1: pixel: level 16 out of range 0..15"},
        BadCase{"expect pixel 1 1 is grey", "t.kuvo:1: pixel: level 'grey' is not a number"},
        BadCase{"expect pixel 1 1 was 3", "t.kuvo:1: pixel: expected 'is', found 'was'"},
        BadCase{"expect pixel 1 1 is 3 4", "t.kuvo:1: pixel: unexpected '4'"},
        BadCase{"expect area 300 0 21 1 is 0", "t.kuvo:1: area: width 21 out of range 1..20"},
        BadCase{"expect area 0 0 0 1 is 0", "t.kuvo:1: area: width 0 out of range 1..320"},
        BadCase{"expect area 0 0 1 1 holds 0", "t.kuvo:1: area: expected 'is' or 'has', found 'holds'"},
        BadCase{"expect text \"AB\" at 305 0", "t.kuvo:1: text: \"AB\" at 305 0 does not fit on the screen"},
        BadCase{"expect text \"A\" at 0 209 x2", "t.kuvo:1: text: \"A\" at 0 209 does not fit on the screen"},
        BadCase{"expect text \"\" at 0 0", "t.kuvo:1: text: empty text"},
        BadCase{"expect text SALIR at 0 0", "t.kuvo:1: text: expected text in double quotes, found 'SALIR'"},
        BadCase{"expect marker 16 on", "t.kuvo:1: marker: track 16 out of range 0..15"},
        BadCase{"expect marker 3 lit", "t.kuvo:1: marker: expected on or off, found 'lit'"},
        BadCase{"expect segs shows g", "t.kuvo:1: segs: bad digit 'g' (0-9, a-f or off)"},
        BadCase{"expect segs shows 10", "t.kuvo:1: segs: bad digit '10' (0-9, a-f or off)"},
        BadCase{"expect segs 8", "t.kuvo:1: segs: expected 'shows', found '8'"},
        BadCase{"expect led middle on", "t.kuvo:1: led: expected left or right, found 'middle'"},
        BadCase{"expect uart contains Kuvo", "t.kuvo:1: uart: expected text in double quotes, found 'Kuvo'"},
        BadCase{"expect audio level above 40000 for 1s", "t.kuvo:1: audio: level 40000 out of range 0..32767"},
        BadCase{"expect audio loud", "t.kuvo:1: audio: expected 'silent', 'level' or 'repeats'"},
        BadCase{"expect audio repeats every 0 steps", "t.kuvo:1: audio: steps 0 out of range 1..128"},
        BadCase{"expect audio repeats every 32", "t.kuvo:1: audio: missing 'steps'"},
        BadCase{"wait 1s\npress 99\npres 1",
                "t.kuvo:2: press: key 99 out of range 0..15\nt.kuvo:3: unknown action 'pres'"}));

// Past the limit the rest are counted, not listed; the error's line is the first faulty one.
TEST(ParseScript, ReportsFaultyLinesUpToTheLimitAndCountsTheRest) {
    std::string text = "wait 1s\n", expected;
    const int faulty = kMaxReportedErrors + 3;
    for (int i = 0; i < faulty; ++i) {
        text += "press " + std::to_string(20 + i) + "\n";
        if (i < kMaxReportedErrors) {
            expected += "t.kuvo:" + std::to_string(i + 2) + ": press: key " + std::to_string(20 + i) + " out of range 0..15\n";
        }
    }
    // Three more faulty lines than the limit were written, so the closing line counts 3. It
    // belongs to no single line and therefore has the file name without a line number.
    expected += "t.kuvo: 3 more lines that cannot be parsed";
    try {
        parse(text);
        ADD_FAILURE() << "parsed";
    } catch (const ScriptError &e) {
        EXPECT_EQ(std::string(e.what()), expected);
        EXPECT_EQ(e.line, 2);
    }
}

// Gives each test a new folder of its own, removed with its contents afterwards, so files left by
// one test cannot be found by another.
class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "scenario-XXXXXX").string();
        // mkdtemp creates the folder and writes its final name over the six X's in place, so it
        // needs the string's own writable buffer. The path is taken from the string only
        // afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    // Creates the parent folders first, because an ofstream does not make them. The stream is a
    // temporary that closes at the end of its statement, so the text is in the file before a test
    // goes on to parse it.
    void write(const std::filesystem::path &name, std::string_view text) {
        std::filesystem::create_directories((dir / name).parent_path());
        std::ofstream(dir / name) << text;
    }
    std::filesystem::path dir;
};

using ParseFile = TempDir;

// The input files are read with the script: what plays is what the file held then.
TEST_F(ParseFile, ReadsInputFilesBesideTheScript) {
    // The sound files do not pass through write(), which makes folders on its way, so the
    // subfolder is made here.
    std::filesystem::create_directories(dir / "sub");
    vboard::write_wav(dir / "kick.wav", std::vector<vboard::StereoFrame>{{1, 2}, {3, 4}}, 8000);
    vboard::write_wav(dir / "sub/hat.wav", std::vector<vboard::StereoFrame>{{5, 6}}, 44100);
    write("demo.kuvo", "input kick.wav\ninput \"sub/hat.wav\"\n");
    const Script s = parse_file(dir / "demo.kuvo");
    // The file is removed after parsing and before its sound is compared below. The frames can
    // then only come from what the script itself holds.
    std::filesystem::remove(dir / "kick.wav");
    EXPECT_EQ(s.file, (dir / "demo.kuvo").string());
    ASSERT_EQ(s.actions.size(), 2u);
    // Names in the script are relative to the script's folder, not to the folder the test runs in,
    // so the expected paths start with dir. The two files have different lengths and rates, so a
    // mix-up between them would show.
    const std::array<std::pair<std::filesystem::path, vboard::Audio>, 2> expected = {{
        {dir / "kick.wav", vboard::Audio{{{1, 2}, {3, 4}}, 8000}},
        {dir / "sub/hat.wav", vboard::Audio{{{5, 6}}, 44100}},
    }};
    // Each pointer is checked before it is followed: that the command is an input, that its source
    // is a file, and that the file holds audio. A wrong kind then fails the test instead of
    // crashing it.
    for (size_t i = 0; i < expected.size(); ++i) {
        const auto *in = std::get_if<SetInput>(&s.actions[i].command);
        ASSERT_NE(in, nullptr);
        const auto *file = std::get_if<WavFile>(&in->source);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->path, expected[i].first);
        ASSERT_NE(file->audio, nullptr);
        EXPECT_EQ(file->audio->frames, expected[i].second.frames);
        EXPECT_EQ(file->audio->rate, expected[i].second.rate);
    }
}

TEST_F(ParseFile, NamesAnInputFileThatIsNoSoundWithItsLine) {
    write("notes.wav", "not a sound\n");
    write("demo.kuvo", "wait 1s\ninput notes.wav\n");
    try {
        parse_file(dir / "demo.kuvo");
        ADD_FAILURE() << "parsed";
    } catch (const ScriptError &e) {
        // The message is fixed as far as script, line, action and sound file. The reason after
        // that is the WAV reader's own wording, so the test only wants it not to be empty.
        const std::string prefix = (dir / "demo.kuvo").string() + ":2: input: " + (dir / "notes.wav").string() + ": ";
        EXPECT_EQ(std::string(e.what()).substr(0, prefix.size()), prefix) << e.what();
        EXPECT_GT(std::string(e.what()).size(), prefix.size()) << "says what is wrong";
        EXPECT_EQ(e.line, 2);
    }
}

TEST_F(ParseFile, NamesAMissingInputFileWithItsLine) {
    vboard::write_wav(dir / "kick.wav", std::vector<vboard::StereoFrame>{{1, 2}}, 8000);
    write("demo.kuvo", "input kick.wav\n\ninput snare.wav\n");
    try {
        parse_file(dir / "demo.kuvo");
        ADD_FAILURE() << "parsed";
    } catch (const ScriptError &e) {
        EXPECT_EQ(std::string(e.what()),
                  (dir / "demo.kuvo").string() + ":3: input: no such file '" + (dir / "snare.wav").string() + "'");
        EXPECT_EQ(e.line, 3);
    }
}

// What is not a readable script is refused by what it is, before anything is read from it.
TEST_F(ParseFile, NamesAScriptThatIsNoFile) {
    // Opening a pipe for reading waits until something opens it for writing, which nothing does
    // here. The refusal therefore has to come before the open, or the test would hang.
    ASSERT_EQ(::mkfifo((dir / "fifo.kuvo").c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "folder.kuvo");
    write("huge.kuvo", "");
    // Sets the size without writing the contents. The limit is 256 x 1024 x 1024 = 268435456
    // bytes, so this file is one byte past it, the smallest size that must be refused.
    std::filesystem::resize_file(dir / "huge.kuvo", kMaxScriptBytes + 1);
    // /dev/zero has no end, so it must be refused by its kind: reading until the end of the file
    // would never finish.
    const std::array<std::pair<std::filesystem::path, std::string>, 5> cases{{
        {dir / "absent.kuvo", "cannot open (No such file or directory)"},
        {dir / "folder.kuvo", "is a folder, not a file"},
        {dir / "fifo.kuvo", "is a pipe (FIFO), not a file"},
        {"/dev/zero", "is a device, not a file"},
        {dir / "huge.kuvo", "268435457 bytes, more than a scenario may be (268435456 bytes)"},
    }};
    for (const auto &[path, reason] : cases) {
        try {
            parse_file(path);
            ADD_FAILURE() << path << " parsed";
        } catch (const ScriptError &e) {
            EXPECT_EQ(std::string(e.what()), path.string() + ": " + reason);
            EXPECT_EQ(e.line, 0);
        }
    }
}

// Checks both directions with the same table, so each text is also the form that format_duration
// chooses: seconds from 1 s up, milliseconds from 1 ms up and microseconds below that, with zero
// as 0us. The 1500 us of the fourth case therefore come back as 1.5ms.
TEST(Duration, ReadsAndWritesEveryUnitExactly) {
    const std::array<std::pair<const char *, Picos>, 7> cases{{{"0us", 0},
                                                               {"0.5us", 500'000},
                                                               {"100us", micros(100)},
                                                               {"1.5ms", micros(1500)},
                                                               {"250ms", millis(250)},
                                                               {"1.5s", millis(1500)},
                                                               {"1000000s", kLongestDuration}}};
    for (auto [text, ps] : cases) {
        EXPECT_EQ(parse_duration(text), ps) << text;
        EXPECT_EQ(format_duration(ps), text) << text;
    }
    // Twelve decimals of a second reach down to one picosecond, the smallest step a duration can
    // hold. The table of bad lines has the same number with thirteen decimals, which is refused
    // and not rounded.
    EXPECT_EQ(parse_duration("0.000000000001s"), Picos{1});
    EXPECT_EQ(parse_duration("1000000.000001s"), std::nullopt);  // past the longest
    // 18446745 s are 18446745 x 10^12 ps, a little over 2^64. In 64 bits they would wrap round to
    // about 0.93 s and look like a valid short duration, so the test wants nothing returned.
    EXPECT_EQ(parse_duration("18446745s"), std::nullopt);        // past 2^64 ps
    EXPECT_EQ(parse_duration("2 s"), std::nullopt);
    EXPECT_EQ(parse_duration("2min"), std::nullopt);
}

// ---- a fake board -----------------------------------------------------------

// A small font: 'A', 'B' and 'X' drawn, the other printable characters patterns, the rest blank.
constexpr std::array<uint8_t, 4096> make_font() {
    // The table has 16 bytes for each of 256 characters, one byte to a row, so row r of character
    // c is at c * 16 + r. Starting from zeros leaves the space and the control characters blank.
    std::array<uint8_t, 4096> f{};
    constexpr std::array<std::pair<char, std::array<uint8_t, 16>>, 3> glyphs{{
        {'A', {0, 0, 0, 0x10, 0x38, 0x6C, 0xC6, 0xC6, 0xFE, 0xC6, 0xC6, 0xC6, 0, 0, 0, 0}},
        {'B', {0, 0, 0, 0xFC, 0x66, 0x66, 0x66, 0x7C, 0x66, 0x66, 0x66, 0xFC, 0, 0, 0, 0}},
        {'X', {0, 0, 0, 0xC6, 0xC6, 0x6C, 0x7C, 0x38, 0x38, 0x7C, 0x6C, 0xC6, 0, 0, 0, 0}},
    }};
    // Every other printable character a pattern of its own (odd 31 makes row 0 differ), so that no text reads as blank.
    for (size_t c = 0x21; c <= 0x7e; ++c)
        for (size_t r = 0; r < 16; ++r) f[c * 16 + r] = static_cast<uint8_t>((c * 31 + r * 17) | 1);
    // These glyphs have to be copied after the patterns, because 'A', 'B' and 'X' are printable
    // characters too and the loop above has just filled their rows.
    for (const auto &[c, rows] : glyphs)
        for (size_t r = 0; r < rows.size(); ++r) f[static_cast<size_t>(c) * 16 + r] = rows[r];
    return f;
}
// The fake board draws with this font and the conditions are evaluated with it, so what a test
// draws is what the text checks look for.
constexpr std::array<uint8_t, 4096> kFont = make_font();

// Stands in for the board. What the executor does to it is written to a log with the virtual time,
// and what a condition asks is answered from public fields that a test sets directly. Time moves
// only inside run(), from one scheduled event to the next, so a scenario of many seconds takes no
// real waiting and gives the same times in each run.
class FakeBoard final : public Target {
public:
    // One action as it reached the board. The defaulted comparison lets a test compare the whole
    // log at once, and so catch extra, missing and reordered entries as well as wrong times.
    struct Stimulus {
        Picos time;
        std::string what;
        bool operator==(const Stimulus &) const = default;
    };

    // Virtual time: a clock of its own, and the test's events on it.
    vboard::Clock &clock() override { return clock_; }
    // Counts from the present virtual time, for callbacks that schedule their successor while
    // run() is going; at() takes a time on the clock itself.
    void schedule_in(Picos delay, std::function<void()> fn) { at(now() + delay, std::move(fn)); }
    void at(Picos when, std::function<void()> fn) { events_.emplace_back(clock_, std::move(fn)).schedule_at(when); }
    // Jumps to the time of the next event, runs what is due there, and ends when nothing is
    // scheduled. Callbacks may add events while it runs. One that kept rescheduling itself without
    // end would keep this loop going for good, so a repeating event in a test needs a stop.
    void run() {
        while (clock_.next_event() != vboard::kNever) {
            clock_.advance_to(clock_.next_event());
            clock_.run_due();
        }
    }

    // Records the press and returns at once. The hold time is not played here, so when a test sees
    // the next action start after the hold, it was the executor that waited. Keys are logged in
    // the order given, as "press 5 9 1000ms".
    void press(std::span<const int> keys, Picos hold) override {
        std::string what = "press";
        for (int k : keys) what += " " + std::to_string(k);
        record(what + " " + ms(hold));
    }
    void touch(int x, int y, Picos hold) override {
        record("touch " + std::to_string(x) + " " + std::to_string(y) + " " + ms(hold));
    }
    void touch_raw(uint16_t vx, uint16_t vy, Picos hold) override {
        record("touch raw " + std::to_string(vx) + " " + std::to_string(vy) + " " + ms(hold));
    }
    // Logs the start and leaves it to on_calibrate when, how often or whether done is called. That
    // is how the tests play a calibration that ends later, at once, twice or never.
    void calibrate(std::function<void()> done) override {
        record("calibrate");
        on_calibrate(std::move(done));
    }
    void resume_calibration(std::function<void()>) override {}
    void set_input(const InputSource &source) override {
        // Only a tone leaves an entry, with its frequency cut to whole hertz. Another source sets
        // nothing down, so a test that depends on one cannot check it through the log.
        if (const auto *t = std::get_if<Tone>(&source)) record("tone " + std::to_string(static_cast<int>(t->hz)));
    }
    void type(std::string_view text) override { record("type " + std::string(text)); }
    void screenshot(const std::filesystem::path &file) override {
        // Throws before anything is recorded, so a failed screenshot leaves no entry and a test
        // can expect an empty log.
        if (screenshot_fails) throw std::runtime_error("disk full");
        record("screenshot " + file.string());
    }
    void snapshot(const std::filesystem::path &file, std::function<void()> saved) override {
        record("snapshot " + file.string());
        // Reports the snapshot as saved before returning, so the executor has to cope with a
        // callback that comes during its own call.
        saved();
    }

    // Copies the area row by row from the top, each row from the left. Indexes run on through the
    // whole frame, so x + w must stay within the screen's width: past the end of a row the next
    // row's pixels would be read.
    ScreenArea screen(int x, int y, int w, int h) override {
        ScreenArea a{x, y, w, h, {}};
        for (int j = y; j < y + h; ++j)
            for (int i = x; i < x + w; ++i) a.levels.push_back(frame.at(static_cast<size_t>(j * kScreenWidth + i)));
        return a;
    }
    bool lcd_on() override { return lcd; }
    uint8_t segs_latch() override { return latch; }
    bool led(bool right) override { return leds[right]; }
    std::string uart_text() override { return uart; }
    // Keeps the window for a test to look at and answers from peak and dc whatever the window was.
    // An empty peak stands for less sound heard than was asked for, which is not the same as a
    // level of 0.
    std::optional<AudioLevel> audio_level(Picos window) override {
        asked_window = window;
        if (!peak) return std::nullopt;
        return AudioLevel{*peak, dc};
    }
    AudioRepeat audio_repeat(int steps) override {
        asked_steps = steps;
        // Counts a step as 2000 frames, so 32 steps are 64000 frames and two such stretches
        // 128000, the numbers the expected texts below contain. An empty differing stands for too
        // little played to compare.
        return {static_cast<size_t>(steps) * 2000, differing};
    }

    void set(int x, int y, uint8_t level) { frame.at(static_cast<size_t>(y * kScreenWidth + x)) = level; }
    void fill(int x, int y, int w, int h, uint8_t level) {
        for (int j = y; j < y + h; ++j)
            for (int i = x; i < x + w; ++i) set(i, j, level);
    }
    // Draws as the firmware's text routines do: ink in `color`, the rest of the cell white.
    void draw(int x, int y, std::string_view text, bool x2 = false, uint8_t color = kBlack) {
        // With double size each font pixel becomes a block of 2 x 2. Columns 6 and 7 of a cell
        // both give col / s = 3 and so read the same bit, 7 - 3 = 4, as bit 7 is the leftmost
        // pixel. Rows work the same way.
        const int s = x2 ? 2 : 1;
        for (unsigned char c : text) {
            for (int row = 0; row < 16 * s; ++row)
                for (int col = 0; col < 8 * s; ++col)
                    set(x + col, y + row, (kFont[c * 16u + row / s] >> (7 - col / s)) & 1 ? color : kWhite);
            x += 8 * s;
        }
    }

    // Zero is the level of white, so a new board shows a white screen, and a test has to draw only
    // what differs from it.
    std::array<uint8_t, kScreenWidth * kScreenHeight> frame{};
    bool lcd = true;
    uint8_t latch = kSegsOff;
    std::array<bool, 2> leds{};
    std::string uart;
    // The level without its DC part (nullopt: less than the window heard), and that part.
    std::optional<int> peak = 0;
    int dc = 0;
    std::optional<size_t> differing;
    int asked_steps = 0;
    Picos asked_window = 0;
    bool screenshot_fails = false;
    // By default done is never called, so a calibrate action on an unchanged board runs into the
    // executor's time-out.
    std::function<void(std::function<void()>)> on_calibrate = [](std::function<void()>) {};
    std::vector<Stimulus> log;

private:
    // Divides down to whole milliseconds, so a hold with a fraction of a millisecond would be
    // logged without it.
    static std::string ms(Picos t) { return std::to_string(t / vboard::kPicosPerMs) + "ms"; }
    void record(std::string what) { log.push_back({now(), std::move(what)}); }

    vboard::Clock clock_;
    // A list keeps its elements in place when it grows. That matters because a running callback
    // may schedule another event, and the one being run must not move under it. The list is
    // declared after the clock so that the events, which were built on the clock, are destroyed
    // before it.
    std::list<vboard::Event> events_;
};

// ---- conditions on the fake frame -------------------------------------------

class Conditions : public ::testing::Test {
protected:
    // Parses the text as an expect line would have it and evaluates it once against the board as
    // it stands, without an executor or any passing of time.
    Observation check(const std::string &text) { return evaluate(condition(text), board, kFont); }
    FakeBoard board;
};

TEST_F(Conditions, TextMatchesOnlyTheStringAtItsPlaceAndSize) {
    board.draw(8, 20, "AB");
    EXPECT_TRUE(check("text \"AB\" at 8 20").holds);
    EXPECT_EQ(check("text \"AB\" at 8 20").seen, "\"AB\"");
    EXPECT_FALSE(check("not text \"AB\" at 8 20").holds);

    // Row 3 of 'A' is 0x10, of 'B' 0xFC: the first cell differs at its column 0.
    const Observation swapped = check("text \"BA\" at 8 20");
    EXPECT_FALSE(swapped.holds);
    // The text reported is what can be read in the cells, here "AB". The pixel is the first that
    // differs: row 3 of the first cell is at y = 20 + 3 = 23 and column 0 at x = 8, where 'B'
    // wants ink and 'A' has none. The end of the message comes from looking for the wanted text
    // over the rest of the screen.
    EXPECT_EQ(swapped.seen, "\"AB\" (pixel (8,23) at level 0, not 15); it is nowhere on the screen");

    EXPECT_FALSE(check("text \"AB\" at 9 20").holds);
    // The same place read at double size takes in other pixels, so the size has to match as well
    // as the position.
    EXPECT_FALSE(check("text \"AB\" at 8 20 x2").holds);
    EXPECT_FALSE(check("text \"ABA\" at 8 20").holds);  // the third cell is blank
}

TEST_F(Conditions, DoubleSizeTextIsCheckedPixelBlockByBlock) {
    board.draw(40, 100, "BA", true);
    EXPECT_TRUE(check("text \"BA\" at 40 100 x2").holds);
    EXPECT_FALSE(check("text \"BA\" at 40 100").holds);
    board.set(40 + 16 + 7, 100 + 7, kWhite);  // half of the 2x2 block of 'A' row 3 column 3
    const Observation broken = check("text \"BA\" at 40 100 x2");
    EXPECT_FALSE(broken.holds);
    // The second cell starts at x = 40 + 16 = 56, so its column 7 is x 63 and its row 7 is y 107.
    // Halved, both give 3, the font pixel named above, whose block keeps its other three pixels
    // black. One wrong pixel of a block is enough to fail, and the cell then matches no character
    // and is shown as a question mark.
    EXPECT_EQ(broken.seen, "\"B?\" (pixel (63,107) at level 0, not 15); it is nowhere on the screen");
}

// Level 10 draws the right shape in the wrong shade. Text has to be at level 15 on white, so a
// dimmed or greyed label must not pass for the real one.
TEST_F(Conditions, TextInAnotherGreyIsNotTheText) {
    board.draw(0, 0, "A", false, 10);
    EXPECT_FALSE(check("text \"A\" at 0 0").holds);
    EXPECT_EQ(check("text \"A\" at 0 0").seen.substr(0, 3), "\"?\"");
}

struct MarkerCase {
    int track, x, y;
};

class Markers : public Conditions, public ::testing::WithParamInterface<MarkerCase> {};

// Draws the sixteen marker cells white on grey and puts an X in one. A mistake in where a track's
// cell lies then shows either as its own X not found or as a neighbour that is no longer all
// white.
TEST_P(Markers, ReadTheCellOfTheirTrackOnly) {
    const MarkerCase &c = GetParam();
    // A grey wallpaper with every marker cell white but this track's.
    board.fill(0, 0, kScreenWidth, kScreenHeight, 7);
    for (int x : {50, 140, 220, 300})
        for (int y : {16, 76, 136, 196}) board.draw(x, y, " ");
    board.draw(c.x, c.y, "X");
    const std::string track = std::to_string(c.track);
    EXPECT_TRUE(check("marker " + track + " off").holds);
    EXPECT_FALSE(check("marker " + track + " on").holds);
    EXPECT_EQ(check("marker " + track + " on").seen, "a black X");
    // The neighbour is the next track, with the last one wrapping round to the first: for track 15
    // it is 16 % 16 = 0.
    const std::string neighbour = std::to_string((c.track + 1) % kKeys);
    EXPECT_TRUE(check("marker " + neighbour + " on").holds);
    EXPECT_EQ(check("marker " + neighbour + " on").seen, "all white");
}

// Tracks run along the rows, four to a row, so track t is in column t % 4 and row t / 4. Track 14
// has column 2 and row 3 and so lies at x 220, y 196. The cases touch each column and each row at
// least once.
INSTANTIATE_TEST_SUITE_P(Table, Markers,
                         ::testing::Values(MarkerCase{0, 50, 16}, MarkerCase{5, 140, 76}, MarkerCase{8, 50, 136},
                                           MarkerCase{11, 300, 136}, MarkerCase{14, 220, 196},
                                           MarkerCase{15, 300, 196}));

// On and off are two patterns that must both match exactly, not opposites. A cell that shows
// neither fails both checks, so "marker 5 off" says more than "not marker 5 on". A character other
// than X is no better than plain grey.
TEST_F(Conditions, AMarkerOverTheWallpaperIsNeitherOnNorOff) {
    board.fill(0, 0, kScreenWidth, kScreenHeight, 7);
    EXPECT_FALSE(check("marker 5 on").holds);
    EXPECT_FALSE(check("marker 5 off").holds);
    EXPECT_EQ(check("marker 5 off").seen, "neither all white nor a black X (pixel (140,76) at level 7)");
    board.draw(140, 76, "A");
    EXPECT_FALSE(check("marker 5 off").holds);
}

TEST_F(Conditions, SegsMatchTheLatchPatternOfEachDigit) {
    constexpr std::array<uint8_t, 16> patterns{0x12, 0x9F, 0x31, 0x15, 0x9C, 0x54, 0x50, 0x1F,
                                               0x10, 0x14, 0x18, 0xD0, 0x72, 0x91, 0x70, 0x78};
    // Tries each latch value against each digit, 256 checks in all, so a digit must match its own
    // pattern and refuse the other fifteen. A check that compared only some of the bits would be
    // caught here.
    for (size_t shown = 0; shown < patterns.size(); ++shown) {
        board.latch = patterns[shown];
        for (size_t digit = 0; digit < patterns.size(); ++digit)
            EXPECT_EQ(check(std::string("segs shows ") + kSegsDigits[digit]).holds, digit == shown)
                << "latch " << int(patterns[shown]) << " digit " << digit;
        EXPECT_FALSE(check("segs off").holds);
    }
    board.latch = 0x10;
    // The latch is given as a number, followed by the digit in brackets where the pattern is a
    // known one. Value 0x00 further down matches none and so stands alone.
    EXPECT_EQ(check("segs off").seen, "latch 0x10 (8)");
    board.latch = kSegsOff;
    EXPECT_TRUE(check("segs off").holds);
    EXPECT_EQ(check("segs shows 8").seen, "latch 0xFF (off)");
    board.latch = 0x00;  // every segment and the point: no digit
    EXPECT_EQ(check("segs shows 8").seen, "latch 0x00");
}

TEST_F(Conditions, AreaIsWantsEveryPixelAndHasAnyOne) {
    // The area starts at (10,20) and is 10 wide and 20 high, so it covers x 10 to 19 and y 20 to
    // 39: 200 pixels, with the black one inside.
    board.set(12, 30, kBlack);
    EXPECT_FALSE(check("area 10 20 10 20 is white").holds);
    EXPECT_EQ(check("area 10 20 10 20 is white").seen, "1 of 200 pixels not white, the first (12,30) black");
    // The message follows the script's way of writing the level. Asked for white it answers in
    // words, asked for 0 it answers in numbers, though both are the same level.
    EXPECT_EQ(check("area 10 20 10 20 is 0").seen, "1 of 200 pixels not at level 0, the first (12,30) at level 15");
    EXPECT_TRUE(check("area 10 20 10 20 has black").holds);
    EXPECT_TRUE(check("area 12 30 1 1 is black").holds);
    EXPECT_FALSE(check("area 13 30 5 5 has black").holds);  // starts one past the black pixel
    // Covers x 0 to 11 and y 0 to 30, which is 12 x 31 = 372 pixels, the count in the messages
    // below. The black pixel at x 12 is just outside.
    EXPECT_FALSE(check("area 0 0 12 31 has black").holds);  // ends one before it
    EXPECT_EQ(check("area 0 0 12 31 has black").seen, "no pixel black; levels seen: white (372)");
    EXPECT_EQ(check("area 0 0 12 31 has 15").seen, "no pixel at level 15; levels seen: 0 (372)");
    EXPECT_TRUE(check("not area 0 0 12 31 has black").holds);
}

// A board state, a condition and the answer wanted. The holds field is the outcome after any "not"
// has been applied, while seen tells what is on the board whichever way the condition was put.
struct ProbeCase {
    const char *condition;
    std::function<void(FakeBoard &)> setup;
    bool holds;
    const char *seen;
};

class Probes : public Conditions, public ::testing::WithParamInterface<ProbeCase> {};

// GoogleTest builds a new fixture for each case, so setup starts from an untouched board and a
// case cannot see what another one set.
TEST_P(Probes, ReadTheBoardAndSayWhatTheySaw) {
    const ProbeCase &c = GetParam();
    c.setup(board);
    const Observation o = check(c.condition);
    EXPECT_EQ(o.holds, c.holds) << c.condition;
    EXPECT_EQ(o.seen, c.seen) << c.condition;
}

// The pairs mark the edges. "Above 1000" is strict, so 1000 fails and 1001 holds. Silence asks for
// a level of 0 without its DC part, so a line standing still at -32768 is silent, while a level of
// 1 is not. Too little sound heard fails both the silence check and the level check, so neither
// can pass before its window has filled.
INSTANTIATE_TEST_SUITE_P(
    Table, Probes,
    ::testing::Values(
        ProbeCase{"pixel 3 4 is 9", [](FakeBoard &b) { b.set(3, 4, 9); }, true, "level 9"},
        ProbeCase{"pixel 3 4 is 9", [](FakeBoard &b) { b.set(4, 3, 9); }, false, "level 0"},
        ProbeCase{"not pixel 3 4 is white", [](FakeBoard &) {}, false, "white"},
        ProbeCase{"not pixel 3 4 is 0", [](FakeBoard &) {}, false, "level 0"},
        ProbeCase{"led right on", [](FakeBoard &b) { b.leds[1] = true; }, true, "right LED on"},
        ProbeCase{"led left on", [](FakeBoard &b) { b.leds[1] = true; }, false, "left LED off"},
        ProbeCase{"lcd on", [](FakeBoard &b) { b.lcd = false; }, false, "LCD off"},
        ProbeCase{"uart contains \"Kuvo\"", [](FakeBoard &) {}, false, "no UART output"},
        ProbeCase{"uart contains \"Kuvo\"", [](FakeBoard &b) { b.uart = "boot\r\nKuvo 1.0\r\n"; }, true,
                  "UART output \"boot\\r\\nKuvo 1.0\\r\\n\""},
        ProbeCase{"uart contains \"Kuvo\"", [](FakeBoard &b) { b.uart = "K" + std::string(70, '.'); }, false,
                  "UART output ending \"............................................................\""},
        ProbeCase{"audio silent for 20ms", [](FakeBoard &) {}, true, "level 0 over the last 20ms"},
        ProbeCase{"audio silent for 20ms", [](FakeBoard &b) { b.peak = 1; }, false, "level 1 over the last 20ms"},
        ProbeCase{"audio silent for 20ms", [](FakeBoard &b) { b.dc = -32768; }, true,
                  "level 0 over the last 20ms, the line standing at -32768"},
        ProbeCase{"audio level above 1000 for 1s", [](FakeBoard &b) { b.dc = -32768; }, false,
                  "level 0 over the last 1s, the line standing at -32768"},
        ProbeCase{"audio level above 1000 for 1s", [](FakeBoard &b) { b.peak = 2000; b.dc = 5; }, true,
                  "level 2000 over the last 1s, around 5"},
        ProbeCase{"audio repeats every 32 steps", [](FakeBoard &) {}, false,
                  "fewer than 2 x 32 steps (128000 frames) played"},
        ProbeCase{"audio repeats every 32 steps", [](FakeBoard &b) { b.differing = 0; }, true,
                  "the last 32 steps the 32 steps before them again"},
        ProbeCase{"audio repeats every 32 steps", [](FakeBoard &b) { b.differing = 1800; }, false,
                  "the last 32 steps differ from the 32 steps before them in 1800 of 64000 frames"},
        ProbeCase{"audio silent for 20ms", [](FakeBoard &b) { b.peak.reset(); }, false,
                  "less than 20ms of audio heard so far"},
        ProbeCase{"audio level above 1000 for 1s", [](FakeBoard &b) { b.peak.reset(); }, false,
                  "less than 1s of audio heard so far"},
        ProbeCase{"audio level above 1000 for 1s", [](FakeBoard &b) { b.peak = 1000; }, false,
                  "level 1000 over the last 1s"},
        ProbeCase{"audio level above 1000 for 1s", [](FakeBoard &b) { b.peak = 1001; }, true,
                  "level 1001 over the last 1s"}));

// The screens as the firmware draws them, reduced to what tells them apart.
void calibration_screen(FakeBoard &b) { b.draw(10, 200, "Calibrando la pantalla tactil..."); }
// The editor at quarter 2, with step 17 set (cell 1) and the rest clear.
void editor_screen(FakeBoard &b) {
    // The quarter's number in large type is what tells which steps are on show. Quarter 2 starts
    // at step 2 x 8 = 16, so the cells stand for steps 16 to 23 and step 17 is cell 1.
    b.draw(152, 16, "2", true);
    b.draw(122, 196, "SALIR");
    // A set step shows its number in its cell and a clear one is blank, so the white frame the
    // board starts with already means that the other steps are off.
    b.draw(272, 16, "17", true);
}
// A grey wallpaper with the markers: track 3 off, the others on.
void track_screen(FakeBoard &b) {
    // The order matters because each drawing covers what was there: first the grey, then the white
    // marker cells, then the X at column 3 of row 0, which is track 3.
    b.fill(0, 0, kScreenWidth, kScreenHeight, 7);
    for (int x : {50, 140, 220, 300})
        for (int y : {16, 76, 136, 196}) b.draw(x, y, " ");
    b.draw(300, 16, "X");
}

// Conditions that read the screen as a user reads it: which screen it is,
// and a check that belongs to one screen fails on another, saying which.
INSTANTIATE_TEST_SUITE_P(
    Screens, Probes,
    ::testing::Values(
        ProbeCase{"screen is tracks", track_screen, true, "the track screen"},
        ProbeCase{"track 3 off", track_screen, true, "a black X"},
        ProbeCase{"track 4 off", track_screen, false, "all white"},
        ProbeCase{"screen is tracks", [](FakeBoard &) {}, false, "a white screen"},
        ProbeCase{"marker 4 on", [](FakeBoard &) {}, false, "a white screen, not the track screen"},
        ProbeCase{"screen is tracks", [](FakeBoard &b) { b.lcd = false; }, false, "the LCD off"},
        ProbeCase{"screen is calibration", calibration_screen, true, "the calibration screen"},
        ProbeCase{"screen is tracks", calibration_screen, false, "the calibration screen"},
        ProbeCase{"marker 4 on", calibration_screen, false, "the calibration screen, not the track screen"},
        ProbeCase{"screen is editor", editor_screen, true, "the step editor at quarter 2"},
        ProbeCase{"track 0 on", editor_screen, false, "the step editor at quarter 2, not the track screen"},
        ProbeCase{"editor quarter 2", editor_screen, true, "the step editor at quarter 2"},
        ProbeCase{"editor quarter 1", editor_screen, false, "the step editor at quarter 2"},
        ProbeCase{"editor quarter 0", track_screen, false, "the track screen"},
        ProbeCase{"editor step 17 on", editor_screen, true, "step 17 on (its number in its cell)"},
        ProbeCase{"editor step 18 on", editor_screen, false, "step 18 off (its cell blank)"},
        ProbeCase{"editor step 16 off", editor_screen, true, "step 16 off (its cell blank)"},
        ProbeCase{"editor step 9 off", editor_screen, false, "the step editor at quarter 2, which shows steps 16..23"},
        ProbeCase{"editor step 17 on", [](FakeBoard &b) { editor_screen(b); b.draw(272, 16, "71", true); }, false,
                  "step 17's cell showing neither its number nor white (\"71\")"},
        ProbeCase{"editor step 17 off", track_screen, false, "the track screen"},
        ProbeCase{"text \"SALIR\" at 120 196", editor_screen, false,
                  "\"?????\" (pixel (124,196) at level 0, not 15); the text is at 122 196"},
        ProbeCase{"text \"17\" at 270 20 x2", editor_screen, false,
                  "\"??\" (pixel (270,20) at level 0, not 15); the text is at 272 16"}));

// The outcome of the checks does not matter here. What counts is that the fake was asked for the
// same window and number of steps as the script gave, since its answers do not depend on them.
TEST_F(Conditions, AudioAsksForTheWindowOfTheCondition) {
    check("audio level above 5 for 250ms");
    EXPECT_EQ(board.asked_window, millis(250));
    check("audio repeats every 3 steps");
    EXPECT_EQ(board.asked_steps, 3);
}

// ---- executor ---------------------------------------------------------------

class Run : public ::testing::Test {
protected:
    // Runs a script to its end in virtual time and returns the result. It also checks in each test
    // that the result was reported exactly once and that the executor then says it has finished.
    // Events have to be placed on the board before this call, because it does not return until
    // nothing is scheduled any more.
    Result play(std::string_view text, Options options = {}) {
        Executor executor(parse(text), board, kFont, std::move(options));
        int calls = 0;
        Result result;
        executor.start([&](const Result &r) {
            ++calls;
            result = r;
        });
        board.run();
        EXPECT_EQ(calls, 1);
        EXPECT_TRUE(executor.finished());
        return result;
    }
    FakeBoard board;
};

TEST_F(Run, ActionsTakeTheirTimeInOrder) {
    Options options;
    options.output_dir = "out";
    std::vector<std::pair<Picos, int>> started;
    options.on_action = [&](const Action &a) { started.emplace_back(board.now(), a.line); };
    // Each action starts when the one before has used up its time: 250 + 1000 + 100 + 50 = 1400 ms
    // up to the typing, and 1500 ms more for the last wait make 2900. Typing, setting the input
    // and the screenshot take no time, so four actions start at 1400 ms. The screenshot's name
    // gets the output folder in front.
    const Result r = play("wait 250ms\npress 5+9 for 1s\ntouch 10 20\ntouch raw 900 600 for 50ms\ntype \"hi\"\n"
                          "input tone 440\nscreenshot a.png\nwait 1.5s\n",
                          options);
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.failures.empty());
    EXPECT_EQ(r.finished, millis(2900));
    EXPECT_EQ(board.log, (std::vector<FakeBoard::Stimulus>{{millis(250), "press 5 9 1000ms"},
                                                           {millis(1250), "touch 10 20 100ms"},
                                                           {millis(1350), "touch raw 900 600 50ms"},
                                                           {millis(1400), "type hi"},
                                                           {millis(1400), "tone 440"},
                                                           {millis(1400), "screenshot out/a.png"}}));
    EXPECT_EQ(started, (std::vector<std::pair<Picos, int>>{{0, 1},
                                                           {millis(250), 2},
                                                           {millis(1250), 3},
                                                           {millis(1350), 4},
                                                           {millis(1400), 5},
                                                           {millis(1400), 6},
                                                           {millis(1400), 7},
                                                           {millis(1400), 8}}));
}

TEST_F(Run, DescribesTheActionInProgress) {
    Executor executor(parse("press 1\nwait 1s\n"), board, kFont);
    EXPECT_EQ(executor.describe(), "not started");
    executor.start([](const Result &) {});
    // The first action is already under way when start() returns, before the clock has moved.
    EXPECT_EQ(executor.describe(), "t.kuvo:1: press 1 for 200ms");
    // The press lasts until 200 ms and the wait from there until 1200 ms, so 700 ms falls well
    // inside the wait.
    board.at(millis(700), [&] { EXPECT_EQ(executor.describe(), "t.kuvo:2: wait 1s"); });
    board.run();
    EXPECT_EQ(executor.describe(), "finished");
}

TEST_F(Run, WaitUntilGoesOnWhenTheConditionComesTrue) {
    board.at(millis(350), [&] { board.set(1, 1, kBlack); });
    const Result r = play("wait until pixel 1 1 is black\npress 1\n");
    EXPECT_TRUE(r.ok);
    ASSERT_EQ(board.log.size(), 1u);
    // A condition is looked at from time to time, not at the moment it changes, so the press may
    // come a little after 350 ms. The bounds allow 1 ms for that and nothing before the change.
    EXPECT_GE(board.log[0].time, millis(350));
    EXPECT_LE(board.log[0].time, millis(351));
}

// The condition is looked at once as the wait begins, so one that already holds costs no time and
// the press comes at 0.
TEST_F(Run, WaitUntilTakesNoTimeWhenTheConditionHolds) {
    const Result r = play("wait until lcd on timeout 1s\npress 1\n");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(board.log, (std::vector<FakeBoard::Stimulus>{{0, "press 1 200ms"}}));
}

// A wait that times out ends the run, unlike a failed expect: what follows it was meant for a
// state that never came. The deadline is 1 s + 2 s = 3 s, and the press is not carried out.
TEST_F(Run, WaitUntilTimesOutAndEndsTheRun) {
    const Result r = play("wait 1s\nwait until pixel 1 1 is black timeout 2s\npress 1\n");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.failures,
              std::vector<std::string>{"t.kuvo:2: timed out after 2s waiting for pixel 1 1 is black, saw white"});
    EXPECT_EQ(r.finished, millis(3000));
    EXPECT_TRUE(board.log.empty());
}

// The deadline of 2500 us lies between whole milliseconds. The wait has to end exactly there and
// not at the next look, which would make the finish later than the script asked for.
TEST_F(Run, WaitUntilEndsAtItsDeadlineBetweenTwoPolls) {
    const Result r = play("wait until lcd off timeout 2500us\n");
    EXPECT_EQ(r.failures, std::vector<std::string>{"t.kuvo:1: timed out after 2.5ms waiting for lcd off, saw LCD on"});
    EXPECT_EQ(r.finished, micros(2500));
}

// The pixel changes at the very time of the deadline, and that still counts. With the next test,
// where it changes 1 ms later and the wait fails, this fixes the limit as the last moment
// included.
TEST_F(Run, WaitUntilLooksOnceMoreAtItsDeadline) {
    board.at(millis(2000), [&] { board.set(1, 1, kBlack); });
    EXPECT_TRUE(play("wait until pixel 1 1 is black timeout 2s\n").ok);
}

TEST_F(Run, WaitUntilDoesNotSeeTheConditionPastItsDeadline) {
    board.at(millis(2001), [&] { board.set(1, 1, kBlack); });
    EXPECT_FALSE(play("wait until pixel 1 1 is black timeout 2s\n").ok);
}

// The screen changes at 10, 20 and 30 ms (the last change a pixel
// somewhere else), then stays. Whether the panel shows anything counts as a
// change too.
TEST_F(Run, ScreenStableWaitsForTheLastChangeAnywhere) {
    board.at(millis(10), [&] { board.set(1, 1, kBlack); });
    board.at(millis(20), [&] { board.lcd = false; });
    board.at(millis(30), [&] { board.set(319, 239, 3); });
    // The quiet time starts again at each change, so 30 ms + 20 ms = 50 ms. Were the last pixel
    // not watched, the wait would end at 40 ms, and if the panel's switching off were all that was
    // missed, the other changes would still give 50.
    const Result r = play("wait until screen stable for 20ms timeout 1s\npress 1\n");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(board.log, (std::vector<FakeBoard::Stimulus>{{millis(50), "press 1 200ms"}}));
}

// The screen has been still for a whole second before the wait begins, but that does not count:
// the 5 ms run from the wait's own start, which gives 1005 ms.
TEST_F(Run, ScreenStableCountsFromTheWaitsStart) {
    const Result r = play("wait 1s\nwait until screen stable for 5ms\npress 1\n");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(board.log, (std::vector<FakeBoard::Stimulus>{{millis(1005), "press 1 200ms"}}));
}

TEST_F(Run, ScreenStableTimesOutWhileTheScreenKeepsChanging) {
    // The function schedules itself again by name, so it has to be a std::function that the lambda
    // can refer to, and it has to live until play() returns.
    std::function<void()> blink = [&] {
        board.set(5, 5, board.screen(5, 5, 1, 1).at(5, 5) == kBlack ? kWhite : kBlack);
        // Blinks well past the 100 ms time-out but not for ever. Without an end, run() would
        // always find another event and the test would hang.
        if (board.now() < millis(500)) board.schedule_in(millis(3), blink);
    };
    board.at(millis(3), blink);
    const Result r = play("wait until screen stable for 20ms timeout 100ms\npress 1\n");
    // The changes come at multiples of 3 ms, the last before the deadline at 99 ms, which is the 1
    // ms named in the message. No gap between them comes near 20 ms.
    EXPECT_EQ(r.failures, std::vector<std::string>{"t.kuvo:1: timed out after 100ms waiting for the screen to stay "
                                                   "unchanged for 20ms; it last changed 1ms before"});
    EXPECT_EQ(r.finished, millis(100));
    EXPECT_TRUE(board.log.empty());
}

TEST_F(Run, FailedExpectsAreRecordedAndTheRunGoesOn) {
    const Result r = play("expect segs shows 8\n# the LEDs\nexpect led left on\nexpect lcd on\npress 2\n");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.failures, (std::vector<std::string>{"t.kuvo:1: expected segs shows 8, saw latch 0xFF (off)",
                                                    "t.kuvo:3: expected led left on, saw left LED off"}));
    EXPECT_EQ(board.log, (std::vector<FakeBoard::Stimulus>{{0, "press 2 200ms"}}));
    EXPECT_EQ(r.finished, millis(200));
}

// The callback has to come when the failure happens, at 1000 ms for the check and at 3000 ms for
// the time-out, and not in one go at the end. The texts are the same as those kept in the result.
TEST_F(Run, EachFailureIsReportedAsItHappens) {
    Options options;
    std::vector<std::pair<Picos, std::string>> seen;
    options.on_failure = [&](const std::string &text) { seen.emplace_back(board.now(), text); };
    play("wait 1s\nexpect segs shows 8\nwait until segs shows 8 timeout 2s\n", options);
    EXPECT_EQ(seen, (std::vector<std::pair<Picos, std::string>>{
                        {millis(1000), "t.kuvo:2: expected segs shows 8, saw latch 0xFF (off)"},
                        {millis(3000), "t.kuvo:3: timed out after 2s waiting for segs shows 8, saw latch 0xFF (off)"}}));
}

// With this option a failed expect ends the run as a time-out does. The second check would fail
// too, so a single failure in the list shows that it was not tried.
TEST_F(Run, StopsAtTheFirstFailureWhenAsked) {
    Options options;
    options.stop_at_first_failure = true;
    const Result r = play("wait 1s\nexpect segs shows 8\nexpect led left on\npress 2\n", options);
    EXPECT_EQ(r.failures, std::vector<std::string>{"t.kuvo:2: expected segs shows 8, saw latch 0xFF (off)"});
    EXPECT_EQ(r.finished, millis(1000));
    EXPECT_TRUE(board.log.empty());
}

TEST_F(Run, CalibrateEndsWhenTheTargetSaysSo) {
    // Calls done 3 s into the run, so the next action has to wait for the report and not for a
    // fixed time.
    board.on_calibrate = [&](std::function<void()> done) { board.schedule_in(millis(3000), done); };
    const Result r = play("calibrate\npress 0\n");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(board.log, (std::vector<FakeBoard::Stimulus>{{0, "calibrate"}, {millis(3000), "press 0 200ms"}}));
}

TEST_F(Run, CalibrateFinishedAtOnceLeavesNoTimeOutBehind) {
    // Here done is called while calibrate() has not yet returned, so the executor must be ready
    // for it before it makes the call. Taken at face value, the second report would end whatever
    // action had followed.
    board.on_calibrate = [](std::function<void()> done) {
        done();
        done();  // a second report is ignored
    };
    // The wait of 90 s keeps the clock running, so that a calibration time-out left behind would
    // have time to fire and fail the run.
    const Result r = play("calibrate\npress 0\nwait 90s\n");
    EXPECT_TRUE(r.ok) << r.failures.front();
    EXPECT_EQ(board.log, (std::vector<FakeBoard::Stimulus>{{0, "calibrate"}, {0, "press 0 200ms"}}));
}

// Nothing calls done on this board, so the time-out has to end the action. The shorter limit given
// in the options is what appears in the message and in the finishing time.
TEST_F(Run, CalibrateThatNeverEndsTimesOut) {
    Options options;
    options.calibrate_timeout = millis(5000);
    const Result r = play("calibrate\npress 0\n", options);
    EXPECT_EQ(r.failures, std::vector<std::string>{"t.kuvo:1: calibrate not finished after 5s"});
    EXPECT_EQ(r.finished, millis(5000));
}

// An exception from the board becomes a failure with the line, the action and the exception's
// text, and does not leave the executor. It ends the run even without stop_at_first_failure, so
// the press is not carried out.
TEST_F(Run, ATargetErrorEndsTheRunWithItsLine) {
    board.screenshot_fails = true;
    const Result r = play("wait 1s\nscreenshot a.png\npress 1\n");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.failures, std::vector<std::string>{"t.kuvo:2: screenshot a.png: disk full"});
    EXPECT_TRUE(board.log.empty());
}

// With no action to run the result still has to be reported, once and at time 0; play() checks the
// count.
TEST_F(Run, AnEmptyScriptFinishesAtOnce) {
    const Result r = play("# nothing\n");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.finished, 0u);
}

TEST_F(Run, CallbacksLeftAfterTheExecutorIsGoneDoNothing) {
    bool finished = false;
    {
        Executor executor(parse("wait 1s\npress 1\n"), board, kFont);
        // Leaves a wait of 1 s pending as the executor goes out of scope. Running the board
        // afterwards moves the clock on, and what the executor had scheduled must neither touch
        // the destroyed object nor report an end or press a key.
        executor.start([&](const Result &) { finished = true; });
    }
    board.run();
    EXPECT_FALSE(finished);
    EXPECT_TRUE(board.log.empty());
}

}  // namespace
