// Event-driven playing of a script: actions that take no time run back to
// back; one that needs time (a wait, a hold, a poll, the calibration) arms
// the executor's step event (and a calibration its time-out) and returns,
// and the step resumes the run. Completing an action disarms both, so
// nothing of an action that is over is left on the clock.
#include "scenario.h"

#include <algorithm>

namespace vboard::scenario {

namespace {

// The script as its actions say it, each on its line: what a snapshot is
// told apart by (comments and blank space that move no action are the same
// script).
uint64_t fingerprint(const Script &script) {
    // The hash of nothing is the starting value; every text then continues from the hash so far,
    // which makes the order of the actions count.
    uint64_t hash = fnv1a({});
    for (const Action &action : script.actions) {
        // With the line number in the text, an action moved to another line gives another
        // fingerprint even if its words are the same.
        const std::string text = std::to_string(action.line) + " " + describe(action.command) + "\n";
        hash = fnv1a(std::span(reinterpret_cast<const uint8_t *>(text.data()), text.size()), hash);
    }
    return hash;
}

}  // namespace

// fingerprint_ reads script_, not the moved-from parameter, so script_ has to be declared before
// it in the class. The two events call back through `this`, so the executor must stay at its
// address while they can fire.
Executor::Executor(Script script, Target &target, Font font, Options options)
    : script_(std::move(script)),
      fingerprint_(fingerprint(script_)),
      target_(target),
      font_(font),
      options_(std::move(options)),
      step_(target.clock(), [this] { step(); }),
      guard_(target.clock(), [this] { calibrate_timed_out(); }) {
    // An interval of 0 would schedule the next poll for the same moment again and again, and a
    // wait would never reach its deadline.
    if (options_.poll_interval == 0) throw std::invalid_argument("scenario executor: poll interval must be above 0");
}

// Runs the script up to the first action that takes time before it returns. A script of instant
// actions, or an empty one, calls on_finished from inside this call.
void Executor::start(std::function<void(const Result &)> on_finished) {
    if (started_) throw std::logic_error("scenario executor: started twice");
    started_ = true;
    on_finished_ = std::move(on_finished);
    run();
}

std::string Executor::describe() const {
    // Tested first because index_ is one past the last action after a completed run and must not
    // be used as an index then.
    if (finished_) return "finished";
    if (!started_) return "not started";
    const Action &action = script_.actions[index_];
    return where(action) + ": " + scenario::describe(action.command);
}

// These commands get a Check entry when they pass as well; other commands get one only when they
// fail. fail() also saves the screen for these alone.
bool is_check(const Command &command) {
    return std::holds_alternative<Expect>(command) || std::holds_alternative<WaitUntil>(command) ||
           std::holds_alternative<WaitStable>(command);
}

// Leaves the timeout out of the name: "wait until lcd on timeout 5s" is listed as "wait until lcd
// on".
std::string describe_check(const Command &command) {
    if (const auto *w = std::get_if<WaitUntil>(&command)) return "wait until " + describe(w->condition);
    if (const auto *w = std::get_if<WaitStable>(&command)) {
        return "wait until screen stable for " + format_duration(w->quiet);
    }
    return describe(command);
}

// Does nothing unless an action is in progress. It does not go through fail(), so no screen is
// saved and on_failure is not called; the text reaches the caller in the result.
void Executor::interrupt(const std::string &why) {
    if (finished_ || !started_) return;
    const Action &action = script_.actions[index_];
    result_.ok = false;
    result_.failures.push_back(where(action) + ": " + why + " during " + scenario::describe(action.command));
    record(action, result_.failures.back());
    finish(Ending::Interrupted);
}

void Executor::record(const Action &action, std::optional<std::string> failure) {
    result_.checks.push_back(Check{action.line, where(action) + ": " + describe_check(action.command), action_started_,
                                   target_.now(), std::move(failure)});
    // Tells complete() that this action has its entry, so a failed expect that the run continues
    // past is not listed a second time as passed.
    recorded_ = index_;
}

std::string Executor::where(const Action &action) const { return script_.file + ":" + std::to_string(action.line); }

// An instant action raises index_ through complete() and the loop takes the next one. in_run_
// keeps complete() from calling run() again, so a long row of instant actions does not nest calls.
void Executor::run() {
    in_run_ = true;
    while (!finished_) {
        if (index_ == script_.actions.size()) {
            finish();
            break;
        }
        const size_t index = index_;
        const Action &action = script_.actions[index_];
        action_started_ = target_.now();
        try {
            if (options_.on_action) options_.on_action(action);
            start_action(action);
        } catch (const std::exception &e) {
            // Covers the on_action hook too: whatever it throws is reported against the action
            // about to start and ends the run.
            fail(action, scenario::describe(action.command) + ": " + e.what());
            finish(Ending::Error);
        }
        if (index_ == index) break;  // the action goes on in a step
    }
    in_run_ = false;
}

// Each branch either calls complete(), ends the run, or leaves something behind that will continue
// it: the step event, or a completion handed to the target.
void Executor::start_action(const Action &action) {
    const Command &command = action.command;
    if (const auto *w = std::get_if<Wait>(&command)) {
        if (w->duration == 0)
            complete();
        else
            step_.schedule_in(w->duration);
    } else if (const auto *w = std::get_if<WaitUntil>(&command)) {
        // Set once per action; later polls compare against it. The first poll follows at once, so
        // a condition that already holds takes no time.
        deadline_ = vboard::after(target_.now(), w->timeout);
        poll(action, *w);
    } else if (const auto *w = std::get_if<WaitStable>(&command)) {
        deadline_ = vboard::after(target_.now(), w->timeout);
        stable_.reset();
        poll_stable(action, *w);
    } else if (const auto *p = std::get_if<Press>(&command)) {
        target_.press(p->keys, p->hold);
        // The step fires when the hold is over, so the next action starts after the release:
        // "press 3 for 50ms" takes 50 ms of the script.
        step_.schedule_in(p->hold);
    } else if (const auto *t = std::get_if<Touch>(&command)) {
        if (t->raw)
            target_.touch_raw(static_cast<uint16_t>(t->x), static_cast<uint16_t>(t->y), t->hold);
        else
            target_.touch(t->x, t->y, t->hold);
        step_.schedule_in(t->hold);
    } else if (std::holds_alternative<Calibrate>(command)) {
        // Armed before the calibration starts. If the target completes at once, complete() disarms
        // it; armed afterwards it would outlive its action and fail a later one.
        guard_.schedule_in(options_.calibrate_timeout);
        target_.calibrate(completion());
    } else if (const auto *in = std::get_if<SetInput>(&command)) {
        target_.set_input(in->source);
        complete();
    } else if (const auto *t = std::get_if<TypeText>(&command)) {
        target_.type(t->text);
        complete();
    } else if (const auto *s = std::get_if<Screenshot>(&command)) {
        target_.screenshot(options_.output_dir / s->file);
        complete();
    } else if (const auto *s = std::get_if<Snapshot>(&command)) {
        // index_ still points at this action while the snapshot is taken, which is how resume()
        // recognises it.
        target_.snapshot(options_.output_dir / s->file, completion());
    } else if (const auto *e = std::get_if<Expect>(&command)) {
        const Observation o = evaluate(e->condition, target_, font_);
        if (!o.holds) {
            fail(action, "expected " + scenario::describe(e->condition) + ", saw " + o.seen);
            // When the run is to continue, control falls through to complete(), which moves on
            // without a second entry.
            if (options_.stop_at_first_failure) {
                finish(Ending::FirstFailure);
                return;
            }
        }
        complete();
    }
}

std::function<void()> Executor::completion() {
    // Ignores a call that comes after the executor is gone or after the script has moved on. The
    // alive test has to come first, since index_ is read through `this`.
    return [alive = std::weak_ptr<const bool>(alive_), this, index = index_] {
        if (!alive.expired() && index_ == index) complete();
    };
}

void Executor::step() {
    const Action &action = script_.actions[index_];
    try {
        if (const auto *w = std::get_if<WaitUntil>(&action.command))
            poll(action, *w);
        else if (const auto *w = std::get_if<WaitStable>(&action.command))
            poll_stable(action, *w);
        else
            complete();  // a wait or a hold is over
    } catch (const std::exception &e) {
        fail(action, scenario::describe(action.command) + ": " + e.what());
        finish(Ending::Error);
    }
}

void Executor::calibrate_timed_out() {
    fail(script_.actions[index_], "calibrate not finished after " + format_duration(options_.calibrate_timeout));
    finish(Ending::TimedOut);
}

// The condition is tested before the deadline, so one that comes true exactly at the deadline
// passes, and a timeout of 0 still gives it one look. The repeated looks are brief; the full
// evaluation is made once, for the failure text.
void Executor::poll(const Action &action, const WaitUntil &wait) {
    const Observation o = evaluate(wait.condition, target_, font_, Detail::Brief);
    if (o.holds) {
        complete();
        return;
    }
    const Picos now = target_.now();
    if (now >= deadline_) {
        fail(action, "timed out after " + format_duration(wait.timeout) + " waiting for " +
                         scenario::describe(wait.condition) + ", saw " + evaluate(wait.condition, target_, font_).seen);
        finish(Ending::TimedOut);
        return;
    }
    // The last poll falls on the deadline itself: with an interval of 10 ms and 4 ms left, it
    // comes in 4 ms. The test above keeps the subtraction from wrapping.
    step_.schedule_in(std::min(options_.poll_interval, deadline_ - now));
}

// Compares each reading with the last one that differed, and a change restarts the quiet time.
// Time passes in polls, so a quiet time of 25 ms polled every 10 ms is met at 30 ms, if the
// deadline allows.
void Executor::poll_stable(const Action &action, const WaitStable &wait) {
    const Picos now = target_.now();
    const bool lcd_on = target_.lcd_on();
    ScreenArea screen = target_.screen(0, 0, kScreenWidth, kScreenHeight);
    if (!stable_ || stable_->lcd_on != lcd_on || stable_->screen != screen) {
        stable_ = Stable{lcd_on, std::move(screen), now};
    }
    // Comes before the deadline test, so a screen that never changes passes when the timeout
    // equals the quiet time.
    if (now - stable_->since >= wait.quiet) {
        complete();
        return;
    }
    if (now >= deadline_) {
        fail(action, "timed out after " + format_duration(wait.timeout) +
                         " waiting for the screen to stay unchanged for " + format_duration(wait.quiet) +
                         "; it last changed " + format_duration(now - stable_->since) + " before");
        finish(Ending::TimedOut);
        return;
    }
    step_.schedule_in(std::min(options_.poll_interval, deadline_ - now));
}

void Executor::complete() {
    // After a calibration timed out, index_ still matches its completion; this is what stops a
    // late call from moving a finished run on.
    if (finished_) return;
    // Has to precede the increment, because record() and recorded_ refer to the current index_.
    if (recorded_ != index_ && is_check(script_.actions[index_].command)) record(script_.actions[index_], std::nullopt);
    step_.cancel();
    guard_.cancel();
    stable_.reset();
    ++index_;
    if (!in_run_) run();
}

// Notes the failure without ending the run; callers follow with finish() or go on. An error while
// saving the screen is added to the message, so the original failure is kept.
void Executor::fail(const Action &action, const std::string &text) {
    result_.ok = false;
    std::string failure = where(action) + ": " + text;
    if (options_.save_failure_screens && is_check(action.command)) {
        try {
            target_.screenshot(options_.output_dir / ("failure-" + std::to_string(action.line) + ".png"));
        } catch (const std::exception &e) {
            failure += " (the screen could not be saved: " + std::string(e.what()) + ")";
        }
    }
    result_.failures.push_back(std::move(failure));
    record(action, result_.failures.back());
    if (options_.on_failure) options_.on_failure(result_.failures.back());
}

// The first ending stands and later calls do nothing. on_finished_ comes last, when the ending and
// the time are filled in.
void Executor::finish(Ending ending) {
    if (finished_) return;
    finished_ = true;
    step_.cancel();
    guard_.cancel();
    result_.ending = ending;
    result_.finished = target_.now();
    if (on_finished_) on_finished_(result_);
}

// To be called after state() has restored the run. A snapshot action is completed here because its
// callback belonged to the run that took it; other actions in progress go on through the restored
// events or the resumed calibration.
void Executor::resume(std::function<void(const Result &)> on_finished) {
    on_finished_ = std::move(on_finished);
    if (!started_) {
        started_ = true;
        run();
    } else if (!finished_ && std::holds_alternative<Snapshot>(script_.actions[index_].command)) {
        complete();
    }
}

void state_fields(StateIo &io, Check &check) {
    io(check.line);
    io(check.name);
    io(check.started);
    io(check.ended);
    io(check.failure);
}

void state_fields(StateIo &io, ScreenArea &area) {
    io(area.x);
    io(area.y);
    io(area.w);
    io(area.h);
    io(area.levels);
}

void Executor::state(StateIo &io) {
    io.mark("scenario");
    // A copy goes through io, since restoring overwrites its argument. The comparison comes before
    // any member is changed, so a foreign snapshot leaves this executor as it was.
    uint64_t fingerprint = fingerprint_;
    io(fingerprint);
    if (fingerprint != fingerprint_)
        throw SnapshotError("snapshot: taken while another script played (its actions are not those of " +
                            script_.file + "): resume it with the script it was taken with");
    io(started_);
    io(finished_);
    uint64_t index = index_;
    io(index);
    index_ = static_cast<size_t>(index);
    // While a run is in progress, step(), describe() and interrupt() index the actions with
    // index_, so it must then name an existing action.
    if (index_ > script_.actions.size() || (started_ && !finished_ && index_ == script_.actions.size()))
        throw SnapshotError("snapshot: the script's place is past its end");
    io(action_started_);
    std::optional<uint64_t> recorded = recorded_;
    io(recorded);
    recorded_ = recorded;
    io(result_.ok);
    io(result_.failures);
    io(result_.checks);
    io(result_.finished);
    io(result_.ending);
    io(step_);
    io(guard_);
    io(deadline_);
    bool stable = stable_.has_value();
    io(stable);
    // The value must exist before its fields can be read into it, and a leftover one must go when
    // the snapshot has none.
    if (io.restoring()) stable_ = stable ? std::optional(Stable{}) : std::nullopt;
    if (stable) {
        io(stable_->lcd_on);
        io(stable_->screen);
        io(stable_->since);
    }
    // A callback cannot be stored, so the target gets a new one. completion() captures index_,
    // which is why this comes after the index is restored.
    if (io.restoring() && started_ && !finished_ && std::holds_alternative<Calibrate>(script_.actions[index_].command))
        target_.resume_calibration(completion());
}

}  // namespace vboard::scenario
