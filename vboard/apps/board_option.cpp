/*
 * Puts the board settings that front ends share on a CLI11 app, and checks or hashes what the
 * command line names. Each option is bound by reference to a variable of the caller, which
 * therefore has to outlive the parse. Where a default is a path, a CPU or a set of signal groups,
 * it is written into that variable at registration, so the help can show it and a later parse only
 * replaces it. A bad value is refused during the parse, by a check on the option or by an
 * exception CLI11 knows.
 */
#include "board_option.h"

#include "machine/snapshot.h"

#include "run/boot.h"
#include "output_name.h"
#include "run/pin_trace.h"
#include "scenario/scenario.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vboard::apps {

// strtod reads the longest number at the front of the text, so two tests on `end` make it the
// whole text: it must have moved, which refuses "", and must stand on the final zero, which
// refuses "1.5s". isfinite refuses "inf" and "nan", which strtod accepts.
std::string seconds_fault(const std::string &text, bool zero_allowed) {
    char *end = nullptr;
    const double s = std::strtod(text.c_str(), &end);
    const double longest = static_cast<double>(scenario::kLongestDuration / kPicosPerSecond);
    const bool number = end != text.c_str() && *end == '\0' && std::isfinite(s);
    // Asked before the range, because 1e-13 is above 0 and would pass there, though it comes to
    // only a tenth of a picosecond.
    if (number && s > 0 && s * static_cast<double>(kPicosPerSecond) < 1) {
        return "'" + text + "' is less than a picosecond, the board's smallest step of time";
    }
    if (number && (zero_allowed ? s >= 0 : s > 0) && s <= longest) return "";
    return std::string("expected a number of seconds ") + (zero_allowed ? "from 0" : "above 0") + " up to " +
           scenario::format_duration(scenario::kLongestDuration) + ", not '" + text + "'";
}

// The callback runs only when the option is given. default_str changes nothing but the help, so
// without the option `reading` keeps what the caller put there, and the two have to agree.
void add_iis_prescaler_option(CLI::App &app, Iis::PrescalerReading &reading) {
    app.add_option_function<std::string>(
           "--iis-prescaler",
           [&reading](const std::string &name) {
               // The check has run by now, so a name other than "linear" can only be "table".
               reading = name == "linear" ? Iis::PrescalerReading::Linear : Iis::PrescalerReading::Table;
           },
           "how IISPSR codes divide mclk: table (the S3C44B0X's; 0x77 gives 15625 frames/s at 64 MHz) or linear "
           "(code + 1, as on the S3C24xx; 31250 frames/s)")
        ->check(CLI::IsMember({"table", "linear"}))
        ->default_str("table");
}

void add_ram_options(CLI::App &app, RamContents &ram) {
    app.add_option_function<std::string>(
           "--ram",
           [&ram](const std::string &name) {
               ram.fill = name == "zero" ? RamContents::Fill::Zero : RamContents::Fill::Pattern;
           },
           "what SDRAM and the on-chip SRAM hold at power-on, before the loader writes: pattern (cells in no "
           "defined state, drawn from --ram-seed) or zero")
        ->check(CLI::IsMember({"pattern", "zero"}))
        ->default_str("pattern");
    app.add_option("--ram-seed", ram.seed, "seed of the power-on pattern")->capture_default_str();
}

// An empty optional stands for contacts without chatter. The flag can only take the caller's
// settings away, never change them.
void add_bounce_option(CLI::App &app, std::optional<Keypad::Bounce> &bounce) {
    app.add_flag_callback(
        "--no-bounce", [&bounce] { bounce.reset(); },
        "keys close and open at once (by default their contacts chatter for a few ms on every press and release, "
        "as a board's do)");
}

// Overwrites whatever the caller had in both strings. This has to come before capture_default_str,
// which reads the variable at once.
void add_cpu_options(CLI::App &app, std::string &cpu_kind, std::string &elf) {
    cpu_kind = "arm";
    elf = default_board_elf().string();
    app.add_option("--cpu", cpu_kind,
                   "arm: the board image on the ARM7TDMI core, with the board's timing; native: the host build of the "
                   "firmware, which charges no time for computation (quick runs)")
        ->check(CLI::IsMember({"arm", "native"}))
        ->capture_default_str();
    app.add_option("--elf", elf, "board image for --cpu arm (make board builds it)")->capture_default_str();
}

void add_trace_options(CLI::App &app, std::string &vcd, unsigned &groups) {
    groups = PinTrace::kAll;
    auto *trace = app.add_option("--vcd", vcd,
                                 "write a trace of the board's signals as a VCD file, with a GTKWave save file beside it "
                                 "(FILE.gtkw: gtkwave FILE.gtkw opens it with every signal shown)")
                      ->check(assets::output_name());
    app.add_option_function<std::string>(
           "--vcd-signals",
           [&groups](const std::string &list) {
               try {
                   groups = list == "all" ? unsigned{PinTrace::kAll} : PinTrace::parse_groups(list);
               } catch (const std::invalid_argument &e) {
                   // run_app treats CLI's own errors as a refused command line, so the parser's
                   // exception is turned into one, with the option's name added.
                   throw CLI::ValidationError("--vcd-signals", e.what());
               }
           },
           "the groups of signals --vcd traces, with commas: " + PinTrace::group_names() +
               " (l3: the codec's control lines; iis: the frame clock and FIFO counts; keys: the keypad; touch: the "
               "pen; outputs: LEDs and digit; irq: timer 0's request, nIRQ, nFIQ, INTPND, I_ISPR)")
        ->type_name("GROUPS")
        ->default_str("all")
        ->needs(trace);
}

void add_data_options(CLI::App &app, std::string &kit, std::string &wallpaper) {
    kit = default_asset("sounds.bin").string();
    wallpaper = default_asset("wallpaper.bmp").string();
    app.add_option("--kit", kit,
                   "sound kit image loaded at 0x0c400000, or a drumkit (a folder or an .h2drumkit archive) whose kit is "
                   "built on the way")
        ->capture_default_str();
    app.add_option("--wallpaper", wallpaper,
                   "wallpaper: a 320 x 240 4-bit BMP loaded at 0x0c210000, or a picture converted to one")
        ->capture_default_str();
}

// Only the bytes count: a copy of the image under another name gives the same hash, while a
// rebuilt one that differs gives, in practice, another.
uint64_t image_hash_of(const std::filesystem::path &elf) {
    std::ifstream f(elf, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    return fnv1a(bytes);
}

}  // namespace vboard::apps
