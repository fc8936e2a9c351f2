// Canonical script text of conditions and actions, for failure messages and
// progress reports; parse_text reads every text made here back unchanged.
#include "scenario.h"

#include <algorithm>

#include <cstdlib>
#include <cstdio>

namespace vboard::scenario {

namespace {

// Joins the lambdas of one std::visit into a single overload set, so the alternative's type picks
// the lambda. An alternative that no lambda accepts stops the build, so a new condition or command
// has to get its text here.
template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};
template <typename... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;  // for compilers without C++20's aggregate deduction (clang 14)

std::string on_off(bool on) { return on ? "on" : "off"; }

// The shortest text that reads back as `v`.
std::string number(double v) {
    char text[32];
    // Adds digits until strtod gives the same value again. 440 fails with one digit ("4e+02" is
    // 400) and returns as "4.4e+02" with two, a form Args::real accepts. 17 digits tell any two
    // doubles apart, which also ends the loop for a value that compares equal to nothing.
    for (int digits = 1;; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, v);
        if (digits == 17 || std::strtod(text, nullptr) == v) return text;
    }
}

// A file name as a word, quoted when it would not read back as one.
std::string path_text(const std::filesystem::path &path) {
    // The words tone and silence are keywords after "input" unless quoted, because Args::accept
    // passes over quoted tokens. An empty name would leave no token at all.
    const std::string text = path.string();
    // Spaces, control characters (a line break would end the line) and the
    // tokenizer's own marks need quotes.
    const bool plain = !text.empty() && text != "tone" && text != "silence" &&
                       std::none_of(text.begin(), text.end(), [](char c) {
                           // Without the cast, bytes from 0x80 up are negative where char is
                           // signed and would count as control characters, so UTF-8 names would be
                           // quoted.
                           const auto u = static_cast<unsigned char>(c);
                           return u <= ' ' || u == 0x7f || c == '"' || c == '#' || c == '\\';
                       });
    return plain ? text : quote(text);
}

}  // namespace

// Reverses the quoted branch of tokenize. The result is printable ASCII on one line; a UTF-8
// letter such as c3 a9 becomes \xc3\xa9 and is put together again byte by byte.
std::string quote(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) {
                // Room for the backslash, the x, two digits and the terminating null. Two digits
                // are fixed on both sides, so byte 01 followed by the letter a gives \x01a and the
                // a is not taken for a third digit.
                char hex[5];
                std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(c));
                out += hex;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

// `named` remembers how the script wrote the level: the number that equals kWhite stays a number
// unless the word was used.
std::string level_name(uint8_t level, bool named) {
    if (named && level == kWhite) return "white";
    if (named && level == kBlack) return "black";
    return std::to_string(level);
}

std::string_view screen_name(ScreenKind screen) {
    switch (screen) {
        case ScreenKind::Tracks: return "tracks";
        case ScreenKind::Editor: return "editor";
        case ScreenKind::Calibration: return "calibration";
    }
    // Reached only by a value outside the enumerators; leaving out a default lets compilers warn
    // when a new screen has no name.
    return "?";
}

// Words come in the order parse_condition consumes them, so a change to one needs the same change
// in the other.
std::string describe(const Condition &condition) {
    std::string text = std::visit(
        Overloaded{
            [](const PixelIs &p) {
                return "pixel " + std::to_string(p.x) + " " + std::to_string(p.y) + " is " + level_name(p.level, p.named);
            },
            [](const AreaIs &a) {
                return "area " + std::to_string(a.x) + " " + std::to_string(a.y) + " " + std::to_string(a.w) + " " +
                       std::to_string(a.h) + (a.every ? " is " : " has ") + level_name(a.level, a.named);
            },
            [](const TextAt &t) {
                return "text " + quote(t.text) + " at " + std::to_string(t.x) + " " + std::to_string(t.y) +
                       (t.x2 ? " x2" : "");
            },
            [](const MarkerIs &m) {
                return (m.as_track ? "track " : "marker ") + std::to_string(m.track) + " " + on_off(m.on);
            },
            [](const ScreenIs &s) { return "screen is " + std::string(screen_name(s.screen)); },
            [](const EditorQuarter &q) { return "editor quarter " + std::to_string(q.quarter); },
            [](const EditorStep &e) { return "editor step " + std::to_string(e.step) + " " + on_off(e.on); },
            [](const SegsShow &s) {
                // The parser takes both "segs off" and "segs shows off" for an empty digit; this
                // is the one form given back.
                if (!s.digit) return std::string("segs off");
                return std::string("segs shows ") + kSegsDigits[*s.digit];
            },
            [](const LedIs &l) { return std::string("led ") + (l.right ? "right " : "left ") + on_off(l.on); },
            [](const LcdIs &l) { return "lcd " + on_off(l.on); },
            [](const UartContains &u) { return "uart contains " + quote(u.text); },
            [](const AudioSilent &a) { return "audio silent for " + format_duration(a.window); },
            [](const AudioAbove &a) {
                return "audio level above " + std::to_string(a.level) + " for " + format_duration(a.window);
            },
            [](const AudioRepeats &a) { return "audio repeats every " + std::to_string(a.steps) + " steps"; },
        },
        condition.probe);
    return condition.negated ? "not " + text : text;
}

// Holds, timeouts and tone levels are written out even where the script left them to the defaults.
// The executor's fingerprint hashes this text, so a changed default or wording makes older
// snapshots refuse to resume.
std::string describe(const Command &command) {
    return std::visit(
        Overloaded{
            [](const Wait &w) { return "wait " + format_duration(w.duration); },
            [](const WaitUntil &w) {
                return "wait until " + describe(w.condition) + " timeout " + format_duration(w.timeout);
            },
            [](const WaitStable &w) {
                return "wait until screen stable for " + format_duration(w.quiet) + " timeout " +
                       format_duration(w.timeout);
            },
            [](const Press &p) {
                std::string keys;
                // Keys 1 and 4 become "1+4", the single word parse_keys splits again.
                for (int k : p.keys) keys += (keys.empty() ? "" : "+") + std::to_string(k);
                return "press " + keys + " for " + format_duration(p.hold);
            },
            [](const Touch &t) {
                return std::string(t.raw ? "touch raw " : "touch ") + std::to_string(t.x) + " " + std::to_string(t.y) + " for " + format_duration(t.hold);
            },
            [](const Calibrate &) { return std::string("calibrate"); },
            [](const SetInput &in) {
                return std::visit(Overloaded{
                                      [](const Silence &) { return std::string("input silence"); },
                                      [](const Tone &t) {
                                          return "input tone " + number(t.hz) + " level " + number(t.level);
                                      },
                                      [](const WavFile &f) { return "input " + path_text(f.path); },
                                  },
                                  in.source);
            },
            [](const TypeText &t) { return "type " + quote(t.text); },
            [](const Screenshot &s) { return "screenshot " + path_text(s.file); },
            [](const Snapshot &s) { return "snapshot " + path_text(s.file); },
            [](const Expect &e) { return "expect " + describe(e.condition); },
        },
        command);
}

}  // namespace vboard::scenario
