// The board image on the ARM7TDMI core: the emulator's speed beside the
// native CPU's (the demo on both, a foreground that redraws without a pause,
// one that waits for a key), and the mixer's budget: instructions and core
// cycles of isr_timer0 for a tick with all sixteen tracks sounding on a step
// start, a typical and a silent one, against the 4096 cycles between two
// ticks at 64 MHz (15625 a second, the IIS line's rate), and the share of the core's time it takes in the demo;
// the demo with the profiler on, as a multiple of its time without; the
// board time of the editor's opening, a page change and the return to the
// track screen.
#include "built_board.h"
#include "board/board.h"
#include "run/boot.h"
#include "cpu/arm_cpu.h"
#include "cpu/boot_rom.h"
#include "board/elf.h"
#include "font8x16.h"
#include "board/loader.h"
#include "image_startup.h"
#include "run/profile.h"
#include "scenario/scenario.h"
#include "run/session.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace rom = vboard::boot_rom;

constexpr uint32_t kSoundArea = 0x0c400000;
constexpr uint32_t kFrames = 60000;
constexpr uint32_t kTracks = 16, kTrackBytes = 48;  // board layout: 3 pointers, on, playing, loop, 32 steps
constexpr uint32_t kOn = 12, kPlaying = 13, kLoop = 14, kSlots = 15;
constexpr uint32_t kFs = 15625;  // mixer ticks a second: the IIS line's frames at 64 MHz
constexpr double kCyclesPerTick = 64e6 / kFs;
constexpr uint32_t kSvc = 0xd3, kIrq = 0xd2;

bool have_image(benchmark::State &state) {
    if (std::ifstream(built::board_elf())) return true;
    state.SkipWithError((built::board_elf().string() + " is missing: build the board image (make board)").c_str());
    return false;
}

// The image on a board, brought up as far as the mixer needs: the boot ROM,
// sys_init (64 MHz), the IIS in polling mode, a long sound for every track.
class ImageHarness {
public:
    ImageHarness() : arm(board) {
        image = vboard::read_elf(built::board_elf());
        vboard::ElfImage boot_only = image;
        boot_only.entry = rom::kReturnTrap;  // the ROM's reset code, then straight back
        arm.load(boot_only);
        expect_return(arm.run(), "boot ROM");
        bench::copy_sram_sections(image, board.bus, arm);
        call("_Z8sys_initv");
        call("_Z8iis_inith", 2);  // IIS_POLLING
        call("_Z14mixer_set_ratet", kFs);
        for (uint32_t i = 0; i < 2 * kFrames; ++i) board.bus.store(kSoundArea + 2 * i, 2, (i * 7) & 0xffff);
        for (uint32_t t = 0; t < kTracks; ++t) {
            board.bus.store(track(t), 4, kSoundArea);
            board.bus.store(track(t) + 4, 4, kSoundArea + 4 * kFrames);
        }
        sound(0);
    }

    uint32_t sym(const std::string &name) const {
        auto v = image.symbol(name);
        if (!v) throw std::runtime_error(built::board_elf().string() + ": no symbol " + name);
        return *v;
    }
    uint32_t track(uint32_t t) const { return sym("tracks") + t * kTrackBytes; }
    // The first `n` tracks on, playing and looping, the others off; every
    // step set; every sound from its start.
    void sound(uint32_t n) {
        for (uint32_t t = 0; t < kTracks; ++t) {
            const uint32_t on = t < n ? 1 : 0;
            board.bus.store(track(t) + 8, 4, kSoundArea);
            board.bus.store(track(t) + kOn, 1, on);
            board.bus.store(track(t) + kPlaying, 1, on);
            board.bus.store(track(t) + kLoop, 1, on);
            for (uint32_t s = 0; s < 32; ++s) board.bus.store(track(t) + kSlots + s, 1, 1);
        }
    }
    // Ticks left in the step: 0 makes the next tick a step start.
    void ticks_left(uint16_t n) { board.bus.store(sym("_ZN12_GLOBAL__N_15ticksE"), 2, n); }

    // A function of the image in supervisor mode, until it returns.
    void call(const std::string &name, uint32_t r0 = 0, uint32_t r1 = 0) {
        arm.set_cpsr(kSvc);
        arm.set_reg(13, rom::kSvcStack);
        arm.set_reg(0, r0);
        arm.set_reg(1, r1);
        arm.set_reg(14, rom::kReturnTrap);
        arm.set_reg(15, sym(name));
        expect_return(arm.run(board.clock.now() + vboard::seconds(2)), name);
    }
    // One mixer tick as the IRQ runs it: IRQ mode, back with subs pc, lr, #4.
    void tick() {
        arm.set_cpsr(kIrq);
        arm.set_spsr(kSvc);
        arm.set_reg(13, bench::irq_stack_top(image));
        arm.set_reg(14, rom::kReturnTrap + 4);
        arm.set_reg(15, sym("_Z10isr_timer0v"));
        expect_return(arm.run(board.clock.now() + vboard::millis(1)), "isr_timer0");
    }

    vboard::Board board;
    vboard::ArmCpu arm;
    vboard::ElfImage image;

private:
    static void expect_return(const vboard::Outcome &o, const std::string &what) {
        if (o.stop != vboard::Stop::Returned) throw std::runtime_error(what + " did not return: " + o.detail);
    }
};

// ---- the mixer's budget --------------------------------------------------------

struct TickKind {
    uint32_t sounding;
    bool step_start;
};

void BM_IsrTimer0Tick(benchmark::State &state, TickKind kind) {
    if (!have_image(state)) return;
    ImageHarness h;
    const vboard::Picos period = vboard::kPicosPerSecond / kFs;
    uint64_t insns = 0, cycles = 0, n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (n++ % 1000 == 0) h.sound(kind.sounding);
        h.ticks_left(kind.step_start ? 0 : 1000);
        const uint64_t i0 = h.arm.instructions(), c0 = h.arm.cycles();
        state.ResumeTiming();
        h.tick();
        insns += h.arm.instructions() - i0;
        cycles += h.arm.cycles() - c0;
        h.board.clock.run_until(h.board.clock.now() + period);  // the IIS plays the frame
    }
    const auto ticks = static_cast<double>(n);
    state.counters["insns/tick"] = static_cast<double>(insns) / ticks;
    state.counters["cycles/tick"] = static_cast<double>(cycles) / ticks;
    state.counters["budget_used_%"] = 100.0 * static_cast<double>(cycles) / ticks / kCyclesPerTick;
}
BENCHMARK_CAPTURE(BM_IsrTimer0Tick, worst_16_sounding_step_start, TickKind{16, true});
BENCHMARK_CAPTURE(BM_IsrTimer0Tick, typical_4_sounding, TickKind{4, false});
BENCHMARK_CAPTURE(BM_IsrTimer0Tick, silent, TickKind{0, false});

// ---- the screens' drawing ----------------------------------------------------------

// What the control loop and the touch handler draw, as the image's own
// functions run it with interrupts off (the mixer's share comes on top in a
// run): the editor's opening (edit: clear, frame, the quarter's cells), a
// page change (the touch handler's redraw: frame and cells) and the return to
// the track screen (clear, wallpaper and markers). Every step of the track is
// set, so every cell shows its number.
enum class Drawing { EditorOpening, PageChange, ReturnToTrackScreen };

void BM_Draw(benchmark::State &state, Drawing drawing) {
    if (!have_image(state)) return;
    ImageHarness h;
    vboard::place_data_regions(h.board, vboard::read_data_regions({}, built::wallpaper()));
    h.sound(16);
    constexpr uint8_t kEditor = 0, kTrackScreen = 1;
    const uint32_t modo = h.sym("modo"), cuadrante = h.sym("cuadrante");
    uint64_t cycles = 0, n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        h.board.bus.store(modo, 1, drawing == Drawing::ReturnToTrackScreen ? kTrackScreen : kEditor);
        h.board.bus.store(cuadrante, 1, n % 4);
        const uint64_t c0 = h.arm.cycles();
        state.ResumeTiming();
        if (drawing != Drawing::PageChange) h.call("_Z9lcd_clearv");
        h.call("_Z13lcd_draw_gridv");
        if (drawing != Drawing::ReturnToTrackScreen) h.call("_Z11lcd_refreshhhh", 0, 32);
        cycles += h.arm.cycles() - c0;
        ++n;
    }
    const double per = static_cast<double>(cycles) / static_cast<double>(n);
    state.counters["cycles"] = per;
    state.counters["board_ms"] = per / 64e3;
}
BENCHMARK_CAPTURE(BM_Draw, editor_opening, Drawing::EditorOpening)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Draw, page_change, Drawing::PageChange)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Draw, return_to_track_screen, Drawing::ReturnToTrackScreen)->Unit(benchmark::kMillisecond);

// ---- the demo --------------------------------------------------------------------

// The demo as kuvo-run plays it; with `measure_isr`, breakpoints at
// isr_timer0 and at its return count the core's cycles in it.
struct DemoRun {
    vboard::SessionReport report;
    uint64_t core_cycles = 0, isr_cycles = 0;
};

// The CPU of a session with isr_timer0's cycles counted between breakpoints.
class IsrMeter final : public vboard::Cpu {
public:
    IsrMeter(vboard::ArmCpu &arm, uint32_t entry, std::vector<uint32_t> exits)
        : arm_(arm), entry_(entry), exits_(std::move(exits)) {
        arm_.add_breakpoint(entry_);
        for (uint32_t exit : exits_) arm_.add_breakpoint(exit);
    }
    std::string_view name() const override { return arm_.name(); }
    vboard::Outcome run(vboard::Picos deadline) override {
        for (;;) {
            vboard::Outcome o = arm_.run(deadline);
            if (o.stop != vboard::Stop::Breakpoint) return o;
            if (o.address == entry_) {
                entered_ = arm_.cycles();
            } else {
                arm_.step();  // the return itself
                cycles_ += arm_.cycles() - entered_;
            }
        }
    }
    void request_stop() override { arm_.request_stop(); }
    void reset() override { arm_.reset(); }
    Stats stats() const override { return arm_.stats(); }
    uint64_t cycles() const { return cycles_; }

private:
    vboard::ArmCpu &arm_;
    uint32_t entry_;
    std::vector<uint32_t> exits_;
    uint64_t entered_ = 0, cycles_ = 0;
};

// isr_timer0's returns: its ldmfd sp!, {..., pc}^, looked for in the image's
// bytes where they are loaded (code run from the SRAM is copied there later).
std::vector<uint32_t> isr_returns(const vboard::ElfImage &image, vboard::Bus &bus) {
    const uint32_t entry = image.symbol("_Z10isr_timer0v").value();
    const auto isr = std::find_if(image.objects.begin(), image.objects.end(),
                                  [&](const vboard::ElfObject &o) { return o.addr == entry && o.size != 0; });
    if (isr == image.objects.end()) throw std::runtime_error("the image has no isr_timer0");
    const uint32_t loaded = bench::loaded_at(image, isr->addr);
    std::vector<uint32_t> returns;
    for (uint32_t a = 0; a < isr->size; a += 4) {
        if ((bus.load(loaded + a, 4) & 0x0fff8000) == 0x08fd8000) returns.push_back(isr->addr + a);  // ldmia sp!, {..., pc}^
    }
    if (returns.empty()) throw std::runtime_error("isr_timer0 has no return by ldmfd sp!, {..., pc}^");
    return returns;
}

DemoRun run_demo(vboard::CpuKind kind, bool measure_isr, bool profiled = false) {
    vboard::Board board;
    vboard::BootOptions boot = built::boot(kind);
    const std::unique_ptr<vboard::Cpu> cpu = vboard::boot(board, boot);
    std::unique_ptr<IsrMeter> meter;
    if (measure_isr) {
        auto &arm = static_cast<vboard::ArmCpu &>(*cpu);
        const vboard::ElfImage image = vboard::read_elf(built::board_elf());
        meter = std::make_unique<IsrMeter>(arm, image.symbol("_Z10isr_timer0v").value(), isr_returns(image, board.bus));
    }
    std::unique_ptr<vboard::Profile> profile;
    if (profiled) profile = std::make_unique<vboard::Profile>(static_cast<vboard::ArmCpu &>(*cpu), board.bus);
    vboard::SessionOptions options;
    options.out_dir = std::filesystem::temp_directory_path() / ("kuvo_bench_demo_" + std::to_string(::getpid()));
    vboard::Session session(board, meter ? static_cast<vboard::Cpu &>(*meter) : *cpu, options);
    DemoRun run;
    run.report = session.run(vboard::scenario::parse_file(std::string(KUVO_SOURCE_DIR) + "/scenarios/demo.kuvo"),
                             vboard::scenario::Font(font));
    std::filesystem::remove_all(options.out_dir);
    run.core_cycles = cpu->stats().cycles;
    if (meter) run.isr_cycles = meter->cycles();
    return run;
}

void BM_Demo(benchmark::State &state, vboard::CpuKind kind) {
    if (kind == vboard::CpuKind::Arm && !have_image(state)) return;
    DemoRun run;
    for (auto _ : state) run = run_demo(kind, false);
    state.counters["real_time_factor"] = run.report.real_time_factor;
    state.counters["virtual_s"] = static_cast<double>(run.report.virtual_time) / vboard::kPicosPerSecond;
    state.counters["passed"] = run.report.ok() ? 1 : 0;
}
BENCHMARK_CAPTURE(BM_Demo, image_on_the_arm_core, vboard::CpuKind::Arm)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Demo, native_cpu, vboard::CpuKind::Native)->Iterations(1)->Unit(benchmark::kSecond);

// The demo on the image with and without the profiler (kuvo-run --profile):
// its wall time with it as a multiple of the time without.
void BM_DemoProfiled(benchmark::State &state) {
    if (!have_image(state)) return;
    double off = 0, on = 0;
    bool passed = true;
    for (auto _ : state) {
        const DemoRun plain = run_demo(vboard::CpuKind::Arm, false);
        const DemoRun profiled = run_demo(vboard::CpuKind::Arm, false, true);
        off += plain.report.wall_seconds;
        on += profiled.report.wall_seconds;
        passed = passed && plain.report.ok() && profiled.report.ok();
    }
    state.counters["without_s"] = off / static_cast<double>(state.iterations());
    state.counters["with_s"] = on / static_cast<double>(state.iterations());
    state.counters["profiled_x"] = off > 0 ? on / off : 0;
    state.counters["passed"] = passed ? 1 : 0;
}
BENCHMARK(BM_DemoProfiled)->Iterations(3)->Unit(benchmark::kSecond);

void BM_DemoIsrTimer0Share(benchmark::State &state) {
    if (!have_image(state)) return;
    DemoRun run;
    for (auto _ : state) run = run_demo(vboard::CpuKind::Arm, true);
    const double virtual_cycles = static_cast<double>(run.report.virtual_time) * 64e6 / vboard::kPicosPerSecond;
    state.counters["of_virtual_time_%"] = 100.0 * static_cast<double>(run.isr_cycles) / virtual_cycles;
    state.counters["of_core_cycles_%"] = 100.0 * static_cast<double>(run.isr_cycles) / static_cast<double>(run.core_cycles);
    state.counters["cycles/tick"] = static_cast<double>(run.isr_cycles) / static_cast<double>(run.report.ticks);
    state.counters["passed"] = run.report.ok() ? 1 : 0;
}
BENCHMARK(BM_DemoIsrTimer0Share)->Iterations(1)->Unit(benchmark::kSecond);

// ---- the mixer at 16 kHz under a foreground of the board's own --------------------

// Either redrawing the editor's frame without a pause (every cycle of the
// core is emulated), or waiting for a key as the control loop does (the poll
// skips to the next tick).
struct Foreground {
    std::vector<uint32_t> words;
    const char *literal;  // symbol whose address ends the loop's words, if any
};
const Foreground kRedrawing = {{
                                   0xe59f3008,  // loop: ldr r3, [pc, #8]
                                   0xe1a0e00f,  //       mov lr, pc
                                   0xe12fff13,  //       bx r3
                                   0xeafffffb,  //       b loop
                               },
                               "_Z13lcd_draw_gridv"};
const Foreground kWaitingForAKey = {{
                                        0xe59f0008,  //       ldr r0, [pc, #8]
                                        0xe5901000,  // wait: ldr r1, [r0]
                                        0xe3110002,  //       tst r1, #2  (any-key line: high, no key down)
                                        0x1afffffc,  //       bne wait
                                        0x01d20044,  //       PDATG
                                    },
                                    nullptr};

void BM_MixerUnderForeground(benchmark::State &state, const Foreground &foreground) {
    if (!have_image(state)) return;
    ImageHarness h;
    h.sound(4);
    h.call("_Z16timer0_open_tickPFvvEt", h.sym("_Z10isr_timer0v"), kFs);
    constexpr uint32_t kLoop = 0x0c200000;
    std::vector<uint32_t> words = foreground.words;
    if (foreground.literal != nullptr) words.push_back(h.sym(foreground.literal));
    for (size_t i = 0; i < words.size(); ++i) h.board.bus.store(kLoop + 4 * static_cast<uint32_t>(i), 4, words[i]);
    h.arm.memory_written(kLoop, static_cast<uint32_t>(4 * words.size()));
    h.arm.set_cpsr(0x53);  // supervisor, IRQ on
    h.arm.set_reg(13, rom::kSvcStack);
    h.arm.set_reg(15, kLoop);

    const vboard::Picos slice = vboard::millis(10);
    const uint64_t insns0 = h.arm.instructions(), irqs0 = h.arm.irqs_taken();
    const vboard::Picos t0 = h.board.clock.now();
    double wall = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto o = h.arm.run(h.board.clock.now() + slice);
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (o.stop != vboard::Stop::Deadline) {
            state.SkipWithError(("the run ended early: " + o.detail).c_str());
            return;
        }
        h.sound(4);  // the tracks keep sounding
    }
    const double virtual_s = static_cast<double>(h.board.clock.now() - t0) / static_cast<double>(vboard::kPicosPerSecond);
    state.counters["guest_MIPS"] = static_cast<double>(h.arm.instructions() - insns0) / wall / 1e6;
    state.counters["real_time_factor"] = virtual_s / wall;
    state.counters["ticks/virtual_s"] = static_cast<double>(h.arm.irqs_taken() - irqs0) / virtual_s;
}
BENCHMARK_CAPTURE(BM_MixerUnderForeground, redrawing_the_editor, kRedrawing)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MixerUnderForeground, waiting_for_a_key, kWaitingForAKey)->Unit(benchmark::kMillisecond);

}  // namespace
