// Scenario parser: one action a line (ended by LF, CR LF or CR; a UTF-8
// byte order mark at the start is skipped), `#` comments, quoted strings with
// the escapes \n \r \t \" \\ and \xNN. Every line is checked completely (ranges,
// file names, trailing words) before anything runs.
#include "scenario.h"

#include "file_name.h"
#include "input_file.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <charconv>
#include <cmath>
#include <sstream>
#include <string>
#include <tuple>

namespace vboard::scenario {

ScriptError::ScriptError(const std::string &file, int line_no, const std::string &what)
    : std::runtime_error(line_no > 0 ? file + ":" + std::to_string(line_no) + ": " + what : file + ": " + what),
      line(line_no) {}

// For messages that already carry their file and line, as parse_text collects them.
ScriptError::ScriptError(const std::string &messages, int first_line) : std::runtime_error(messages), line(first_line) {}

namespace {

// The picoseconds of a well-formed duration, however long; nullopt when malformed.
std::optional<unsigned __int128> duration_picos(std::string_view text) {
    struct Unit {
        std::string_view suffix;
        int digits;  // log10 of picoseconds per unit
    };
    // "s" has to come last: "5ms" ends in it too, and would be taken as "5m" seconds and refused.
    static constexpr std::array<Unit, 3> kUnits{{{"us", 6}, {"ms", 9}, {"s", 12}}};
    for (const Unit &unit : kUnits) {
        if (!text.ends_with(unit.suffix)) continue;
        std::string_view number = text.substr(0, text.size() - unit.suffix.size());
        size_t dot = number.find('.');
        std::string_view whole = number.substr(0, dot);
        std::string_view frac = dot == std::string_view::npos ? std::string_view{} : number.substr(dot + 1);
        auto all_digits = [](std::string_view s) {
            return s.find_first_not_of("0123456789") == std::string_view::npos;
        };
        // At most 20 whole digits keep the sum within 128 bits: 10^20 seconds are 10^32 ps, and
        // the type holds about 3.4 * 10^38. An empty whole part refuses ".5s".
        if (whole.empty() || !all_digits(whole) || !all_digits(frac) || whole.size() > 20) return std::nullopt;
        if (dot != std::string_view::npos && frac.empty()) return std::nullopt;
        // Digits finer than a picosecond are refused rather than rounded: "us" takes 6 decimals,
        // "ms" 9 and "s" 12.
        if (frac.size() > static_cast<size_t>(unit.digits)) return std::nullopt;
        unsigned __int128 scale = 1;
        for (int i = 0; i < unit.digits; ++i) scale *= 10;
        unsigned __int128 ps = 0;
        for (char c : whole) ps = ps * 10 + static_cast<unsigned>(c - '0');
        ps *= scale;
        // Integer arithmetic throughout, so nothing is rounded. "1.25ms" has scale 10^9; the two
        // decimals leave frac_value 25 and frac_scale 10^7, which makes 1000000000 + 250000000 ps.
        unsigned __int128 frac_value = 0, frac_scale = scale;
        for (char c : frac) {
            frac_value = frac_value * 10 + static_cast<unsigned>(c - '0');
            frac_scale /= 10;
        }
        return ps + frac_value * frac_scale;
    }
    return std::nullopt;
}

}  // namespace

// Compares in the wide type before narrowing, so a huge duration cannot wrap into a valid one.
// Malformed and too long both give nullopt; Args::duration tells them apart for its message.
std::optional<Picos> parse_duration(std::string_view text) {
    const std::optional<unsigned __int128> ps = duration_picos(text);
    if (!ps || *ps > kLongestDuration) return std::nullopt;
    return static_cast<Picos>(*ps);
}

// Uses the largest unit that t reaches and writes the rest as exact decimals, so no picosecond is
// lost. Zero comes out as "0us".
std::string format_duration(Picos t) {
    const auto [unit, suffix] = t >= kPicosPerSecond ? std::pair{kPicosPerSecond, "s"}
                                : t >= kPicosPerMs   ? std::pair{kPicosPerMs, "ms"}
                                                     : std::pair{kPicosPerUs, "us"};
    std::string text = std::to_string(t / unit);
    if (Picos frac = t % unit; frac != 0) {
        std::string digits = std::to_string(frac);
        // Puts back the zeros that to_string drops. For 1050000000 ps the remainder 50000000 has 8
        // digits where a millisecond needs 9, so it becomes "050000000", and with the end zeros
        // cut the text is "1.05ms".
        digits.insert(0, std::to_string(unit).size() - 1 - digits.size(), '0');
        digits.erase(digits.find_last_not_of('0') + 1);
        text += "." + digits;
    }
    return text + suffix;
}

namespace {

// A fault on the current line; the caller adds "FILE:LINE: ".
struct LineError {
    std::string what;
};

// `quoted` has to be kept beside the text: a quoted word is not matched as a keyword, so a file
// called tone can be given as "tone" in quotes.
struct Token {
    std::string text;
    bool quoted = false;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Gives no tokens for a blank line or a comment, which parse_text then skips. Faults are thrown as
// LineError without a place, since the line number is not known here.
std::vector<Token> tokenize(std::string_view line) {
    std::vector<Token> tokens;
    size_t i = 0;
    while (i < line.size()) {
        if (is_space(line[i])) {
            ++i;
            continue;
        }
        // Reached only outside quotes, so a # inside a quoted string is text.
        if (line[i] == '#') break;
        Token token;
        if (line[i] == '"') {
            token.quoted = true;
            // Leaves i on the closing quote; running out of line throws, so the loop has no other
            // way out.
            for (++i;; ++i) {
                if (i >= line.size()) throw LineError{"missing closing quote"};
                char c = line[i];
                if (c == '"') break;
                if (c != '\\') {
                    token.text += c;
                    continue;
                }
                // A backslash as the last character has nothing to escape, and reading on would go
                // past the line.
                if (++i >= line.size()) throw LineError{"missing closing quote"};
                switch (line[i]) {
                case 'n': token.text += '\n'; break;
                case 'r': token.text += '\r'; break;
                case 't': token.text += '\t'; break;
                case '"': token.text += '"'; break;
                case '\\': token.text += '\\'; break;
                case 'x': {
                    auto hex = [&](size_t at) {
                        // The cast matters because isxdigit is undefined for negative values,
                        // which bytes from 0x80 up can be.
                        return at < line.size() && std::isxdigit(static_cast<unsigned char>(line[at]));
                    };
                    // Checked before stoi, which would otherwise throw its own exception type or
                    // accept a single digit.
                    if (!hex(i + 1) || !hex(i + 2)) throw LineError{"\\x needs two hexadecimal digits"};
                    token.text += static_cast<char>(std::stoi(std::string(line.substr(i + 1, 2)), nullptr, 16));
                    // i stands on the x; this moves it to the second digit and the loop's
                    // increment steps past it.
                    i += 2;
                    break;
                }
                default: throw LineError{std::string("unknown escape '\\") + line[i] + "'"};
                }
            }
            ++i;  // past the closing quote
            // Refuses "a"b as one run of characters, while a comment may follow the quote
            // directly.
            if (i < line.size() && !is_space(line[i]) && line[i] != '#')
                throw LineError{"missing space after closing quote"};
        } else {
            size_t end = i;
            while (end < line.size() && !is_space(line[end]) && line[end] != '#' && line[end] != '"') ++end;
            // Without this, ab"cd" would quietly become two words.
            if (end < line.size() && line[end] == '"')
                throw LineError{"stray quote after '" + std::string(line.substr(i, end - i)) + "'"};
            token.text = line.substr(i, end - i);
            i = end;
        }
        tokens.push_back(std::move(token));
    }
    return tokens;
}

// The words of one line after its action keyword, with the checks every
// argument needs. Messages start with the name of what is being parsed.
class Args {
public:
    // The context starts as the action keyword and is put in front of messages made by fail().
    Args(std::vector<Token> tokens, std::string context) : tokens_(std::move(tokens)), context_(std::move(context)) {}

    void set_context(std::string context) { context_ = std::move(context); }
    const std::string &context() const { return context_; }
    bool done() const { return pos_ == tokens_.size(); }

    [[noreturn]] void fail(const std::string &what) const { throw LineError{context_ + ": " + what}; }

    // The reference points into tokens_, which does not change after construction, so it stays
    // valid while the Args lives. Readers that need a word come through here and so report a
    // missing one the same way.
    const Token &next(std::string_view what) {
        if (done()) fail("missing " + std::string(what));
        return tokens_[pos_++];
    }
    // A quoted string is refused where a plain word is wanted, so "5" in quotes is not a number.
    std::string word(std::string_view what) {
        const Token &t = next(what);
        if (t.quoted) fail("expected " + std::string(what) + ", found \"" + t.text + "\"");
        return t.text;
    }
    std::string quoted(std::string_view what) {
        const Token &t = next(what);
        if (!t.quoted) fail("expected " + std::string(what) + " in double quotes, found '" + t.text + "'");
        return t.text;
    }
    // Consumes the next word if it is `keyword`.
    bool accept(std::string_view keyword) {
        if (done() || tokens_[pos_].quoted || tokens_[pos_].text != keyword) return false;
        ++pos_;
        return true;
    }
    void expect(std::string_view keyword) {
        // Has to come before the second message, which reads the token at pos_.
        if (done()) fail("missing '" + std::string(keyword) + "'");
        if (!accept(keyword)) fail("expected '" + std::string(keyword) + "', found '" + tokens_[pos_].text + "'");
    }
    // parse_text calls this after the command is read; it is what refuses trailing words.
    void end() const {
        if (!done()) fail("unexpected '" + tokens_[pos_].text + "'");
    }

    int integer(std::string_view what, int lo, int hi) { return checked_int(word(what), what, lo, hi); }
    // from_chars takes no leading space or plus sign. Text left over, as in "12x", is not a
    // number; digits too many for long long are consumed to the end and so are reported as out of
    // range instead. The int bounds make the final cast exact.
    int checked_int(const std::string &text, std::string_view what, int lo, int hi) const {
        long long value = 0;
        const char *first = text.data(), *last = text.data() + text.size();
        auto [ptr, ec] = std::from_chars(first, last, value);
        if (ec == std::errc::invalid_argument || ptr != last)
            fail(std::string(what) + " '" + text + "' is not a number");
        if (ec == std::errc::result_out_of_range || value < lo || value > hi)
            fail(std::string(what) + " " + text + " out of range " + std::to_string(lo) + ".." + std::to_string(hi));
        return static_cast<int>(value);
    }
    double real(std::string_view what, double lo, double hi) {
        std::string text = word(what);
        // Decimal only, as written in a script: no sign '+', no hexadecimal.
        char *end = nullptr;
        // strtod sets errno on overflow but does not clear it, so an older error would be taken
        // for this one.
        errno = 0;
        // The refused forms skip strtod and leave `end` null, so the next test turns them down
        // with the same message. isfinite is needed there because strtod itself accepts "inf" and
        // "nan".
        const double value = text.empty() || text[0] == '+' || text.find_first_of("xX") != std::string::npos
                                 ? NAN
                                 : std::strtod(text.c_str(), &end);
        if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(value))
            fail(std::string(what) + " '" + text + "' is not a number");
        if (value < lo || value > hi) {
            // A stream prints the bounds as 0..1, where std::to_string would give six decimals.
            std::ostringstream range;
            range << lo << ".." << hi;
            fail(std::string(what) + " " + text + " out of range " + range.str());
        }
        return value;
    }
    // Throws LineError directly, so these messages carry no context in front. It uses
    // duration_picos rather than parse_duration to give a too long duration its own message.
    Picos duration() {
        std::string text = word("duration");
        const std::optional<unsigned __int128> ps = duration_picos(text);
        if (!ps) throw LineError{"bad duration '" + text + "'"};
        if (*ps > kLongestDuration)
            throw LineError{"duration " + text + " is longer than " + format_duration(kLongestDuration) + ", the longest"};
        return static_cast<Picos>(*ps);
    }
    bool on_off() {
        std::string text = word("on or off");
        if (text == "on") return true;
        if (text == "off") return false;
        fail("expected on or off, found '" + text + "'");
    }
    // A level, and whether it was named (white, black).
    std::pair<uint8_t, bool> level() {
        std::string text = word("level");
        // The flag travels with the level into the condition, so that describe() gives the word
        // back.
        if (text == "white") return {kWhite, true};
        if (text == "black") return {kBlack, true};
        return {static_cast<uint8_t>(checked_int(text, "level", 0, 15)), false};
    }
    // The next word without consuming it, if it is `keyword`, `ahead` words on.
    bool next_is(std::string_view keyword, size_t ahead = 0) const {
        return pos_ + ahead < tokens_.size() && !tokens_[pos_ + ahead].quoted && tokens_[pos_ + ahead].text == keyword;
    }
    std::filesystem::path file(std::string_view what) {
        const Token &t = next(what);
        // Only a quoted "" can be empty, as a bare word has at least one character. Bare and
        // quoted names are both taken.
        if (t.text.empty()) fail("empty file name");
        if (const std::optional<std::string> fault = assets::file_name_fault(t.text)) {
            fail("file name " + quote(t.text) + " " + *fault);
        }
        return t.text;
    }

private:
    std::vector<Token> tokens_;
    std::string context_;
    size_t pos_ = 0;
};

// A file the script writes: into the run's out folder and nowhere else,
// ending in `extension`; `what` names such files in messages.
std::filesystem::path out_folder_file(Args &args, const std::string &extension, const std::string &what) {
    std::filesystem::path file = args.file("file name");
    // The comparison is exact, so "a.PNG" is refused, and so is ".png" alone, which counts as a
    // name without an extension.
    if (file.extension() != extension) args.fail("file name '" + file.string() + "' does not end in " + extension);
    // The executor joins the name to the output folder with operator/, and an absolute right-hand
    // side would replace that folder.
    if (file.is_absolute() || file.has_root_path()) {
        args.fail("file name '" + file.string() + "' is absolute: " + what + " are named inside the out folder");
    }
    // Looks at whole path parts, so "a..b.png" is fine while "x/../y.png" is refused, even though
    // it would end up inside.
    for (const auto &part : file) {
        if (part == "..") args.fail("file name '" + file.string() + "' climbs out of the out folder with '..'");
    }
    if (file.string().starts_with("-")) {
        args.fail("file name '" + file.string() + "' looks like an option, not a file name (write ./" + file.string() +
                  " for a file of that name)");
    }
    return file;
}

// Reads one condition and leaves what follows, such as a timeout, to the caller. The context
// changes to the condition's kind, so a message reads "pixel: missing x", and stays so on return.
Condition parse_condition(Args &args) {
    Condition c;
    // Takes one "not"; a second would be read as the condition's name and refused as unknown.
    c.negated = args.accept("not");
    const std::string action = args.context();
    const std::string kind = args.word("condition");
    args.set_context(kind);
    if (kind == "pixel") {
        PixelIs p;
        p.x = args.integer("x", 0, kScreenWidth - 1);
        p.y = args.integer("y", 0, kScreenHeight - 1);
        args.expect("is");
        std::tie(p.level, p.named) = args.level();
        c.probe = p;
    } else if (kind == "area") {
        AreaIs a;
        a.x = args.integer("x", 0, kScreenWidth - 1);
        a.y = args.integer("y", 0, kScreenHeight - 1);
        // The limit shrinks with the position so that the area ends on the screen: at the last
        // column the width can only be 1.
        a.w = args.integer("width", 1, kScreenWidth - a.x);
        a.h = args.integer("height", 1, kScreenHeight - a.y);
        std::string verb = args.word("'is' or 'has'");
        if (verb != "is" && verb != "has") args.fail("expected 'is' or 'has', found '" + verb + "'");
        a.every = verb == "is";
        std::tie(a.level, a.named) = args.level();
        c.probe = a;
    } else if (kind == "text") {
        TextAt t;
        t.text = args.quoted("text");
        if (t.text.empty()) args.fail("empty text");
        args.expect("at");
        t.x = args.integer("x", 0, kScreenWidth - 1);
        t.y = args.integer("y", 0, kScreenHeight - 1);
        t.x2 = args.accept("x2");
        const int scale = t.x2 ? 2 : 1;
        // A character takes 8 by 16 pixels, doubled by x2, and is counted in bytes. Four
        // characters at x 10 end at 10 + 4 * 8 = 42, or at 74 with x2. Ending exactly at the
        // screen's edge is allowed.
        if (t.x + static_cast<int>(t.text.size()) * 8 * scale > kScreenWidth || t.y + 16 * scale > kScreenHeight)
            args.fail("\"" + t.text + "\" at " + std::to_string(t.x) + " " + std::to_string(t.y) +
                      " does not fit on the screen");
        c.probe = t;
    } else if (kind == "marker" || kind == "track") {
        MarkerIs m;
        m.track = args.integer("track", 0, kKeys - 1);
        m.on = args.on_off();
        // Both words make the same condition; the flag only keeps the script's own word for
        // describe().
        m.as_track = kind == "track";
        c.probe = m;
    } else if (kind == "editor") {
        const std::string what = args.word("'quarter' or 'step'");
        if (what == "quarter") {
            c.probe = EditorQuarter{args.integer("quarter", 0, 3)};
        } else if (what == "step") {
            EditorStep e;
            e.step = args.integer("step", 0, 31);
            e.on = args.on_off();
            c.probe = e;
        } else {
            args.fail("expected 'quarter' or 'step', found '" + what + "'");
        }
    } else if (kind == "segs") {
        SegsShow s;
        // "segs off" and "segs shows off" both leave the digit empty, which stands for a dark
        // display.
        if (!args.accept("off")) {
            args.expect("shows");
            if (!args.accept("off")) {
                std::string digit = args.word("digit");
                // Ensures stoi gets exactly one hexadecimal digit, so it cannot throw: "b" gives
                // 11.
                if (digit.size() != 1 || !std::isxdigit(static_cast<unsigned char>(digit[0])))
                    args.fail("bad digit '" + digit + "' (0-9, a-f or off)");
                s.digit = static_cast<uint8_t>(std::stoi(digit, nullptr, 16));
            }
        }
        c.probe = s;
    } else if (kind == "led") {
        LedIs l;
        std::string side = args.word("left or right");
        if (side != "left" && side != "right") args.fail("expected left or right, found '" + side + "'");
        l.right = side == "right";
        l.on = args.on_off();
        c.probe = l;
    } else if (kind == "lcd") {
        c.probe = LcdIs{args.on_off()};
    } else if (kind == "uart") {
        args.expect("contains");
        UartContains u{args.quoted("text")};
        if (u.text.empty()) args.fail("empty text");
        c.probe = u;
    } else if (kind == "audio") {
        if (args.accept("silent")) {
            args.expect("for");
            c.probe = AudioSilent{args.duration()};
        } else if (args.accept("level")) {
            args.expect("above");
            AudioAbove a;
            a.level = args.integer("level", 0, 32767);
            args.expect("for");
            a.window = args.duration();
            c.probe = a;
        } else if (args.accept("repeats")) {
            args.expect("every");
            c.probe = AudioRepeats{args.integer("steps", 1, kMaxRepeatSteps)};
            args.expect("steps");
        } else {
            args.fail("expected 'silent', 'level' or 'repeats'");
        }
    } else if (kind == "screen") {
        if (args.accept("is")) {
            const std::string which = args.word("tracks, editor or calibration");
            ScreenIs s;
            if (which == "tracks") s.screen = ScreenKind::Tracks;
            else if (which == "editor") s.screen = ScreenKind::Editor;
            else if (which == "calibration") s.screen = ScreenKind::Calibration;
            else args.fail("expected tracks, editor or calibration, found '" + which + "'");
            c.probe = s;
        } else {
            // Stability needs time to observe and so is no condition. The plain "wait until screen
            // stable" form is taken by parse_command before it gets here; "expect screen stable"
            // and "wait until not screen stable" do arrive here.
            args.set_context("screen stable");
            args.fail("'screen is tracks|editor|calibration', or 'wait until screen stable for <duration>', which "
                      "watches the screen over time");
        }
    } else {
        // Goes back to the action's name, since the unknown word is no useful heading for the
        // message.
        args.set_context(action);
        args.fail("unknown condition '" + kind + "'");
    }
    return c;
}

// Only a hold written in the script is checked; the fallback is returned as it is.
Picos optional_hold(Args &args, Picos fallback) {
    if (!args.accept("for")) return fallback;
    Picos hold = args.duration();
    if (hold == 0) args.fail("hold time must be above 0");
    return hold;
}

// Splits one word such as "1+4+7" and keeps the order written. An empty piece, as in "1+", fails
// as not a number. With spaces around the plus only the first key is read, and the rest is refused
// as trailing words.
std::vector<int> parse_keys(Args &args) {
    std::string text = args.word("key");
    std::vector<int> keys;
    size_t start = 0;
    for (;;) {
        size_t plus = text.find('+', start);
        // For the last key `plus` is npos, and the huge count then simply takes the rest of the
        // word.
        int key = args.checked_int(text.substr(start, plus - start), "key", 0, kKeys - 1);
        for (int k : keys)
            if (k == key) args.fail("key " + std::to_string(key) + " given twice");
        keys.push_back(key);
        if (plus == std::string::npos) break;
        start = plus + 1;
    }
    return keys;
}

// Consumes the words its action knows and leaves any others for the caller's end(). `dir` is the
// script's folder, used to find input files.
Command parse_command(const Token &keyword, Args &args, const std::filesystem::path &dir) {
    if (keyword.quoted) throw LineError{"expected an action, found \"" + keyword.text + "\""};
    const std::string &name = keyword.text;
    if (name == "wait") {
        if (!args.accept("until")) return Wait{args.duration()};
        // Looks two words ahead without consuming them: "screen is ..." is an ordinary condition
        // and has to reach parse_condition whole, while "screen" followed by anything else is
        // taken as the stable form.
        if (args.next_is("screen") && !args.next_is("is", 1)) {
            args.expect("screen");
            args.set_context("screen stable");
            args.expect("stable");
            args.expect("for");
            WaitStable w;
            w.quiet = args.duration();
            if (w.quiet == 0) args.fail("quiet time must be above 0");
            if (args.accept("timeout")) w.timeout = args.duration();
            // Such a wait could not succeed, as the deadline would come first. The default timeout
            // is held to this too, so a long quiet time needs a timeout of its own.
            if (w.timeout < w.quiet)
                args.fail("timeout " + format_duration(w.timeout) + " is shorter than the quiet time " +
                          format_duration(w.quiet));
            return w;
        }
        WaitUntil w;
        w.condition = parse_condition(args);
        // parse_condition left the condition's kind as context; a fault in what follows belongs to
        // the wait.
        args.set_context("wait");
        if (args.accept("timeout")) w.timeout = args.duration();
        return w;
    }
    if (name == "press") {
        Press p;
        p.keys = parse_keys(args);
        p.hold = optional_hold(args, kDefaultPressHold);
        return p;
    }
    if (name == "touch") {
        Touch t;
        t.raw = args.accept("raw");
        if (t.raw) {
            args.set_context("touch raw");
            t.x = args.integer("x code", 0, kTouchCodeMax);
            t.y = args.integer("y code", 0, kTouchCodeMax);
        } else {
            t.x = args.integer("x", kTouchXMin, kTouchXMax);
            t.y = args.integer("y", kTouchYMin, kTouchYMax);
        }
        t.hold = optional_hold(args, kDefaultTouchHold);
        return t;
    }
    if (name == "calibrate") return Calibrate{};
    if (name == "input") {
        // accept() passes over quoted words, so input "silence" in quotes goes on to the file
        // branch below.
        if (args.accept("silence")) return SetInput{Silence{}};
        if (args.accept("tone")) {
            Tone tone;
            tone.hz = args.real("frequency", kLowestToneHz, kHighestToneHz);
            if (args.accept("level")) tone.level = args.real("level", 0, 1);
            return SetInput{tone};
        }
        std::filesystem::path file = args.file("file, 'tone' or 'silence'");
        // Relative names are looked up beside the script, not in the working directory.
        std::filesystem::path resolved = file.is_absolute() ? file : dir / file;
        std::error_code ec;
        // The error_code form reports failure as false; the throwing one would raise an exception
        // that parse_text does not collect as a fault of this line.
        if (!std::filesystem::is_regular_file(resolved, ec)) args.fail("no such file '" + resolved.string() + "'");
        try {
            // Read while parsing, so that a bad recording is reported with its line before the
            // script starts.
            return SetInput{read_input_file(resolved)};
        } catch (const AudioFileError &e) {
            args.fail(e.what());
        }
    }
    if (name == "type") return TypeText{args.quoted("text")};
    if (name == "screenshot") return Screenshot{out_folder_file(args, ".png", "screenshots")};
    if (name == "snapshot") return Snapshot{out_folder_file(args, ".snap", "snapshots")};
    if (name == "expect") return Expect{parse_condition(args)};
    throw LineError{"unknown action '" + name + "'"};
}

}  // namespace

// The samples sit behind a shared pointer to const, so copies of the command share one recording.
WavFile read_input_file(const std::filesystem::path &path) {
    return WavFile{path, std::make_shared<const Audio>(read_wav(path))};
}

namespace {

constexpr std::string_view kByteOrderMark = "\xef\xbb\xbf";
constexpr size_t kLongestShownWord = 120;

// `what` with each word longer than kLongestShownWord cut short: a message
// names a faulty token, not all of a megabyte of it.
std::string cut_long_words(const std::string &what) {
    std::string out;
    size_t word = 0;
    for (const char c : what) {
        // Counts the bytes since the last space. A word of 200 keeps its first 120; the 121st adds
        // the dots once and the others add nothing.
        word = c == ' ' ? 0 : word + 1;
        if (word <= kLongestShownWord) out += c;
        else if (word == kLongestShownWord + 1) out += "...";
    }
    return out;
}

}  // namespace

// Returns a script only when every line parsed; otherwise one ScriptError carries the collected
// faults.
Script parse_text(std::string_view text, std::string file_name) {
    Script script;
    script.file = std::move(file_name);
    // Empty for a bare file name, which makes input files relative to the working directory.
    const std::filesystem::path dir = std::filesystem::path(script.file).parent_path();
    if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
    int line_no = 0;
    size_t pos = 0;
    // Every line is read: the first kMaxReportedErrors faults are reported together.
    std::string errors;
    int first_error_line = 0, error_count = 0;
    while (pos < text.size()) {
        // A line ends at LF, CR LF or a lone CR.
        const size_t eol = text.find_first_of("\r\n", pos);
        std::string_view line = text.substr(pos, eol == std::string_view::npos ? std::string_view::npos : eol - pos);
        // CR LF has to count as one ending, or every such line would advance the line number by
        // two. In "a\r\nb" the line ends at 1 and the next starts at 3. A line break at the very
        // end adds no further line.
        pos = eol == std::string_view::npos ? text.size() : eol + (text.substr(eol, 2) == "\r\n" ? 2 : 1);
        ++line_no;
        try {
            std::vector<Token> tokens = tokenize(line);
            if (tokens.empty()) continue;
            // Copied out before the erase, because the words left over become the Args and the
            // keyword serves as their context.
            Token keyword = tokens.front();
            tokens.erase(tokens.begin());
            Args args(std::move(tokens), keyword.text);
            Command command = parse_command(keyword, args, dir);
            // Comes before the push, so a line with trailing words adds no action.
            args.end();
            script.actions.push_back({line_no, std::move(command)});
        } catch (const LineError &e) {
            // Counting goes on past the reporting limit, since the closing message gives the
            // number of faults left out.
            if (error_count++ == 0) first_error_line = line_no;
            if (error_count <= kMaxReportedErrors) {
                errors += (errors.empty() ? "" : "\n") + script.file + ":" + std::to_string(line_no) + ": " +
                          cut_long_words(e.what);
            }
        }
    }
    if (error_count > kMaxReportedErrors) {
        errors += "\n" + script.file + ": " + std::to_string(error_count - kMaxReportedErrors) + " more line" +
                  (error_count - kMaxReportedErrors == 1 ? "" : "s") + " that cannot be parsed";
    }
    // The error's line is that of the first fault, though its text may name several.
    if (error_count > 0) throw ScriptError(errors, first_error_line);
    return script;
}

// A file that cannot be read, or is over kMaxScriptBytes, is reported as a ScriptError without a
// line, so callers handle one type for these faults. The path is passed on as the script's name,
// which makes input files resolve beside it.
Script parse_file(const std::filesystem::path &path) {
    std::vector<uint8_t> bytes;
    try {
        bytes = assets::read_bounded_file(path, kMaxScriptBytes, "a scenario may be");
    } catch (const assets::InputFileError &e) {
        throw ScriptError(path.string(), 0, e.reason());
    }
    // The view borrows `bytes`, which lives until the call returns; the script holds its own
    // copies of the texts.
    return parse_text(std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()), path.string());
}

}  // namespace vboard::scenario
