/*
 * Turns key, pen and mark events into timed actions and renders them as scenario text. Nothing is
 * recorded until start() has set the time origin; after that a stroke is held open while it lasts
 * and becomes an action when it ends. script() sorts the actions by their beginning, joins chords
 * and fills the gaps with waits, and write() stores that text. screen_checks() works apart from
 * the record: it tries candidate conditions on the target and returns those that hold, in the
 * wording mark() puts after `expect`.
 */
#include "run/session_record.h"

#include "output_file.h"
#include "scenario/scenario.h"

#include <algorithm>
#include <span>

namespace vboard {

using scenario::format_duration;

SessionRecord::SessionRecord(std::filesystem::path file, bool calibrate)
    : file_(std::move(file)), calibrate_(calibrate) {}

void SessionRecord::start(Picos now) {
    // The first call fixes the origin; later calls leave it alone.
    if (!start_) start_ = now;
}

void SessionRecord::key(int key, bool down, Picos now) {
    if (!start_) return;
    if (down) {
        // emplace leaves an existing entry as it is, so a repeated down for a held key keeps the
        // time of the first.
        down_.emplace(key, now);
        return;
    }
    const auto held = down_.find(key);
    // A release without a recorded press, such as a key already down before start(), is dropped.
    if (held == down_.end()) return;
    actions_.push_back({held->second, now - held->second, "press " + std::to_string(key), key});
    down_.erase(held);
}

// Only the change between touching and not touching counts: a new position while the pen is down
// is ignored, and the touch keeps its first point.
void SessionRecord::pen(std::optional<std::pair<int, int>> at, Picos now) {
    if (!start_) return;
    if (at && !touching_) {
        touching_.emplace(now, *at);
    } else if (!at && touching_) {
        const auto [since, where] = *touching_;
        actions_.push_back(
            {since, now - since, "touch " + std::to_string(where.first) + " " + std::to_string(where.second)});
        touching_.reset();
    }
}

// The screenshot and its checks share one time and have no hold, so playback puts no wait between
// them.
void SessionRecord::mark(Picos now, const std::vector<std::string> &checks) {
    if (!start_) return;
    const std::string shot = "mark-" + std::to_string(++marks_) + ".png";
    actions_.push_back({now, 0, "screenshot " + shot});
    for (const std::string &check : checks) actions_.push_back({now, 0, "expect " + check});
}

std::string SessionRecord::script() const {
    // In the order they began; the keys of a stroke that went down together as a chord.
    std::vector<Action> actions = actions_;
    // The sort must be stable: a mark's screenshot and checks have equal times and have to stay in
    // that order.
    std::stable_sort(actions.begin(), actions.end(), [](const Action &a, const Action &b) { return a.at < b.at; });
    std::vector<Action> merged;
    for (const Action &a : actions) {
        // Joined only with the action just before it, when both are key strokes begun at the same
        // instant. Keys 5 and 9 held 200 ms and 300 ms from one instant become one `press 5+9` for
        // 300 ms.
        Action *chord = !merged.empty() && a.key >= 0 && merged.back().key >= 0 && merged.back().at == a.at
                            ? &merged.back()
                            : nullptr;
        if (chord == nullptr) {
            merged.push_back(a);
            continue;
        }
        chord->text += "+" + std::to_string(a.key);
        chord->hold = std::max(chord->hold, a.hold);
    }

    std::string text = "# Played in kuvo-play's window and kept with --record; kuvo-run plays it back.\n";
    if (calibrate_) text += "calibrate\n";
    // The cursor is the time playback has reached. After a stroke from 0 to 500 ms, one begun at
    // 300 ms and held 200 ms gets no wait and moves the cursor to 700 ms; an action at 1000 ms
    // then waits 300 ms.
    Picos cursor = start_.value_or(0);
    for (const Action &a : merged) {
        if (a.at > cursor) text += "wait " + format_duration(a.at - cursor) + "\n";
        text += a.text;
        if (a.hold > 0) text += " for " + format_duration(a.hold);
        text += "\n";
        cursor = std::max(cursor, a.at) + a.hold;
    }
    return text;
}

const std::filesystem::path &SessionRecord::write() const {
    const std::string text = script();
    assets::write_file_atomically(file_, std::as_bytes(std::span(text)));
    return file_;
}

namespace {

// Goes through the scenario parser and evaluator, so a recorded check is judged here by the code
// that evaluates scenario conditions.
bool holds(const std::string &condition, scenario::Target &target, scenario::Font font) {
    const scenario::Script script = scenario::parse_text("expect " + condition, "screen check");
    return scenario::evaluate(std::get<scenario::Expect>(script.actions.at(0).command).condition, target, font).holds;
}

}  // namespace

std::vector<std::string> screen_checks(scenario::Target &target, scenario::Font font) {
    std::vector<std::string> checks;
    const auto first_holding = [&](const std::vector<std::string> &candidates) {
        for (const std::string &c : candidates) {
            if (holds(c, target, font)) {
                checks.push_back(c);
                return true;
            }
        }
        return false;
    };
    if (holds("screen is tracks", target, font)) {
        checks.emplace_back("screen is tracks");
        // The result is ignored on purpose: a track for which neither wording holds simply gets no
        // check.
        for (int n = 0; n < 16; ++n)
            first_holding({"track " + std::to_string(n) + " on", "track " + std::to_string(n) + " off"});
    } else if (holds("screen is editor", target, font)) {
        checks.emplace_back("screen is editor");
        for (int q = 0; q < 4; ++q) {
            // Steps are tried only for the quarter that holds; quarter 2 covers steps 16 to 23.
            if (!first_holding({"editor quarter " + std::to_string(q)})) continue;
            for (int n = 8 * q; n < 8 * q + 8; ++n) {
                first_holding(
                    {"editor step " + std::to_string(n) + " on", "editor step " + std::to_string(n) + " off"});
            }
        }
    } else if (holds("screen is calibration", target, font)) {
        checks.emplace_back("screen is calibration");
    }
    return checks;
}

}  // namespace vboard
