// The board as the web page drives it: the board image on the ARM core with
// its kit and wallpaper (files the page has put in the module's memory file
// system), run in slices of virtual time between which the page takes the
// user's keys and touches, draws the LCD, the digit and the LEDs, plays what
// the codec played and shows the serial console. A scenario runs through
// the runner's session, slice by slice, so the page shows it as it goes.
//
// Every function is called from the page's script; texts (errors, results)
// stay valid until the next call.
#include "board/board.h"
#include "board/board_input.h"
#include "run/boot.h"
#include "run/diagnosis.h"
#include "board/elf.h"
#include "font8x16.h"
#include "run/json.h"
#include "board/loader.h"
#include "scenario/scenario.h"
#include "run/session.h"

#include <emscripten/emscripten.h>

#include <array>
#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using vboard::json_string;
using vboard::Picos;

constexpr uint32_t kConsoleBitRate = 115200;
const std::filesystem::path kOutDir = "/out";

// One board, from boot to the next boot.
struct Machine {
    explicit Machine(const vboard::BootOptions &options) : board(false), cpu(vboard::boot(board, options)) {
        board.uart.connect_terminal(kConsoleBitRate);
        board.codec.add_output_tap([this](const vboard::StereoFrame &frame, uint32_t rate) {
            played.push_back(frame);
            played_rate = rate;
        });
    }

    // The key as the user holds it: let go no sooner than vboard::kShortestKeyPress after it went down.
    void set_key(int key, bool down) {
        Key &k = keys.at(static_cast<size_t>(key));
        k.release.cancel();
        const Picos now = board.clock.now();
        if (down) {
            if (!board.keypad.key_down(key)) k.since = now;
            board.keypad.set_key(key, true);
        } else if (now - k.since < vboard::kShortestKeyPress) {
            k.release.schedule_at(k.since + vboard::kShortestKeyPress);
        } else {
            board.keypad.set_key(key, false);
        }
    }

    // The pen on screen point (x, y), or lifted (nullopt) no sooner than vboard::kShortestTouch after it went down.
    void set_pen(std::optional<std::pair<int, int>> at) {
        if (input.calibrating()) return;  // the automatic calibration has the pen until it is done
        pen_up.cancel();
        const Picos now = board.clock.now();
        if (at) {
            if (!pen_down) pen_since = now;
            board.touch_panel.touch(at->first, at->second);
            pen_down = true;
        } else if (pen_down && now - pen_since < vboard::kShortestTouch) {
            pen_up.schedule_at(pen_since + vboard::kShortestTouch);
        } else {
            board.touch_panel.release();
            pen_down = false;
        }
    }

    struct Key {
        explicit Key(vboard::Board &board, int key) : release(board.clock, [&board, key] { board.keypad.set_key(key, false); }) {}
        Picos since = 0;
        vboard::Event release;
    };
    template <size_t... I>
    static std::array<Key, sizeof...(I)> make_keys(vboard::Board &board, std::index_sequence<I...>) {
        return {Key(board, static_cast<int>(I))...};
    }

    vboard::Board board;
    std::unique_ptr<vboard::Cpu> cpu;
    vboard::BoardInput input{board};
    std::array<Key, vboard::Keypad::kKeys> keys = make_keys(board, std::make_index_sequence<vboard::Keypad::kKeys>());
    bool pen_down = false;
    Picos pen_since = 0;
    vboard::Event pen_up{board.clock, [this] {
                             board.touch_panel.release();
                             pen_down = false;
                         }};
    std::vector<vboard::StereoFrame> played;  // since the page last took them
    uint32_t played_rate = 0;
    std::optional<vboard::LcdFrame> shown;
    std::string stopped;  // why the board stopped, once it has

    // A scenario in progress, and its report once over.
    std::unique_ptr<vboard::Session> session;
    std::optional<vboard::SessionReport> report;
};

std::unique_ptr<Machine> machine;
std::string text;  // the last text handed to the page

const char *hand(std::string s) {
    text = std::move(s);
    return text.c_str();
}

std::string stop_text(const vboard::Outcome &outcome) {
    switch (outcome.stop) {
        case vboard::Stop::Returned: return "the firmware returned from main";
        case vboard::Stop::Reset: return "the board was reset (" + outcome.detail + ")";
        case vboard::Stop::Hang: return "the firmware hangs: " + outcome.detail;
        default: return "the core stopped: " + outcome.detail;
    }
}

std::string check_json(const vboard::scenario::Check &c) {
    return "{\"line\": " + std::to_string(c.line) + ", \"name\": " + json_string(c.name) +
           ", \"ok\": " + (c.failure ? "false" : "true") +
           ", \"failure\": " + (c.failure ? json_string(*c.failure) : "null") + "}";
}

std::string result_json() {
    std::ostringstream j;
    const bool running = machine->session != nullptr;
    const vboard::scenario::Result &result = running ? machine->session->result() : machine->report->result;
    j << "{\"state\": " << json_string(running ? "running" : machine->report->ok() ? "passed" : "failed");
    if (!running) {
        j << ", \"virtual_time_s\": " << static_cast<double>(machine->report->virtual_time) / vboard::kPicosPerSecond;
        j << ", \"stop_detail\": " << json_string(machine->report->stop_detail);
        j << ", \"fatal_error\": " << (machine->report->fatal_error ? json_string(*machine->report->fatal_error) : "null");
    }
    j << ", \"checks\": [";
    for (size_t i = 0; i < result.checks.size(); ++i) j << (i ? ", " : "") << check_json(result.checks[i]);
    j << "], \"failures\": [";
    for (size_t i = 0; i < result.failures.size(); ++i) j << (i ? ", " : "") << json_string(result.failures[i]);
    j << "]}";
    return j.str();
}

}  // namespace

extern "C" {

// Boots the board image `elf` with the kit and wallpaper; "" when it runs,
// else the message kuvo-run gives for the same files (the board before stays).
EMSCRIPTEN_KEEPALIVE const char *kuvo_boot(const char *elf, const char *kit, const char *wallpaper) {
    vboard::BootOptions options;
    options.cpu = vboard::CpuKind::Arm;
    options.elf = elf;
    options.sounds = kit;
    options.wallpaper = wallpaper;
    try {
        auto next = std::make_unique<Machine>(options);
        machine = std::move(next);
        return hand("");
    } catch (const vboard::LoadError &e) {
        return hand(e.what());
    } catch (const vboard::ElfError &e) {
        return hand(e.what());
    } catch (const std::exception &e) {
        return hand(std::string("kuvo-run: ") + e.what());
    }
}

// Runs the board for `ms` of virtual time (the scenario's session while one
// plays); false once the board has stopped (kuvo_stopped says why).
EMSCRIPTEN_KEEPALIVE bool kuvo_run(double ms) {
    Machine &m = *machine;
    if (!m.stopped.empty()) return false;
    const Picos until = m.board.clock.now() + static_cast<Picos>(ms * static_cast<double>(vboard::kPicosPerMs));
    if (m.session) {
        if (!m.session->advance(until)) {
            m.report = m.session->finish();
            m.session.reset();
            if (m.report->stop != vboard::Stop::Requested && m.report->stop != vboard::Stop::Deadline) {
                m.stopped = m.report->stop_detail;
            }
        }
        return m.stopped.empty();
    }
    const vboard::Outcome outcome = m.cpu->run(until);
    if (outcome.stop != vboard::Stop::Deadline) m.stopped = stop_text(outcome);
    return m.stopped.empty();
}

EMSCRIPTEN_KEEPALIVE const char *kuvo_stopped() { return machine->stopped.c_str(); }

// Virtual time since power-on, in seconds.
EMSCRIPTEN_KEEPALIVE double kuvo_time() {
    return static_cast<double>(machine->board.clock.now()) / vboard::kPicosPerSecond;
}

// The panel's 320 x 240 grey levels (0 white .. 15 black) as fetched now, or
// null while it shows nothing.
EMSCRIPTEN_KEEPALIVE const uint8_t *kuvo_screen() {
    machine->shown = machine->board.lcd.frame();
    return machine->shown ? machine->shown->levels.data() : nullptr;
}

EMSCRIPTEN_KEEPALIVE int kuvo_segs() { return machine->board.segs.value(); }

// Bit 0 the left LED, bit 1 the right one.
EMSCRIPTEN_KEEPALIVE int kuvo_leds() {
    return (machine->board.leds.lit(vboard::Leds::Led::Left) ? 1 : 0) |
           (machine->board.leds.lit(vboard::Leds::Led::Right) ? 2 : 0);
}

EMSCRIPTEN_KEEPALIVE void kuvo_key(int key, bool down) {
    if (key >= 0 && key < vboard::Keypad::kKeys) machine->set_key(key, down);
}

EMSCRIPTEN_KEEPALIVE void kuvo_touch(int x, int y) { machine->set_pen(std::pair(x, y)); }
EMSCRIPTEN_KEEPALIVE void kuvo_lift() { machine->set_pen(std::nullopt); }

// Touches the three calibration targets, each once it is drawn.
EMSCRIPTEN_KEEPALIVE void kuvo_calibrate() { machine->input.calibrate(); }
EMSCRIPTEN_KEEPALIVE bool kuvo_calibrating() { return machine->input.calibrating(); }

// What the codec played since the last kuvo_audio_taken(): kuvo_audio_count()
// stereo frames of 16-bit samples at kuvo_audio_rate() frames a second.
EMSCRIPTEN_KEEPALIVE const int16_t *kuvo_audio() { return reinterpret_cast<const int16_t *>(machine->played.data()); }
EMSCRIPTEN_KEEPALIVE int kuvo_audio_count() { return static_cast<int>(machine->played.size()); }
EMSCRIPTEN_KEEPALIVE int kuvo_audio_rate() { return static_cast<int>(machine->played_rate); }
EMSCRIPTEN_KEEPALIVE void kuvo_audio_taken() { machine->played.clear(); }

// The serial console's text from byte `from` on.
EMSCRIPTEN_KEEPALIVE const char *kuvo_console(int from) {
    const std::string &all = machine->board.uart.output();
    return hand(static_cast<size_t>(from) < all.size() ? all.substr(static_cast<size_t>(from)) : "");
}
EMSCRIPTEN_KEEPALIVE int kuvo_console_size() { return static_cast<int>(machine->board.uart.output().size()); }

// What the board saw go wrong so far (guest errors, then unimplemented
// features, each once with its count and first PC), as a JSON array of the
// runner's lines.
EMSCRIPTEN_KEEPALIVE const char *kuvo_findings() {
    constexpr size_t kMostLines = 20;
    std::string j = "[";
    for (const std::string &line : vboard::finding_lines(machine->board.log, nullptr, kMostLines)) {
        j += (j.size() > 1 ? ", " : "") + json_string(line);
    }
    return hand(j + "]");
}

// Starts the scenario `path` on the board as it is; "" when it plays, else
// the parser's "FILE:LINE: what is wrong". Screenshots go to /out.
EMSCRIPTEN_KEEPALIVE const char *kuvo_scenario(const char *path) {
    Machine &m = *machine;
    try {
        const vboard::scenario::Script script = vboard::scenario::parse_file(path);
        vboard::SessionOptions options;
        options.out_dir = kOutDir;
        options.console_bit_rate = kConsoleBitRate;
        std::filesystem::create_directories(kOutDir);
        m.report.reset();
        m.session = std::make_unique<vboard::Session>(m.board, *m.cpu, options);
        m.session->start(script, vboard::scenario::Font(font));
        return hand("");
    } catch (const std::exception &e) {
        m.session.reset();
        return hand(e.what());
    }
}

// The scenario's checks as JSON: {"state": "running" | "passed" | "failed",
// "checks": [{line, name, ok, failure}], "failures": [...], and once over
// virtual_time_s, stop_detail, fatal_error}; null before any scenario.
EMSCRIPTEN_KEEPALIVE const char *kuvo_scenario_result() {
    if (!machine->session && !machine->report) return hand("null");
    return hand(result_json());
}

}  // extern "C"
