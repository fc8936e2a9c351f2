/*
 * Carries out one monitor line on the board. operator() answers help, reset and time itself and
 * hands other lines to action(), which puts in a missing `for`, lets the scenario parser read the
 * line as a script of one action, and passes the result to the scenario target according to its
 * type. A line that cannot be done ends in std::invalid_argument, whose message
 * Protocol::monitor() shows to the user.
 */
#include "gdb/monitor.h"

#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace vboard::gdb {

namespace {

constexpr std::string_view kHelp =
    "monitor commands:\n"
    "  reset halt              board and core to power-on, halted at the reset vector\n"
    "  time                    virtual time and mclk\n"
    "  history                 what the debugger's recording holds, for going back\n"
    "  press KEYS [for] TIME   hold keys (5 or 5+9), by default 200ms\n"
    "  touch X Y [for] TIME    touch the screen point (off the screen too), by default 100ms\n"
    "  touch raw VX VY [for] TIME   touch where the panel gives these codes (0..1023)\n"
    "  type \"TEXT\"             bytes into the serial console\n"
    "  input tone HZ | FILE.wav | silence\n"
    "  screenshot FILE.png     the LCD, into the run's out folder\n"
    "  expect CONDITION        whether a scenario condition holds now\n"
    "Keys and touches let go once the board has run for their time.";

std::vector<std::string> words(std::string_view line) {
    std::vector<std::string> out;
    std::istringstream in{std::string(line)};
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// `press 5 2.5s`, `touch 280 150 100ms` and `touch raw 900 600 1s` as the
// scenario says them, with `for`.
std::string with_for(std::string_view line) {
    const std::vector<std::string> w = words(line);
    size_t hold_at = 0;
    if (!w.empty() && w[0] == "press") hold_at = 2;
    // hold_at is the index of the word that would be the time: 3 in `touch 280 150 100ms`, 4 in
    // `touch raw 900 600 1s`.
    if (!w.empty() && w[0] == "touch") hold_at = w.size() > 1 && w[1] == "raw" ? 4 : 3;
    // The line is rebuilt only when the time is its last word and parses as a duration. Otherwise
    // the original text is returned untouched, so the parser reports its own error and the spacing
    // inside the quotes of a `type` command survives.
    if (hold_at == 0 || w.size() != hold_at + 1 || w[hold_at] == "for" || !scenario::parse_duration(w[hold_at])) {
        return std::string(line);
    }
    std::string out;
    for (size_t i = 0; i < w.size(); ++i) out += (i == hold_at ? " for " : i == 0 ? "" : " ") + w[i];
    return out;
}

}  // namespace

std::string time_text(const Clock &clock) {
    const Picos now = clock.now();
    char text[96];
    // The remainder below a second is in picoseconds; divided by 1000 it is nanoseconds, which
    // fill the nine digits. 1.5 s leaves 500000000000 ps, printed as 500000000.
    std::snprintf(text, sizeof text, "virtual time %llu.%09llu s (mclk %.6g MHz)",
                  static_cast<unsigned long long>(now / kPicosPerSecond),
                  static_cast<unsigned long long>(now % kPicosPerSecond / 1000), clock.mclk() / 1e6);
    return text;
}

BoardMonitor::BoardMonitor(Board &board, scenario::Target &target, scenario::Font font, std::filesystem::path out_dir,
                           std::function<void()> reset_halt, std::filesystem::path ends_up)
    : board_(board),
      target_(target),
      font_(font),
      out_dir_(std::move(out_dir)),
      reset_halt_(std::move(reset_halt)),
      ends_up_(std::move(ends_up)) {}

std::string BoardMonitor::operator()(std::string_view line) {
    const std::vector<std::string> w = words(line);
    if (w.empty() || w == std::vector<std::string>{"help"}) return std::string(kHelp);
    if (w[0] == "reset") {
        if (w != std::vector<std::string>{"reset", "halt"}) {
            throw std::invalid_argument("monitor: only 'reset halt' (the core stays halted at the reset vector)");
        }
        reset_halt_();
        return "board reset; the core is halted at the reset vector";
    }
    if (w[0] == "time") {
        if (w.size() != 1) throw std::invalid_argument("monitor: 'time' takes nothing after it");
        return time_text(board_.clock);
    }
    return action(line);
}

std::string BoardMonitor::action(std::string_view line) {
    scenario::Script script;
    try {
        script = scenario::parse_text(with_for(line), "monitor");
    } catch (const scenario::ScriptError &e) {
        std::string what = e.what();
        // The prefix is the source name given to parse_text() and a line number, 11 characters in
        // all, and says nothing useful about a single typed line.
        if (what.starts_with("monitor:1: ")) what.erase(0, 11);
        throw std::invalid_argument("monitor: " + what + " ('monitor help' lists the commands)");
    }
    // front() below needs an action to be there, and with several only the first would be done.
    if (script.actions.size() != 1) throw std::invalid_argument("monitor: one command at a time");
    const scenario::Command &command = script.actions.front().command;
    if (const auto *p = std::get_if<scenario::Press>(&command)) {
        target_.press(p->keys, p->hold);
    } else if (const auto *t = std::get_if<scenario::Touch>(&command)) {
        if (t->raw)
            target_.touch_raw(static_cast<uint16_t>(t->x), static_cast<uint16_t>(t->y), t->hold);
        else
            target_.touch(t->x, t->y, t->hold);
    } else if (const auto *s = std::get_if<scenario::TypeText>(&command)) {
        target_.type(s->text);
    } else if (const auto *in = std::get_if<scenario::SetInput>(&command)) {
        target_.set_input(in->source);
    } else if (const auto *s = std::get_if<scenario::Screenshot>(&command)) {
        const std::filesystem::path path = out_dir_ / s->file;
        target_.screenshot(path);
        // While the run lasts the file is in out_dir_; when that folder is to become another one,
        // both paths are given so that the user finds the file at either time.
        if (ends_up_.empty() || ends_up_ == out_dir_) return "wrote " + path.string();
        return "wrote " + path.string() + ", which is " + (ends_up_ / s->file).string() + " once the run is over";
    } else if (const auto *e = std::get_if<scenario::Expect>(&command)) {
        const scenario::Observation o = scenario::evaluate(e->condition, target_, font_);
        // A condition that does not hold is an ordinary answer with the value seen, not an
        // exception, so the debugger gets no error for it.
        return std::string(o.holds ? "holds" : "does not hold") + ": " + scenario::describe(e->condition) + ", seen " + o.seen;
    } else {
        // What is left are commands that take virtual time, which cannot pass while the core is
        // halted.
        throw std::invalid_argument("monitor: '" + scenario::describe(command) +
                                    "' needs the board to run; continue it, or use a scenario");
    }
    return scenario::describe(command);
}

}  // namespace vboard::gdb
