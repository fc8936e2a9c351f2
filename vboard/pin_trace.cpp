/*
 * Samples the board through a table of getters and hands each change to the VCD writer. The
 * constructor declares the signals, writes their first values and only then hangs sample() on the
 * bus and the clock; detach() takes it off again. signals_, values_ and the writer's indices run
 * in parallel. LRCK has no getter, as its level follows from the frame times, and
 * frame_clock_edges() puts in its edges.
 */
#include "pin_trace.h"

namespace vboard {

PinTrace::PinTrace(Board &board, const std::filesystem::path &path) : board_(board), vcd_(path) {
    Board &b = board;
    // The getters keep a reference to the board, which must therefore outlive the trace.
    auto pin = [&b](Ports::Port port, int n) { return [&b, port, n]() -> uint64_t { return b.ports.level(port, n); }; };
    signals_ = {
        {"l3", "L3CLOCK", 1, pin(Ports::B, 5)},
        {"l3", "L3DATA", 1, pin(Ports::A, 9)},
        {"l3", "L3MODE", 1, pin(Ports::B, 4)},
        {"iis", "LRCK", 1, nullptr},
        {"iis", "TXFIFO", 4, [&b] { return b.iis.tx_count(); }},
        {"iis", "RXFIFO", 4, [&b] { return b.iis.rx_count(); }},
        {"inputs", "EINT1", 1, pin(Ports::G, Keypad::kAnyKeyPin)},
        {"inputs", "EINT2", 1, pin(Ports::G, TouchPanel::kPenPin)},
        {"inputs", "KEYS", Keypad::kKeys,
         [&b] {
             uint64_t keys = 0;
             // Contacts 0 and 3 closed give the value 9.
             for (int k = 0; k < Keypad::kKeys; ++k) keys |= static_cast<uint64_t>(b.keypad.contact(k)) << k;
             return keys;
         }},
        {"inputs", "PEN", 1, [&b] { return b.touch_panel.touched(); }},
        {"outputs", "LED_LEFT", 1, [&b] { return b.leds.lit(Leds::Led::Left); }},
        {"outputs", "LED_RIGHT", 1, [&b] { return b.leds.lit(Leds::Led::Right); }},
        {"outputs", "SEGS", 8, [&b] { return b.segs.value(); }},
        {"intc", "TIMER0", 1, [&b] { return (b.intc.pending() >> Intc::TIMER0) & 1u; }},
        {"intc", "IRQ", 1, [&b] { return b.intc.irq_line(); }},
        {"intc", "FIQ", 1, [&b] { return b.intc.fiq_line(); }},
        {"intc", "INTPND", Intc::kSources, [&b] { return b.intc.pending(); }},
        {"intc", "I_ISPR", Intc::kSources, [&b] { return b.intc.in_service(); }},
    };
    for (size_t i = 0; i < signals_.size(); ++i) {
        vcd_.declare(signals_[i].scope, signals_[i].name, signals_[i].width);
        if (!signals_[i].get) lrck_ = i;
        values_.push_back(signals_[i].get ? signals_[i].get() : 0);
    }
    const Picos now = board.clock.now();
    if (const auto next = board.iis.next_frame()) {
        const Picos period = board.iis.frame_period();
        // The frame on the line began one period before *next. With a period of 64 us and *next 20
        // us away, 44 us have passed, more than half, so LRCK is high. The remainder turns a whole
        // period into 0, the start of a new frame.
        values_[lrck_] = (now + period - *next) % period >= period / 2;  // the half of the frame on the line now
    }
    last_lrck_edge_ = last_sample_ = now;
    vcd_.start(now, values_);
    board.bus.set_observer([this] { sample(); });
    board.clock.set_observer([this] { sample(); });
    attached_ = true;
}

PinTrace::~PinTrace() { detach(); }

void PinTrace::detach() {
    if (!attached_) return;
    // This may still write to vcd_, so finish() has to detach before it finishes the file.
    frame_clock_edges(board_.clock.now());  // up to the end
    board_.bus.set_observer(nullptr);
    board_.clock.set_observer(nullptr);
    attached_ = false;
}

void PinTrace::finish() {
    detach();
    vcd_.finish();
}

void PinTrace::frame_clock_edges(Picos now) {
    const auto next = board_.iis.next_frame();
    if (!next) return;  // stopped: the clock holds its level
    const Picos period = board_.iis.frame_period();
    // The edges of the frame before the one on the line and of that one: a
    // frame event has been looked at since, so nothing earlier is missing.
    for (Picos k = 2; k >= 1; --k) {
        // A frame that would have begun before time 0 is left out.
        if (*next < k * period) continue;
        const Picos fall = *next - k * period;
        for (const auto &[time, level] : {std::pair{fall, 0}, std::pair{fall + period / 2, 1}}) {
            // Passes over edges already looked at, edges older than the last sample, which could
            // lie before changes already written, and edges still to come, which a later call
            // picks up.
            if (time <= last_lrck_edge_ || time < last_sample_ || time > now) continue;
            last_lrck_edge_ = time;
            if (values_[lrck_] == static_cast<uint64_t>(level)) continue;
            values_[lrck_] = static_cast<uint64_t>(level);
            vcd_.change(time, lrck_, values_[lrck_]);
        }
    }
}

void PinTrace::sample() {
    const Picos now = board_.clock.now();
    // The edges go first: they lie at or before now, and the writer throws when time runs
    // backwards.
    frame_clock_edges(now);
    last_sample_ = now;
    for (size_t i = 0; i < signals_.size(); ++i) {
        if (!signals_[i].get) continue;
        const uint64_t v = signals_[i].get();
        if (v == values_[i]) continue;
        values_[i] = v;
        vcd_.change(now, i, v);
    }
}

}  // namespace vboard
