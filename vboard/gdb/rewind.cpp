/*
 * Records a running machine as snapshots and goes back by loading one into a second board and core
 * and running that forward. start() must succeed first. From then on, input_ and changed_ mark
 * what came from outside until after_live() or before_live() turns them into snapshots. Reverse
 * requests go through go_to() and set past_, after which cpu() and board() give the replay
 * machine. step_past() and run_past() move it forward until arrived() clears past_.
 */
#include "gdb/rewind.h"

#include "machine/snapshot.h"

#include <algorithm>
#include <cstdio>

namespace vboard::gdb {

Rewind::Rewind(Board &board, ArmCpu &arm, size_t budget, Picos interval)
    : board_(board), arm_(arm), interval_(interval), history_(budget) {}

Rewind::~Rewind() { stop(); }

// The first snapshot is taken while watching_ is still false, so take() rethrows a failure to the
// catch here instead of ending a recording that has not begun.
bool Rewind::start() {
    stop();
    refusal_.clear();
    try {
        take();
    } catch (const SnapshotError &e) {
        refusal_ = std::string("reverse execution needs a machine that can be saved: ") + e.what();
        history_.clear();
        return false;
    }
    make_replay();
    board_.clock.set_outside_watch(this);
    watching_ = true;
    return true;
}

// Destroys the replay core before the board it refers to; references got from cpu() or board() in
// the past dangle afterwards. The debugger's point lists stay for the next start().
void Rewind::stop() {
    if (watching_) {
        board_.clock.set_outside_watch(nullptr);
        arm_.stop_at_cycles(UINT64_MAX);
    }
    watching_ = false;
    past_ = false;
    changed_ = input_ = false;
    history_.clear();
    replay_points_ = false;
    replay_cpu_.reset();
    replay_board_.reset();
}

uint64_t Rewind::models_hash() {
    StateIo io;
    board_.models_state(io);
    return fnv1a(io.bytes());
}

void Rewind::before() { hash_before_ = models_hash(); }

bool Rewind::after() {
    if (models_hash() == hash_before_) return false;
    // An input: the recording takes the machine at the next instruction boundary.
    input_ = true;
    // A stop at the present cycle count ends the live run at the next boundary; after_live() must
    // lift it, or later runs would end at once.
    arm_.stop_at_cycles(arm_.cycles());
    return true;
}

// Once recording, a failed save ends the recording instead of throwing, which empties history_, so
// callers do nothing with it afterwards. refusal_ is set after stop().
void Rewind::take() {
    try {
        saved_ = arm_.machine_state(std::move(saved_));
        history_.add(arm_.cycles(), board_.clock.now(), saved_);
    } catch (const SnapshotError &e) {
        if (!watching_) throw;
        stop();
        refusal_ = std::string("the recording stopped: ") + e.what();
    }
}

void Rewind::before_live() {
    if (!watching_ || !changed_) return;
    changed_ = false;
    take();
}

// An input gets its snapshot whatever the interval. Otherwise, with 250 ms and the last snapshot
// at 1.000 s, a run ending at 1.249 s takes none and one ending at 1.251 s does.
void Rewind::after_live() {
    if (!watching_) return;
    if (input_) {
        input_ = false;
        arm_.stop_at_cycles(UINT64_MAX);
        take();
    } else if (board_.clock.now() - history_.last().time >= interval_) {
        take();
    }
}

void Rewind::leave() {
    if (watching_) hash_left_ = models_hash();
}

// Without ending the poll wait, one cut by the last slice would go on across the change.
void Rewind::changed() {
    changed_ = true;
    arm_.end_poll_wait();
}

void Rewind::enter() {
    if (watching_ && models_hash() != hash_left_) changed();
}

std::string Rewind::describe() const {
    if (!watching_) return refusal_.empty() ? "no recording" : refusal_;
    char text[200];
    std::snprintf(text, sizeof text,
                  "recording: %zu snapshots from %s to %s, %.1f MB of %zu MB; replays that disagreed with it: %llu",
                  history_.size(), seconds_text(history_.first().time).c_str(),
                  seconds_text(history_.last().time).c_str(), static_cast<double>(history_.bytes()) / (1 << 20),
                  history_.budget() >> 20, static_cast<unsigned long long>(disagreements_));
    return text;
}

void Rewind::make_replay() {
    replay_cpu_.reset();
    replay_board_ = std::make_unique<Board>(false);
    // What the state leaves to the board's settings.
    replay_board_->touch_panel.set_settings(board_.touch_panel.settings());
    replay_board_->iis.set_prescaler_reading(board_.iis.prescaler_reading());
    replay_cpu_ = std::make_unique<ArmCpu>(*replay_board_);
    if (!arm_.image().segments.empty()) replay_cpu_->load(arm_.image());  // its ROM, code and stacks
    replay_points_ = false;
}

// replay_points_ tells whether the lists are set on the replay core, so a repeated call neither
// adds nor removes a point twice.
void Rewind::points_on_replay(bool on) {
    if (on == replay_points_) return;
    replay_points_ = on;
    for (uint32_t address : breakpoints_) {
        if (on)
            replay_cpu_->add_breakpoint(address);
        else
            replay_cpu_->remove_breakpoint(address);
    }
    for (const Watchpoint &w : watchpoints_) {
        if (on)
            replay_cpu_->add_watchpoint(w.address, w.length, w.kind);
        else
            replay_cpu_->remove_watchpoint(w.address, w.length, w.kind);
    }
}

void Rewind::restore(const History::Snapshot &s) {
    history_.state(s, restored_);
    replay_cpu_->restore_state(restored_);
}

Outcome Rewind::replay_run(uint64_t position, Picos deadline) {
    replay_cpu_->stop_at_cycles(position);
    const Outcome outcome = replay_cpu_->run(deadline);
    replay_cpu_->stop_at_cycles(UINT64_MAX);
    return outcome;
}

Picos Rewind::end_time(const History::Snapshot &s) {
    const History::Snapshot *next = history_.after(s.position);
    return next != nullptr ? next->time : board_.clock.now();
}

// With snapshots at cycles 0, 1000 and 2000, going to 1500 restores 1000 and runs 500 cycles.
// `position` must not lie before the first snapshot, as the lookup's result is used unchecked.
void Rewind::go_to(uint64_t position) {
    const History::Snapshot &s = *history_.at_or_before(position);
    restore(s);
    points_on_replay(false);
    if (replay_cpu_->cycles() < position) replay_run(position, end_time(s));
}

std::optional<Outcome> Rewind::reverse_step() {
    if (!watching_) return std::nullopt;
    const uint64_t now = cpu().cycles(), first = history_.first().position;
    if (now <= first) return std::nullopt;
    // From a little before, the boundaries up to now; more before when there is none.
    for (uint64_t margin = 64;; margin *= 8) {
        go_to(now - first > margin ? now - margin : first);
        uint64_t last = replay_cpu_->cycles();
        if (last >= now) continue;
        for (;;) {
            replay_cpu_->step();
            if (replay_cpu_->cycles() >= now) break;
            last = replay_cpu_->cycles();
        }
        go_to(last);
        past_ = true;
        return Outcome{Stop::Stepped, {}};
    }
}

std::optional<Outcome> Rewind::reverse_continue() {
    if (!watching_) return std::nullopt;
    // Both are read before the first restore, because in the past cpu() and board() are the replay
    // machine that the search moves.
    const uint64_t now = cpu().cycles();
    const Picos now_time = board().clock.now();
    // Segment after segment backwards, each run again with the points on;
    // the last hit before now in the latest segment that has one.
    for (const History::Snapshot *s = history_.before(now); s != nullptr; s = history_.before(s->position)) {
        const History::Snapshot *next = history_.after(s->position);
        const uint64_t end = next != nullptr && next->position < now ? next->position : now;
        const Picos until = next != nullptr && next->position < now ? next->time : now_time;
        restore(*s);
        points_on_replay(true);
        std::optional<std::pair<uint64_t, Outcome>> hit;
        const uint32_t pc = replay_cpu_->pc();
        // A run goes on from a breakpoint it starts at, which the loop below relies on, so one at
        // the snapshot's own pc has to be found here.
        if (std::find(breakpoints_.begin(), breakpoints_.end(), pc) != breakpoints_.end()) {
            hit.emplace(s->position, Outcome{Stop::Breakpoint, "breakpoint at " + hex(pc), pc});
        }
        for (;;) {
            const Outcome outcome = replay_run(end, until);
            if (outcome.stop != Stop::Breakpoint && outcome.stop != Stop::Watchpoint) {
                if (replay_cpu_->cycles() < end) ++disagreements_;  // the segment's time ran out first
                break;
            }
            // Later hits replace earlier ones. A hit at now itself is where the debugger already
            // stands: with hits at 1200 and 1700 and now at 1700, 1200 is kept.
            if (replay_cpu_->cycles() < now) hit.emplace(replay_cpu_->cycles(), outcome);
        }
        if (hit) {
            // The search left the replay machine at the segment's end, so it runs again to the
            // hit, with points off.
            go_to(hit->first);
            past_ = true;
            return hit->second;
        }
    }
    const uint64_t first = history_.first().position;
    if (now > first) {
        go_to(first);
        past_ = true;
    }
    return std::nullopt;
}

// The live position is tested first, so no snapshot is restored once past_ is cleared. A replay
// that reaches the next snapshot's time at an earlier cycle jumps to that snapshot's position.
void Rewind::arrived() {
    const uint64_t at = replay_cpu_->cycles();
    const Picos time = replay_board_->clock.now();
    if (at >= arm_.cycles() || time >= board_.clock.now()) {
        past_ = false;  // the live machine is there
        return;
    }
    // A snapshot reached, by position or by time: its state, with what came
    // from outside there.
    const History::Snapshot *next = history_.after(at);
    const History::Snapshot *here = history_.at_or_before(at);
    if (here != nullptr && here->position == at)
        restore(*here);
    else if (next != nullptr && time >= next->time)
        restore(*next);
}

Outcome Rewind::step_past() {
    points_on_replay(true);
    const Outcome outcome = replay_cpu_->step();
    arrived();
    return outcome;
}

// Ends at the next snapshot at the latest, so arrived() can take its state before the replay goes
// on. From 0.90 s with a 100 ms slice and a snapshot at 0.95 s, the run stops at 0.95 s.
Outcome Rewind::run_past(Picos slice) {
    points_on_replay(true);
    const History::Snapshot *next = history_.after(replay_cpu_->cycles());
    const bool before_live = next != nullptr && next->position < arm_.cycles();
    const Picos until =
        std::min(vboard::after(replay_board_->clock.now(), slice), before_live ? next->time : board_.clock.now());
    const Outcome outcome = replay_run(before_live ? next->position : arm_.cycles(), until);
    arrived();
    return outcome;
}

// A repeated address is kept once, so one removal drops it. While replay points are off only the
// list changes, and points_on_replay() sets it later.
void Rewind::add_breakpoint(uint32_t address) {
    if (std::find(breakpoints_.begin(), breakpoints_.end(), address) != breakpoints_.end()) return;
    breakpoints_.push_back(address);
    if (replay_points_) replay_cpu_->add_breakpoint(address);
}

void Rewind::remove_breakpoint(uint32_t address) {
    const auto it = std::find(breakpoints_.begin(), breakpoints_.end(), address);
    if (it == breakpoints_.end()) return;
    breakpoints_.erase(it);
    if (replay_points_) replay_cpu_->remove_breakpoint(address);
}

// Unlike breakpoints, equal watchpoints are listed as often as they are added, and each removal
// takes out one exact match of address, length and kind.
void Rewind::add_watchpoint(uint32_t address, uint32_t length, ArmCpu::WatchKind kind) {
    watchpoints_.push_back({address, length, kind});
    if (replay_points_) replay_cpu_->add_watchpoint(address, length, kind);
}

void Rewind::remove_watchpoint(uint32_t address, uint32_t length, ArmCpu::WatchKind kind) {
    const auto it = std::find_if(watchpoints_.begin(), watchpoints_.end(), [&](const Watchpoint &w) {
        return w.address == address && w.length == length && w.kind == kind;
    });
    if (it == watchpoints_.end()) return;
    watchpoints_.erase(it);
    if (replay_points_) replay_cpu_->remove_watchpoint(address, length, kind);
}

}  // namespace vboard::gdb
