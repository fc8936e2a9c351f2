// Snapshots of the whole machine on the board image: a run restored from one
// goes on exactly as the run it was taken from (cycles, console, sound,
// screen and, at the end, every byte of the machine's state), taken at
// moments where much is in flight; and a snapshot file refuses another
// image, another format version and damage.
#include "built_board.h"
#include "cpus.h"
#include "font8x16.h"
#include "temp_dir.h"

#include "board/board.h"
#include "cpu/arm_cpu.h"
#include "machine/snapshot.h"
#include "run/boot.h"
#include "run/session.h"
#include "scenario/scenario.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using vboard::Board;
using vboard::Picos;

const std::string kStart = "calibrate\nwait until marker 15 off timeout 3s\n";

// The board is declared before the CPU that was booted on it, so on destruction the CPU goes first
// and never outlives its board. Two Machines share no board or CPU, which lets a straight run and
// a resumed one be played one after the other.
struct Machine {
    Board board{false};
    std::unique_ptr<vboard::Cpu> cpu;
    // The cast is unchecked. It holds because the constructor boots CpuKind::Arm whatever the
    // test's parameter is, and it is the way to save_state and restore_state, which the tests call
    // on ArmCpu.
    vboard::ArmCpu &arm() { return static_cast<vboard::ArmCpu &>(*cpu); }

    Machine() { cpu = vboard::boot(board, built::boot(vboard::CpuKind::Arm)); }
};

// An input made by hand, `after` the snapshot's moment.
struct Step {
    // Counted from the start of follow(), not from the step before: 40 ms and 140 ms make a key
    // held for 100 ms. Steps must stand in rising order, as follow() runs to each in turn.
    Picos after;
    std::function<void(Board &)> act;
};

// The state bytes are the strictest comparison; the other fields tell a reader which side of the
// machine parted when they differ. play_on() fills this struct by position, so a change in the
// order of the fields must be made there too.
struct Outputs {
    uint64_t cycles = 0, instructions = 0, irqs = 0, frames = 0, audio_hash = 0;
    std::string uart;
    std::optional<vboard::LcdFrame> screen;
    std::vector<uint8_t> state;
};

// Runs the machine on from now through `steps` to `then` after now.
Outputs follow(Machine &m, const std::vector<Step> &steps, Picos then) {
    // The usual 64-bit FNV-1a starting value. Each frame is hashed with the previous result as its
    // seed, so the hash depends on the order and number of frames as well as on their samples.
    uint64_t hash = 0xcbf29ce484222325ULL;
    const size_t tap = m.board.codec.add_output_tap([&hash](const vboard::StereoFrame &f, uint32_t) {
        hash = vboard::fnv1a(std::span(reinterpret_cast<const uint8_t *>(f.data()), sizeof f), hash);
    });
    // Read once, so that each deadline is absolute and a run that ends slightly late does not push
    // the later steps back. The two machines stand at the same clock time when they get here, so
    // their steps fall at the same moments.
    const Picos start = m.board.clock.now();
    for (const Step &s : steps) {
        m.cpu->run(start + s.after);
        s.act(m.board);
    }
    // Reaching the deadline is the one accepted end. Any other stop would cut the run short, and
    // two runs cut short alike could still compare equal.
    const vboard::Outcome outcome = m.cpu->run(start + then);
    EXPECT_EQ(outcome.stop, vboard::Stop::Deadline) << outcome.detail;
    // The tap holds a reference to the local hash, so it has to be gone before this function
    // returns; the machine lives on in the caller.
    m.board.codec.remove_output_tap(tap);
    Outputs o;
    const auto stats = m.cpu->stats();
    o.cycles = stats.cycles;
    o.instructions = stats.instructions;
    o.irqs = stats.irqs;
    o.frames = m.board.audio().frames;
    o.audio_hash = hash;
    o.uart = m.board.uart.output();
    o.screen = m.board.lcd.frame();
    o.state = m.arm().save_state();
    return o;
}

// Where two states part, for the failure message.
std::string first_difference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
    // The form with four iterators stops at the end of the shorter state, so differing lengths are
    // no danger. For 1 2 3 against 1 2 4 the text is "from byte 2 of 3"; if one state is the
    // beginning of the other, the byte given is the shorter one's length. The total is the size of
    // the first argument.
    const auto at = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    return ": from byte " + std::to_string(at.first - a.begin()) + " of " + std::to_string(a.size());
}

// The members are used in their order: setup as a script, before, the search for until, the
// snapshot, then steps and the run to then on both machines, and over last. A null function skips
// its stage; with no until, the snapshot is taken as soon as setup and before are done.
struct Moment {
    const char *name;
    std::string setup;                    // played from power-on
    std::function<void(Board &)> before;  // by hand, at the end of the setup
    std::function<bool(Board &)> until;   // the snapshot: the first microsecond this holds
    std::vector<Step> steps;
    // Counted from the snapshot like the steps, so it must not be less than the last step's time.
    Picos then;
    std::function<bool(Board &)> over = nullptr;  // what was in flight is over at the end
};

bool in_service(Board &b, int source) { return (b.intc.in_service() & vboard::Intc::bit(source)) != 0; }

// The bridge DMA feeding the IIS FIFO from a buffer below the image, set up
// by hand as a driver in DMA mode does (the firmware runs the IIS polled):
// 2000 frames of halfwords, once, then BDMA0.
constexpr uint32_t kDmaBuffer = 0x0c080000;
// Two halfwords to a stereo frame make the 2000 frames. The count register takes bytes, so
// start_dma writes 2 * 4000 = 8000 (0x1f40) into its low bits, while units_moved() is compared
// with the count of halfwords.
constexpr uint32_t kDmaHalfwords = 4000;
void start_dma(Board &b) {
    // As 97 is odd, no two of the 4000 values are equal even after the cut to 16 bits (i = 676
    // gives 65572, stored as 36). A halfword lost or sent twice around the snapshot therefore
    // shows in the audio hash.
    for (uint32_t i = 0; i < kDmaHalfwords; ++i) b.bus.store(kDmaBuffer + 2 * i, 2, (i * 97) & 0xffff);
    b.bus.store(0x01f80004, 4, kDmaBuffer | 0x50000000);         // BDISRC0: halfwords, stepping up
    b.bus.store(0x01f80008, 4, 0x71d18010);                      // BDIDES0: memory to IISFIF, fixed
    b.bus.store(0x01f80000, 4, 0);                               // BDCON0
    // This write enables the channel, so the source and destination must already be in place.
    b.bus.store(0x01f8000c, 4, 2 * kDmaHalfwords | 0x44d00000);  // BDICNT0: IIS requests, once, enabled
    b.bus.store(0x01d18004, 4, 0x89);                            // IISMOD: transmit
    b.bus.store(0x01d1800c, 4, 0xa00);                           // IISFCON: transmit FIFO by DMA
    // Comes last because it switches the IIS on: by now the FIFO is set to be fed by DMA and the
    // channel is ready to answer its requests.
    b.bus.store(0x01d18000, 4, 0x23);                            // IISCON: transmit DMA requests, on
}

// Keys and touches made by hand go straight to the keypad and panel models, not through
// BoardInput, whose pending release would make save_state refuse the machine. The DMA entry is
// caught with at least 1000 of its 4000 halfwords moved and the channel still enabled, so both
// machines have a real remainder to send.
const Moment kMoments[] = {
    {"a mixer tick with two tracks playing",
     kStart + "press 0\nwait until marker 0 on timeout 1s\npress 12\nwait 300ms\n",
     nullptr,
     [](Board &b) { return in_service(b, vboard::Intc::TIMER0); },
     {{vboard::millis(40), [](Board &b) { b.keypad.set_key(8, true); }},
      {vboard::millis(140), [](Board &b) { b.keypad.set_key(8, false); }}},
     vboard::millis(400)},
    {"a touch held, inside a handler",
     kStart,
     [](Board &b) { b.touch_panel.touch(160, 120); },
     [](Board &b) { return b.intc.in_service() != 0; },
     {{vboard::millis(60), [](Board &b) { b.touch_panel.release(); }}},
     vboard::millis(300)},
    {"the editor open, a cell touched after",
     kStart + "press 0 for 2.1s\nwait until text \"SALIR\" at 122 196 timeout 1s\n"
              "wait until screen stable for 100ms timeout 2s\n",
     nullptr,
     nullptr,
     {{vboard::millis(10), [](Board &b) { b.touch_panel.touch(40, 60); }},
      {vboard::millis(90), [](Board &b) { b.touch_panel.release(); }}},
     vboard::millis(500)},
    {"a recording of the codec's tone",
     kStart + "input tone 440 level 0.6\npress 3 for 2.1s\n"
              "wait until segs shows 8 timeout 1s\nwait 700ms\n",
     nullptr,
     nullptr,
     {},
     vboard::millis(800)},
    {"a bridge DMA transfer into the IIS FIFO",
     "wait 100ms\n",
     start_dma,
     [](Board &b) { return b.bdma.enabled(0) && b.bdma.units_moved() >= kDmaHalfwords / 4; },
     {},
     vboard::millis(300),
     [](Board &b) { return !b.bdma.enabled(0) && b.bdma.units_moved() == kDmaHalfwords; }},
};

class Snapshot : public ::testing::TestWithParam<vboard::CpuKind> {};

// Each moment is reached once, on the straight machine, and saved there. That machine then simply
// goes on, while a second one, freshly booted, is overwritten with the saved bytes and given the
// same steps.
TEST_P(Snapshot, ResumedRunIsTheStraightRun) {
    TempDir dir;
    for (const Moment &moment : kMoments) {
        SCOPED_TRACE(moment.name);
        Machine straight;
        {
            // The session lives only in this block. From here on the machine is driven by cpu->run
            // alone, and the snapshot is that of a machine with no run in it, the kind
            // restore_state accepts.
            vboard::SessionOptions options;
            options.out_dir = dir.path();
            options.time_limit = vboard::seconds(30);
            vboard::Session session(straight.board, *straight.cpu, options);
            const auto report =
                session.run(vboard::scenario::parse_text(moment.setup, "setup.kuvo"), vboard::scenario::Font(font));
            ASSERT_TRUE(report.ok()) << report.stop_detail;
        }
        if (moment.before) moment.before(straight.board);
        if (moment.until) {
            // The search goes in steps of one microsecond because a handler may be in service only
            // briefly, and a coarser step could pass over it. The condition is tested before the
            // first step, so a moment that already holds costs no time; the 50 ms bound turns one
            // that never comes into a failure instead of an endless loop.
            const Picos limit = straight.board.clock.now() + vboard::millis(50);
            while (!moment.until(straight.board)) {
                ASSERT_LT(straight.board.clock.now(), limit) << "the moment never came";
                straight.cpu->run(straight.board.clock.now() + vboard::micros(1));
            }
        }
        const std::vector<uint8_t> saved = straight.arm().save_state();

        Machine resumed;
        resumed.arm().restore_state(saved);
        EXPECT_EQ(resumed.board.clock.now(), straight.board.clock.now());
        const Outputs want = follow(straight, moment.steps, moment.then);
        const Outputs got = follow(resumed, moment.steps, moment.then);
        EXPECT_EQ(got.cycles, want.cycles);
        EXPECT_EQ(got.instructions, want.instructions);
        EXPECT_EQ(got.irqs, want.irqs);
        EXPECT_EQ(got.frames, want.frames);
        EXPECT_EQ(got.audio_hash, want.audio_hash);
        EXPECT_EQ(got.uart, want.uart);
        // Compared as a plain truth value, since a whole frame or state printed by the test
        // framework would be of little use. Two screens that are both absent count as equal.
        EXPECT_TRUE(got.screen == want.screen) << "the screens differ";
        EXPECT_TRUE(got.state == want.state)
            << "the machines' states differ at the end" << first_difference(got.state, want.state);
        // Equal runs are not enough here: a transfer stuck on both machines would pass the
        // comparisons above. This asks that the work in flight was really completed after the
        // restore.
        if (moment.over) {
            EXPECT_TRUE(moment.over(resumed.board)) << "what was in flight did not end";
        }
    }
}

// A moment inside a script: `after` the start of the action on `line`, then
// the first millisecond `until` holds.
struct ScriptMoment {
    const char *name;
    std::string script;
    int line;
    Picos after;
    std::function<bool(Board &)> until = nullptr;
};

// Each offset has to fall while its action is still going on: 250 ms into a wait of 600, 300 into
// a hold of 700, 150 into a touch of 400. The last entry saves after 120 ms of a wait that needs
// 300 ms of still screen, so it cannot have ended yet.
const ScriptMoment kScriptMoments[] = {
    {"inside the calibration, a target touched", kStart, 1, vboard::millis(1050),
     [](Board &b) { return b.touch_panel.touched(); }},
    {"inside a wait, two tracks playing",
     kStart + "press 0\nwait until marker 0 on timeout 1s\npress 12\nwait 600ms\npress 8\nwait 200ms\n", 6,
     vboard::millis(250)},
    {"inside a chord's hold, a wait until after",
     kStart + "press 0\nwait until marker 0 on timeout 1s\npress 1+2 for 700ms\nwait until marker 1 on timeout 1s\n"
              "wait until screen stable for 50ms timeout 1s\nexpect marker 2 off\nwait 100ms\n",
     5, vboard::millis(300)},
    {"inside a touch stroke in the editor",
     kStart + "press 0 for 2.1s\nwait until text \"SALIR\" at 122 196 timeout 1s\n"
              "wait until screen stable for 100ms timeout 2s\ntouch 40 60 for 400ms\nwait 300ms\n",
     6, vboard::millis(150)},
    {"inside a screen-stable wait",
     kStart + "press 0 for 2.1s\nwait until screen stable for 300ms timeout 2s\nwait 100ms\n", 4, vboard::millis(120)},
};

// What a run with a script gives: the report, the machine's counts and what it showed and played.
struct RunOutputs {
    vboard::SessionReport report;
    Outputs machine;
};

// The hash is taken by reference because the tap goes on changing it while the script plays; its
// value is read only after the loop. The state is saved after finish(), at the same point for both
// runs.
RunOutputs play_on(Machine &m, vboard::Session &session, uint64_t &audio_hash) {
    while (session.advance(vboard::kNever)) {}
    RunOutputs o{session.finish(), {}};
    const auto stats = m.cpu->stats();
    o.machine = {stats.cycles, stats.instructions,    stats.irqs,          m.board.audio().frames,
                 audio_hash,   m.board.uart.output(), m.board.lcd.frame(), session.save_state(m.arm())};
    return o;
}

// Hashing starts from the caller's value, so the two runs compared must start from the same one,
// here 0. The caller's variable must stay alive until the tap is removed with the number returned.
size_t audio_tap(Machine &m, uint64_t &hash) {
    return m.board.codec.add_output_tap([&hash](const vboard::StereoFrame &f, uint32_t) {
        hash = vboard::fnv1a(std::span(reinterpret_cast<const uint8_t *>(f.data()), sizeof f), hash);
    });
}

vboard::SessionOptions script_options(const TempDir &dir) {
    vboard::SessionOptions options;
    options.out_dir = dir.path();
    options.time_limit = vboard::seconds(30);
    return options;
}

// A run saved inside its script and resumed on another board from there
// plays the rest of the script as the straight run does: its checks, the
// board's counts, sound, console and screen, and at the end every byte of
// both runs' states.
TEST_P(Snapshot, ARunResumedInsideItsScriptIsTheStraightRun) {
    TempDir dir;
    for (const ScriptMoment &moment : kScriptMoments) {
        SCOPED_TRACE(moment.name);
        const vboard::scenario::Script script = vboard::scenario::parse_text(moment.script, "moment.kuvo");
        Machine straight;
        std::optional<Picos> line_started;
        int last_line = 0;
        vboard::SessionOptions options = script_options(dir);
        // Called as actions begin: it notes the time at which the wanted line starts, and keeps
        // the latest line so that the test can tell later whether the script has moved on.
        options.on_action = [&](const vboard::scenario::Action &a) {
            last_line = a.line;
            if (a.line == moment.line) line_started = straight.board.clock.now();
        };
        vboard::Session session(straight.board, *straight.cpu, options);
        uint64_t want_hash = 0;
        session.start(script, vboard::scenario::Font(font));
        while (!line_started) ASSERT_TRUE(session.advance(straight.board.clock.now() + vboard::millis(1)));
        // The line's start was noted inside an advance of up to 1 ms, so the clock may already be
        // past it. Aiming at the noted time plus the offset keeps that slack out of the moment.
        ASSERT_TRUE(session.advance(*line_started + moment.after));
        if (moment.until) {
            const Picos limit = straight.board.clock.now() + vboard::millis(500);
            while (!moment.until(straight.board)) {
                ASSERT_LT(straight.board.clock.now(), limit) << "the moment never came";
                ASSERT_TRUE(session.advance(straight.board.clock.now() + vboard::millis(1)));
            }
        }
        // If the script had gone on to a later action, the snapshot would no longer lie inside the
        // one this entry is about, and the test would pass without trying it.
        ASSERT_EQ(last_line, moment.line) << "the moment is past its action";
        const Picos at = straight.board.clock.now();
        const std::vector<uint8_t> saved = session.save_state(straight.arm());
        // Added after the save, so that the hash covers the sound from the snapshot on, the same
        // stretch the resumed run plays.
        const size_t want_tap = audio_tap(straight, want_hash);
        const RunOutputs want = play_on(straight, session, want_hash);
        straight.board.codec.remove_output_tap(want_tap);
        // The straight run must succeed by itself, or two runs failing alike would look like a
        // good resume.
        ASSERT_TRUE(want.report.ok()) << (want.report.result.failures.empty() ? want.report.stop_detail
                                                                              : want.report.result.failures[0]);

        Machine resumed;
        vboard::Session again(resumed.board, *resumed.cpu, script_options(dir));
        // Takes the place of start(): the session is given the script again, and the saved bytes
        // supply the machine and the place reached in it.
        again.resume(script, vboard::scenario::Font(font), resumed.arm(), saved);
        EXPECT_EQ(resumed.board.clock.now(), at);
        uint64_t got_hash = 0;
        const size_t got_tap = audio_tap(resumed, got_hash);
        const RunOutputs got = play_on(resumed, again, got_hash);
        resumed.board.codec.remove_output_tap(got_tap);

        EXPECT_EQ(got.report.result.ok, want.report.result.ok);
        // Fatal on a mismatch, because the loop below indexes both lists by the length of one.
        ASSERT_EQ(got.report.result.checks.size(), want.report.result.checks.size());
        for (size_t i = 0; i < want.report.result.checks.size(); ++i) {
            EXPECT_EQ(got.report.result.checks[i].name, want.report.result.checks[i].name);
            EXPECT_EQ(got.report.result.checks[i].ended, want.report.result.checks[i].ended);
        }
        EXPECT_EQ(got.report.result.finished, want.report.result.finished);
        EXPECT_EQ(got.report.virtual_time, want.report.virtual_time);
        EXPECT_EQ(got.report.ticks, want.report.ticks);
        EXPECT_EQ(got.report.underruns_mixer_stopped, want.report.underruns_mixer_stopped);
        EXPECT_EQ(got.report.lost_input, want.report.lost_input);
        EXPECT_EQ(got.machine.cycles, want.machine.cycles);
        EXPECT_EQ(got.machine.instructions, want.machine.instructions);
        EXPECT_EQ(got.machine.frames, want.machine.frames);
        EXPECT_EQ(got.machine.audio_hash, want.machine.audio_hash);
        EXPECT_EQ(got.machine.uart, want.machine.uart);
        EXPECT_TRUE(got.machine.screen == want.machine.screen) << "the screens differ";
        EXPECT_TRUE(got.machine.state == want.machine.state)
            << "the runs' states differ at the end" << first_difference(got.machine.state, want.machine.state);
    }
}

// A run's snapshot resumes only with the script it was taken with, and only
// as a run; the machine alone is not a run's.
TEST_P(Snapshot, ARunsSnapshotRefusesAnotherScriptAndTheMachineAloneIsNoRun) {
    TempDir dir;
    Machine straight;
    // Taken before the session exists, so these bytes hold a machine and no run.
    const std::vector<uint8_t> machine_alone = straight.arm().save_state();
    vboard::Session session(straight.board, *straight.cpu, script_options(dir));
    session.start(vboard::scenario::parse_text(kStart + "wait 1s\n", "first.kuvo"), vboard::scenario::Font(font));
    ASSERT_TRUE(session.advance(straight.board.clock.now() + vboard::millis(500)));
    const std::vector<uint8_t> saved = session.save_state(straight.arm());

    struct Case {
        const char *what;
        std::function<void(Machine &, vboard::Session &)> resume;
        std::string message;
    };
    // The first case differs from the saved script only in its last wait, which the run has not
    // reached after 500 ms, so the refusal must look at the whole script and not just the part
    // played. The second gives the right script, which leaves the missing run as the reason.
    const Case cases[] = {
        {"another script",
         [&](Machine &m, vboard::Session &s) {
             s.resume(vboard::scenario::parse_text(kStart + "wait 2s\n", "second.kuvo"), vboard::scenario::Font(font),
                      m.arm(), saved);
         },
         "snapshot: taken while another script played (its actions are not those of second.kuvo): resume it with "
         "the script it was taken with"},
        {"the machine alone as a run",
         [&](Machine &m, vboard::Session &s) {
             s.resume(vboard::scenario::parse_text(kStart + "wait 1s\n", "first.kuvo"), vboard::scenario::Font(font),
                      m.arm(), machine_alone);
         },
         "snapshot: the machine alone, with no run in it (taken between two scripts): start a script on it rather "
         "than resume one"},
        {"a run as the machine alone", [&](Machine &m, vboard::Session &) { m.arm().restore_state(saved); },
         "snapshot: it holds a run's place besides the machine: resume it with its script"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new machine and session for each case, so that nothing left by one refused resume can
        // influence the next.
        Machine resumed;
        vboard::Session again(resumed.board, *resumed.cpu, script_options(dir));
        try {
            c.resume(resumed, again);
            ADD_FAILURE() << "resumed";
        } catch (const vboard::SnapshotError &e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

// A file of the machine's state: refused for another image, another version,
// a damaged or cut state, or what is not a snapshot at all.
TEST(SnapshotFile, RefusesWhatIsNotThisImagesSnapshot) {
    TempDir dir;
    const auto path = dir.path() / "machine.snap";
    const std::vector<uint8_t> state = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    vboard::snapshot_file::write(path, 0x1234, state);
    // The intact file must read back first; otherwise the refusals below could come from a file
    // that was never readable.
    EXPECT_EQ(vboard::snapshot_file::read(path, 0x1234), state);

    std::ifstream in(path, std::ios::binary);
    const std::vector<char> good{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Header: magic 0..7, version 8..11, image hash 12..19, size 20..27; state 28..36; checksum.
    struct Case {
        const char *what;
        std::function<void(std::vector<char> &)> spoil;
        uint64_t image;
        const char *message;
    };
    // In the first case the file stays intact and only the image asked for differs. Byte 8 is the
    // low byte of the version, hence "version 99" in the message; byte 30 is the third byte of the
    // state, where 3 becomes 2 and no longer fits the checksum.
    const Case cases[] = {
        {"another image", [](std::vector<char> &) {}, 0x4321, "another board image"},
        {"another version", [](std::vector<char> &f) { f[8] = 99; }, 0x1234, "format version 99"},
        {"a damaged state", [](std::vector<char> &f) { f[30] ^= 1; }, 0x1234, "damaged"},
        {"a cut file", [](std::vector<char> &f) { f.resize(f.size() - 3); }, 0x1234, "not a whole snapshot"},
        {"not a snapshot", [](std::vector<char> &f) { f[0] = 'X'; }, 0x1234, "not a snapshot"},
        {"an empty file", [](std::vector<char> &f) { f.clear(); }, 0x1234, "not a snapshot"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<char> bytes = good;
        c.spoil(bytes);
        // The stream is a temporary, closed at the end of this statement, so the bytes are in the
        // file before it is read. Truncating matters for the shorter cases, which would otherwise
        // keep the tail of the file before them.
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        try {
            vboard::snapshot_file::read(path, c.image);
            ADD_FAILURE() << "read";
        } catch (const vboard::SnapshotError &e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
        }
    }
}

// A machine with an input held by the board's scripted user cannot be saved:
// the release is the script's, beyond the machine.
TEST(SnapshotFile, RefusesAMachineWithAnInputHeldFromOutside) {
    Machine m;
    vboard::BoardInput input(m.board);
    // The hold is 100 ms and the machine runs for only 10, so the release is still pending when
    // the save is tried.
    input.press(3, vboard::millis(100));
    m.cpu->run(m.board.clock.now() + vboard::millis(10));
    try {
        m.arm().save_state();
        ADD_FAILURE() << "saved";
    } catch (const vboard::SnapshotError &e) {
        EXPECT_NE(std::string(e.what()).find("belong to no model of the machine"), std::string::npos) << e.what();
    }
}

// Only the ARM CPU is listed, as the tests save and restore through ArmCpu. The parameter serves
// to name the tests; Machine does not read it.
INSTANTIATE_TEST_SUITE_P(Arm, Snapshot, ::testing::Values(vboard::CpuKind::Arm), cpu_test_name);

}  // namespace
