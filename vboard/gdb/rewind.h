// Reverse execution for the GDB server: the live machine recorded as
// snapshots (gdb/history.h) while a debugger is attached, and a second machine
// of the same image, the replay machine, that goes back by running again from
// the nearest snapshot before the moment wanted. The board is deterministic:
// the same state gives the same run.
//
// Positions in the run are the core's cycles at instruction boundaries. The
// recording takes a snapshot every `interval` of board time, and one at the
// instruction boundary that follows each input from outside the machine (an
// event of the clock from outside, such as a script's key press, that changed
// a device model; a debugger's write; a monitor command; a front end's input
// between two runs): a replay starts from the latest snapshot at or before
// where it goes, so it never needs an input the recording did not keep.
// Events from outside that change nothing (a script looking at the screen)
// are left out of the replay: while recorded, the live run waits through them
// in a poll as the replay does (ArmCpu's poll skip), and a poll's wait that a
// slice's deadline cuts goes on at the next slice, so both run the same
// instructions at the same times. Should a replay still meet a snapshot at
// another position or time than the recording has (disagreements()), it
// takes that snapshot's state there: a replay of a segment ends at the next
// snapshot's position or time, whichever comes first.
//
// Going back puts the replay machine where the debugger looks (in_past());
// going forward from there runs it, taking each snapshot's state again as it
// passes it (an input may have come there), until it reaches the live
// machine's position: the live machine then goes on, never having moved. The
// live machine's outputs (sound, console, the script) are not replayed.
//
// Memory: the snapshots' pages under the History's budget, and the replay
// machine (one more board), allocated while a debugger is attached.
#pragma once

#include "board/board.h"
#include "cpu/arm_cpu.h"
#include "gdb/history.h"
#include "machine/clock.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vboard::gdb {

class Rewind final : private OutsideWatch {
public:
    static constexpr Picos kInterval = millis(250);
    static constexpr size_t kBudget = size_t{256} << 20;

    Rewind(Board &board, ArmCpu &arm, size_t budget = kBudget, Picos interval = kInterval);
    ~Rewind() override;
    Rewind(const Rewind &) = delete;
    Rewind &operator=(const Rewind &) = delete;

    // Recording the live machine, from its position now; false (refusal()
    // says why) when it cannot be saved.
    bool start();
    void stop();
    bool recording() const { return watching_; }
    const std::string &refusal() const { return refusal_; }
    const History &history() const { return history_; }

    // The live machine was changed between two of its runs (a debugger's
    // write, a monitor command, a front end's input): a snapshot before it
    // runs again.
    void changed();
    // Around each run of the live machine (a step, a slice).
    void before_live();
    void after_live();
    // Around the live machine's runs for its caller (Cpu::run): what changed
    // between two of them is an input.
    void leave();
    void enter();

    // Where the debugger looks: the replay machine while in the past.
    bool in_past() const { return past_; }
    ArmCpu &cpu() { return past_ ? *replay_cpu_ : arm_; }
    Board &board() { return past_ ? *replay_board_ : board_; }

    // One instruction back; nullopt at the start of the recording (nothing moves).
    std::optional<Outcome> reverse_step();
    // Back to the latest breakpoint or watchpoint hit before now (as the
    // core reports them: a watchpoint after the instruction that made the
    // access), or to the start of the recording (nullopt).
    std::optional<Outcome> reverse_continue();
    // Forward while in the past: as ArmCpu's step() and run(); the run also
    // ends (Stop::Deadline) on reaching the live machine's position, where
    // in_past() turns false.
    Outcome step_past();
    Outcome run_past(Picos slice);

    // The debugger's points, on the replay machine too.
    void add_breakpoint(uint32_t address);
    void remove_breakpoint(uint32_t address);
    void add_watchpoint(uint32_t address, uint32_t length, ArmCpu::WatchKind kind);
    void remove_watchpoint(uint32_t address, uint32_t length, ArmCpu::WatchKind kind);

    // Replays that met a snapshot at another time or position than the
    // recording had it (and took its state there).
    uint64_t disagreements() const { return disagreements_; }
    // "recording: 12 snapshots from 0.000000 s to 2.750000 s, 10.8 MB of
    // 256 MB; replays that disagreed with it: 0", or why there is none.
    std::string describe() const;

private:
    // OutsideWatch
    void before() override;
    bool after() override;

    uint64_t models_hash();
    void take();
    void make_replay();
    void points_on_replay(bool on);
    void restore(const History::Snapshot &s);
    // The replay machine at the first boundary at or after `position`
    // (which is after the first snapshot), no point stopping it.
    void go_to(uint64_t position);
    // When the segment that starts at `s` ends: the next snapshot's time, or the live machine's.
    Picos end_time(const History::Snapshot &s);
    // Run the replay machine to `position` (UINT64_MAX: no stop) or `deadline`.
    Outcome replay_run(uint64_t position, Picos deadline);
    // The replay machine's position reached a snapshot's, or the live one's.
    void arrived();

    struct Watchpoint {
        uint32_t address, length;
        ArmCpu::WatchKind kind;
    };

    Board &board_;
    ArmCpu &arm_;
    Picos interval_;
    History history_;
    bool watching_ = false;
    std::string refusal_;
    bool changed_ = false;
    bool input_ = false;
    uint64_t hash_before_ = 0;
    uint64_t hash_left_ = 0;
    bool past_ = false;
    std::unique_ptr<Board> replay_board_;
    std::unique_ptr<ArmCpu> replay_cpu_;
    bool replay_points_ = false;
    uint64_t disagreements_ = 0;
    std::vector<uint8_t> saved_, restored_;  // room for a state, kept from one use to the next
    std::vector<uint32_t> breakpoints_;
    std::vector<Watchpoint> watchpoints_;
};

}  // namespace vboard::gdb
