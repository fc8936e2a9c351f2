// Event-driven playing of a script: actions that take no time run back to
// back; one that needs time (a wait, a hold, a poll, the calibration) leaves
// a callback on the target and returns, and that callback resumes the run.
// A token that changes whenever an action completes makes late callbacks of
// an action that is already over (a calibration's time-out guard) harmless.
#include "scenario.h"

#include <algorithm>

namespace vboard::scenario {

Executor::Executor(Script script, Target &target, Font font, Options options)
    : script_(std::move(script)), target_(target), font_(font), options_(std::move(options)) {
    if (options_.poll_interval == 0) throw std::invalid_argument("scenario executor: poll interval must be above 0");
}

void Executor::start(std::function<void(const Result &)> on_finished) {
    if (started_) throw std::logic_error("scenario executor: started twice");
    started_ = true;
    on_finished_ = std::move(on_finished);
    run();
}

std::string Executor::describe() const {
    if (finished_) return "finished";
    if (!started_) return "not started";
    const Action &action = script_.actions[index_];
    return where(action) + ": " + scenario::describe(action.command);
}

bool is_check(const Command &command) {
    return std::holds_alternative<Expect>(command) || std::holds_alternative<WaitUntil>(command) ||
           std::holds_alternative<WaitStable>(command);
}

std::string describe_check(const Command &command) {
    if (const auto *w = std::get_if<WaitUntil>(&command)) return "wait until " + describe(w->condition);
    if (const auto *w = std::get_if<WaitStable>(&command)) {
        return "wait until screen stable for " + format_duration(w->quiet);
    }
    return describe(command);
}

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
    recorded_ = index_;
}

std::string Executor::where(const Action &action) const { return script_.file + ":" + std::to_string(action.line); }

void Executor::run() {
    in_run_ = true;
    while (!finished_) {
        if (index_ == script_.actions.size()) {
            finish();
            break;
        }
        const Action &action = script_.actions[index_];
        const uint64_t token = token_;
        action_started_ = target_.now();
        try {
            if (options_.on_action) options_.on_action(action);
            start_action(action);
        } catch (const std::exception &e) {
            fail(action, scenario::describe(action.command) + ": " + e.what());
            finish(Ending::Error);
        }
        if (token_ == token) break;  // the action goes on in a callback
    }
    in_run_ = false;
}

void Executor::start_action(const Action &action) {
    const Command &command = action.command;
    if (const auto *w = std::get_if<Wait>(&command)) {
        if (w->duration == 0)
            complete(token_);
        else
            later(w->duration, [this] { complete(token_); });
    } else if (const auto *w = std::get_if<WaitUntil>(&command)) {
        poll(action, *w, vboard::after(target_.now(), w->timeout));
    } else if (const auto *w = std::get_if<WaitStable>(&command)) {
        poll_stable(action, *w, vboard::after(target_.now(), w->timeout), nullptr);
    } else if (const auto *p = std::get_if<Press>(&command)) {
        target_.press(p->keys, p->hold);
        later(p->hold, [this] { complete(token_); });
    } else if (const auto *t = std::get_if<Touch>(&command)) {
        if (t->raw)
            target_.touch_raw(static_cast<uint16_t>(t->x), static_cast<uint16_t>(t->y), t->hold);
        else
            target_.touch(t->x, t->y, t->hold);
        later(t->hold, [this] { complete(token_); });
    } else if (std::holds_alternative<Calibrate>(command)) {
        // The guard goes first: should the target finish at once, it is stale.
        later(options_.calibrate_timeout, [this, &action] {
            fail(action, "calibrate not finished after " + format_duration(options_.calibrate_timeout));
            finish(Ending::TimedOut);
        });
        target_.calibrate([alive = std::weak_ptr<const bool>(alive_), this, token = token_] {
            if (!alive.expired()) complete(token);
        });
    } else if (const auto *in = std::get_if<SetInput>(&command)) {
        target_.set_input(in->source);
        complete(token_);
    } else if (const auto *t = std::get_if<TypeText>(&command)) {
        target_.type(t->text);
        complete(token_);
    } else if (const auto *s = std::get_if<Screenshot>(&command)) {
        target_.screenshot(options_.output_dir / s->file);
        complete(token_);
    } else if (const auto *e = std::get_if<Expect>(&command)) {
        const Observation o = evaluate(e->condition, target_, font_);
        if (!o.holds) {
            fail(action, "expected " + scenario::describe(e->condition) + ", saw " + o.seen);
            if (options_.stop_at_first_failure) {
                finish(Ending::FirstFailure);
                return;
            }
        }
        complete(token_);
    }
}

void Executor::poll(const Action &action, const WaitUntil &wait, Picos deadline) {
    const Observation o = evaluate(wait.condition, target_, font_, Detail::Brief);
    if (o.holds) {
        complete(token_);
        return;
    }
    const Picos now = target_.now();
    if (now >= deadline) {
        fail(action, "timed out after " + format_duration(wait.timeout) + " waiting for " +
                         scenario::describe(wait.condition) + ", saw " + evaluate(wait.condition, target_, font_).seen);
        finish(Ending::TimedOut);
        return;
    }
    later(std::min(options_.poll_interval, deadline - now), [this, &action, &wait, deadline] {
        poll(action, wait, deadline);
    });
}

void Executor::poll_stable(const Action &action, const WaitStable &wait, Picos deadline, std::shared_ptr<Stable> seen) {
    const Picos now = target_.now();
    const bool lcd_on = target_.lcd_on();
    ScreenArea screen = target_.screen(0, 0, kScreenWidth, kScreenHeight);
    if (!seen || seen->lcd_on != lcd_on || seen->screen != screen) {
        seen = std::make_shared<Stable>(Stable{lcd_on, std::move(screen), now});
    }
    if (now - seen->since >= wait.quiet) {
        complete(token_);
        return;
    }
    if (now >= deadline) {
        fail(action, "timed out after " + format_duration(wait.timeout) +
                         " waiting for the screen to stay unchanged for " + format_duration(wait.quiet) +
                         "; it last changed " + format_duration(now - seen->since) + " before");
        finish(Ending::TimedOut);
        return;
    }
    later(std::min(options_.poll_interval, deadline - now),
          [this, &action, &wait, deadline, seen] { poll_stable(action, wait, deadline, seen); });
}

void Executor::complete(uint64_t token) {
    if (finished_ || token != token_) return;
    if (recorded_ != index_ && is_check(script_.actions[index_].command)) record(script_.actions[index_], std::nullopt);
    ++token_;
    ++index_;
    if (!in_run_) run();
}

void Executor::later(Picos delay, std::function<void()> fn) {
    target_.schedule_in(delay, [alive = std::weak_ptr<const bool>(alive_), this, token = token_, fn = std::move(fn)] {
        if (alive.expired() || finished_ || token != token_) return;
        try {
            fn();
        } catch (const std::exception &e) {
            const Action &action = script_.actions[index_];
            fail(action, scenario::describe(action.command) + ": " + e.what());
            finish(Ending::Error);
        }
    });
}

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

void Executor::finish(Ending ending) {
    if (finished_) return;
    finished_ = true;
    result_.ending = ending;
    result_.finished = target_.now();
    if (on_finished_) on_finished_(result_);
}

}  // namespace vboard::scenario
