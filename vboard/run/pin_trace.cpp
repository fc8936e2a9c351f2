/*
 * Writes chosen signals of the board to a VCD trace, sampling them when the bus or the clock calls
 * its observer and recording only the values that changed. The frame clock LRCK is not sampled:
 * its edges are computed from the IIS frame timing and written ahead of each sample, which keeps
 * the times in order. signals_ and values_ share one index, and sampled_ holds indices into them.
 * The constructor attaches the observers; finish() detaches them and completes both files, while
 * destruction alone only detaches.
 */
#include "run/pin_trace.h"

#include "output_file.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <span>
#include <stdexcept>

namespace vboard {

namespace {

// A template, so that each port and pin pair is a function of its own that the signal table can
// hold.
template <Ports::Port port, int n>
uint64_t pin(const Board &b) {
    return b.ports.level(port, n);
}

// Bit k stands for key k: contacts 0 and 3 closed give 9.
uint64_t pressed_keys(const Board &b) {
    uint64_t keys = 0;
    for (int k = 0; k < Keypad::kKeys; ++k) keys |= static_cast<uint64_t>(b.keypad.contact(k)) << k;
    return keys;
}

using Signal = PinTrace::Signal;

constexpr std::array<std::pair<const char *, unsigned>, 6> kGroups{{{"l3", PinTrace::kL3},
                                                                    {"iis", PinTrace::kIis},
                                                                    {"keys", PinTrace::kKeys},
                                                                    {"touch", PinTrace::kTouch},
                                                                    {"outputs", PinTrace::kOutputs},
                                                                    {"irq", PinTrace::kIrq}}};

// Rows of a group must stay together, because the save file opens a new group whenever the name
// changes. A null reader marks the computed LRCK, and a trailing true marks a signal read on clock
// events only.
const std::array<Signal, 18> kSignals{{
    {"l3", "L3CLOCK", 1, pin<Ports::B, 5>},
    {"l3", "L3DATA", 1, pin<Ports::A, 9>},
    {"l3", "L3MODE", 1, pin<Ports::B, 4>},
    {"iis", "LRCK", 1, nullptr},
    {"iis", "TXFIFO", 4, [](const Board &b) -> uint64_t { return b.iis.tx_count(); }},
    {"iis", "RXFIFO", 4, [](const Board &b) -> uint64_t { return b.iis.rx_count(); }},
    {"keys", "EINT1", 1, pin<Ports::G, Keypad::kAnyKeyPin>},
    {"keys", "KEYS", Keypad::kKeys, pressed_keys, true},
    {"touch", "EINT2", 1, pin<Ports::G, TouchPanel::kPenPin>},
    {"touch", "PEN", 1, [](const Board &b) -> uint64_t { return b.touch_panel.touched(); }, true},
    {"outputs", "LED_LEFT", 1, [](const Board &b) -> uint64_t { return b.leds.lit(Leds::Led::Left); }},
    {"outputs", "LED_RIGHT", 1, [](const Board &b) -> uint64_t { return b.leds.lit(Leds::Led::Right); }},
    {"outputs", "SEGS", 8, [](const Board &b) -> uint64_t { return b.segs.value(); }},
    {"irq", "TIMER0", 1, [](const Board &b) -> uint64_t { return (b.intc.pending() >> Intc::TIMER0) & 1u; }},
    {"irq", "IRQ", 1, [](const Board &b) -> uint64_t { return b.intc.irq_line(); }},
    {"irq", "FIQ", 1, [](const Board &b) -> uint64_t { return b.intc.fiq_line(); }},
    {"irq", "INTPND", Intc::kSources, [](const Board &b) -> uint64_t { return b.intc.pending(); }},
    {"irq", "I_ISPR", Intc::kSources, [](const Board &b) -> uint64_t { return b.intc.in_service(); }},
}};

// 0 means an unknown name, which parse_groups turns into an exception.
unsigned group_bit(std::string_view name) {
    for (const auto &[group, bit] : kGroups) {
        if (name == group) return bit;
    }
    return 0;
}

// GTKWave's save file: the trace and the save file itself by their paths
// now (GTKWave finds the trace by their relation when both have moved, as a
// run's folder does when it becomes the out folder), a zoom that shows the
// whole run in the default window (each step of the zoom halves the time per
// pixel; -33.2 shows about 28 ms), then each group's signals between a
// group's begin and end marks (flags 0x800200 and 0x1000200), single bits
// shown in binary (0x28), vectors in hexadecimal (0x22).
std::string save_file_text(const std::filesystem::path &vcd, Picos start, Picos length,
                           const std::vector<const Signal *> &signals) {
    // A run of 2.8e10 ps (28 ms) gets -33.2 and one of 56 ms gets -34.2, twice the time per pixel.
    // The maximum keeps shorter runs at -33.2 and a zero length out of the logarithm.
    const double zoom = -33.2 - std::log2(std::max(1.0, static_cast<double>(length) / 2.8e10));
    char view[96];
    std::snprintf(view, sizeof view, "[timestart] %llu\n*%.6f -1\n", static_cast<unsigned long long>(start), zoom);
    std::string text = "[dumpfile] \"" + std::filesystem::absolute(vcd).string() + "\"\n[savefile] \"" +
                       std::filesystem::absolute(PinTrace::save_file_of(vcd)).string() + "\"\n" + view;
    // The inner loop advances i through one group, so the outer loop has no step of its own.
    for (size_t i = 0; i < signals.size();) {
        const std::string group = signals[i]->group;
        text += "@800200\n-" + group + "\n";
        for (; i < signals.size() && signals[i]->group == group; ++i) {
            const Signal &s = *signals[i];
            text += s.width == 1 ? "@28\n" : "@22\n";
            text += "board." + group + "." + s.name;
            // A vector needs its bit range after the name: SEGS, 8 wide, becomes "SEGS[7:0]".
            if (s.width > 1) text += "[" + std::to_string(s.width - 1) + ":0]";
            text += "\n";
        }
        text += "@1000200\n-" + group + "\n";
    }
    return text;
}

}  // namespace

// Takes one word per turn: "l3,irq" gives the bits of both. Repeated names do no harm, but an
// empty word, from an empty list or a trailing comma, throws.
unsigned PinTrace::parse_groups(std::string_view list) {
    unsigned groups = 0;
    while (true) {
        const size_t comma = list.find(',');
        const std::string_view word = list.substr(0, comma);
        const unsigned bit = group_bit(word);
        if (bit == 0) {
            throw std::invalid_argument("'" + std::string(word) + "' is no group of signals (they are " + group_names() +
                                        ", or all)");
        }
        groups |= bit;
        if (comma == std::string_view::npos) return groups;
        list.remove_prefix(comma + 1);
    }
}

std::string PinTrace::group_names() {
    std::string names;
    for (const auto &[group, bit] : kGroups) names += (names.empty() ? "" : ", ") + std::string(group);
    return names;
}

std::filesystem::path PinTrace::save_file_of(const std::filesystem::path &vcd) {
    std::filesystem::path save = vcd;
    return save.replace_extension(".gtkw");
}

PinTrace::PinTrace(Board &board, const std::filesystem::path &path, unsigned groups)
    : board_(board), path_(path), vcd_(path) {
    for (const Signal &s : kSignals) {
        if ((group_bit(s.group) & groups) == 0) continue;
        // The index from declare() is used for signals_ and values_ as well, so each declared
        // signal must add exactly one element to both.
        const size_t index = vcd_.declare(s.group, s.name, s.width);
        signals_.push_back(&s);
        values_.push_back(s.get != nullptr ? s.get(board) : 0);
        if (s.get != nullptr) sampled_.push_back(index);
        else lrck_ = index;
    }
    // Moves the signals that bus accesses can sample to the front and keeps the order within each
    // part. With only the keys group, EINT1 comes first and KEYS second, and by_bus_ is 1.
    by_bus_ = static_cast<size_t>(std::stable_partition(sampled_.begin(), sampled_.end(),
                                                        [this](size_t i) { return !signals_[i]->by_events; }) -
                                  sampled_.begin());
    const Picos now = board.clock.now();
    if (const auto next = board.iis.next_frame(); next && lrck_ != kNone) {
        const Picos period = board.iis.frame_period();
        // The time since the current frame began, compared with half a period; adding the period
        // first keeps the difference from going below zero. With period 100, next frame at 1030
        // and now 1000 it is 70, so the level starts at 1.
        values_[lrck_] = (now + period - *next) % period >= period / 2;  // the half of the frame on the line now
    }
    last_lrck_edge_ = last_sample_ = start_ = now;
    vcd_.start(now, values_);
    // Both observers hold this object's address, so it must not move and must detach before it
    // goes away.
    board.bus.set_observer([this] { sample(false); });
    board.clock.set_observer([this] { sample(true); });
    attached_ = true;
}

PinTrace::~PinTrace() { detach(); }

void PinTrace::detach() {
    // finish() detaches and the destructor does so again; the second call ends here.
    if (!attached_) return;
    // Must come before the observers are dropped from use, as no later sample will write the edges
    // since the last one.
    frame_clock_edges(board_.clock.now());  // up to the end
    board_.bus.set_observer(nullptr);
    board_.clock.set_observer(nullptr);
    attached_ = false;
}

void PinTrace::finish() {
    // Sampling stops first, so no change can reach the trace while the files are being completed.
    detach();
    const std::string save = save_file_text(path_, start_, board_.clock.now() - start_, signals_);
    assets::write_file_atomically(save_file_of(path_), std::as_bytes(std::span(save)));
    vcd_.finish();
}

void PinTrace::frame_clock_edges(Picos now) {
    if (lrck_ == kNone) return;
    const auto next = board_.iis.next_frame();
    if (!next) return;  // stopped: the clock holds its level
    const Picos period = board_.iis.frame_period();
    // The edges of the frame before the one on the line and of that one: a
    // frame event has been looked at since, so nothing earlier is missing.
    for (Picos k = 2; k >= 1; --k) {
        // Skips a frame that would have begun before time zero.
        if (*next < k * period) continue;
        const Picos fall = *next - k * period;
        // A frame starts with the falling edge and rises halfway. With period 100, next frame at
        // 1200 and now 1130, the candidates are 1000, 1050, 1100 and 1150; the last is still ahead
        // and is left for a later call.
        for (const auto &[time, level] : {std::pair{fall, 0}, std::pair{fall + period / 2, 1}}) {
            // Drops edges already handled, edges older than the last sample, which would make the
            // trace's time run backwards, and edges still to come.
            if (time <= last_lrck_edge_ || time < last_sample_ || time > now) continue;
            // Advances even when the level is unchanged, so the same edge is not looked at again.
            last_lrck_edge_ = time;
            if (values_[lrck_] == static_cast<uint64_t>(level)) continue;
            values_[lrck_] = static_cast<uint64_t>(level);
            vcd_.change(time, lrck_, values_[lrck_]);
        }
    }
}

void PinTrace::sample(bool event) {
    const Picos now = board_.clock.now();
    frame_clock_edges(now);
    // Updated only after the edges are written, because frame_clock_edges compares them with the
    // previous sample's time.
    last_sample_ = now;
    // A clock event reads every sampled signal, a bus access only the first by_bus_ of them.
    const size_t n = event ? sampled_.size() : by_bus_;
    for (size_t k = 0; k < n; ++k) {
        const size_t i = sampled_[k];
        const uint64_t v = signals_[i]->get(board_);
        if (v == values_[i]) continue;
        values_[i] = v;
        vcd_.change(now, i, v);
    }
}

}  // namespace vboard
