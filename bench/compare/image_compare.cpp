// Two board images side by side, for a change to the firmware that must not
// change what it shows or plays:
//
//   build/release/bench/kuvo_image_compare BASE.elf NEW.elf SCENARIO...
//
// Each scenario is played on both images (the built kit and wallpaper).
// Screens: every screen that stands unchanged for 20 ms of virtual time, in
// order, must be the same on both (a faster image gets there sooner, so the
// moments differ). Mixer: every tick of the new image's run is replayed on
// the base image's mixer, on a board of its own, from the same state (the
// track table, the step counters and the samples the tracks point at): the
// frame it queues and the state it leaves must be the new image's, bit for
// bit. Exit 0 when everything agrees and every run passed, 1 otherwise.
#include "built_board.h"
#include "board/board.h"
#include "run/boot.h"
#include "cpu/arm_cpu.h"
#include "cpu/boot_rom.h"
#include "board/elf.h"
#include "font8x16.h"
#include "image_startup.h"
#include "scenario/scenario.h"
#include "run/session.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace rom = vboard::boot_rom;

constexpr uint32_t kIntmsk = 0x01e0000c, kIspc = 0x01e00024, kIisfif = 0x01d18010;
constexpr uint32_t kTimer0 = 1u << vboard::Intc::TIMER0;
constexpr uint32_t kTracks = 16, kTrackBytes = 48;

uint32_t symbol(const vboard::ElfImage &image, const std::string &name) {
    const auto v = image.symbol(name);
    if (!v) throw std::runtime_error("the image has no symbol " + name);
    return *v;
}

// What a mixer tick starts from and leaves.
struct MixerState {
    std::vector<uint8_t> tracks;
    uint32_t ticks = 0, slot = 0, tps = 0;
    bool operator==(const MixerState &) const = default;
};

struct MixerSymbols {
    uint32_t tracks, ticks, slot;
    std::optional<uint32_t> tps;  // a variable once the rate is the line's
    explicit MixerSymbols(const vboard::ElfImage &image)
        : tracks(symbol(image, "tracks")),
          ticks(symbol(image, "_ZN12_GLOBAL__N_15ticksE")),
          slot(symbol(image, "_ZN12_GLOBAL__N_111slot_numberE")),
          tps(image.symbol("TPS")) {}

    MixerState read(vboard::Bus &bus) const {
        MixerState s;
        for (uint32_t i = 0; i < kTracks * kTrackBytes; ++i) s.tracks.push_back(static_cast<uint8_t>(bus.load(tracks + i, 1)));
        s.ticks = bus.load(ticks, 2);
        s.slot = bus.load(slot, 1);
        if (tps) s.tps = bus.load(*tps, 2);
        return s;
    }
    void write(vboard::Bus &bus, const MixerState &s) const {
        for (uint32_t i = 0; i < s.tracks.size(); ++i) bus.store(tracks + i, 1, s.tracks[i]);
        bus.store(ticks, 2, s.ticks);
        bus.store(slot, 1, s.slot);
        if (tps) bus.store(*tps, 2, s.tps);
    }
};

// The base image's mixer on a board of its own: brought up as far as the
// mixer needs (the boot ROM, sys_init, the IIS polling), its code in the
// on-chip SRAM where the image runs it from there.
class BaseMixer {
public:
    explicit BaseMixer(const std::filesystem::path &elf) : board_(false), arm_(board_), image_(vboard::read_elf(elf)), symbols_(image_) {
        vboard::ElfImage boot_only = image_;
        boot_only.entry = rom::kReturnTrap;
        arm_.load(boot_only);
        expect_return(arm_.run(), "boot ROM");
        bench::copy_sram_sections(image_, board_.bus, arm_);
        call("_Z8sys_initv");
        call("_Z8iis_inith", 2);  // IIS_POLLING
        isr_ = symbol(image_, "_Z10isr_timer0v");
        board_.bus.add_write_tap([this](uint32_t addr, uint32_t value) {
            if (addr == kIisfif && !sample_) sample_ = value;
        });
    }

    // One tick from `pre`, reading the samples at the addresses `samples`
    // of the new board: the frame's first channel and the state it leaves.
    std::pair<uint32_t, MixerState> tick(const MixerState &pre, vboard::Bus &from) {
        symbols_.write(board_.bus, pre);
        for (uint32_t t = 0; t < kTracks; ++t) {
            for (uint32_t field : {0u, 8u}) {  // saddr and caddr
                uint32_t p = 0;
                std::memcpy(&p, &pre.tracks[t * kTrackBytes + field], 4);
                if (p >= 0x0c000000 && p < 0x0c7ffffe) board_.bus.store(p, 2, from.load(p, 2));
            }
        }
        sample_.reset();
        arm_.set_cpsr(0xd2);
        arm_.set_spsr(0xd3);
        arm_.set_reg(13, bench::irq_stack_top(image_));
        arm_.set_reg(14, rom::kReturnTrap + 4);
        arm_.set_reg(15, isr_);
        expect_return(arm_.run(board_.clock.now() + vboard::millis(1)), "isr_timer0");
        board_.clock.run_until(board_.clock.now() + vboard::micros(64));  // the IIS plays the frame
        return {sample_.value_or(~0u), symbols_.read(board_.bus)};
    }

private:
    void call(const std::string &name, uint32_t r0 = 0) {
        arm_.set_cpsr(0xd3);
        arm_.set_reg(13, rom::kSvcStack);
        arm_.set_reg(0, r0);
        arm_.set_reg(14, rom::kReturnTrap);
        arm_.set_reg(15, symbol(image_, name));
        expect_return(arm_.run(board_.clock.now() + vboard::seconds(2)), name);
    }
    static void expect_return(const vboard::Outcome &o, const std::string &what) {
        if (o.stop != vboard::Stop::Returned) throw std::runtime_error(what + " did not return: " + o.detail);
    }

    vboard::Board board_;
    vboard::ArmCpu arm_;
    vboard::ElfImage image_;
    MixerSymbols symbols_;
    uint32_t isr_ = 0;
    std::optional<uint32_t> sample_;
};

// The screens that stood for 20 ms, in order, and whether the run passed.
struct Played {
    std::vector<std::vector<uint8_t>> screens;
    std::vector<vboard::Picos> at;
    bool ok = false;
    uint64_t ticks = 0, ticks_differing = 0;
    std::string first_difference;
};

Played play(const std::filesystem::path &elf, const std::string &scenario, BaseMixer *replay) {
    constexpr vboard::Picos kLook = vboard::millis(1), kStands = vboard::millis(20);
    vboard::Board board;
    vboard::BootOptions boot = built::boot(vboard::CpuKind::Arm);
    boot.elf = elf;
    const std::unique_ptr<vboard::Cpu> cpu = vboard::boot(board, boot);
    const vboard::ElfImage image = vboard::read_elf(elf);
    const MixerSymbols symbols(image);

    Played out;
    std::optional<MixerState> pre;
    uint32_t sample = 0;
    bool sampled = false;
    if (replay != nullptr) {
        board.bus.add_write_tap([&](uint32_t addr, uint32_t value) {
            const bool in_tick = (board.intc.in_service() & kTimer0) != 0;
            if (addr == kIntmsk && in_tick && !pre) {
                pre = symbols.read(board.bus);
                sampled = false;
            } else if (addr == kIisfif && pre && !sampled) {
                sample = value;
                sampled = true;
            } else if (addr == kIspc && value == kTimer0 && pre) {
                const MixerState post = symbols.read(board.bus);
                const auto [base_sample, base_post] = replay->tick(*pre, board.bus);
                ++out.ticks;
                if (base_sample != sample || !(base_post == post)) {
                    if (out.ticks_differing++ == 0) {
                        out.first_difference = "tick " + std::to_string(out.ticks) + ": frame " + std::to_string(sample) +
                                               ", the base image's " + std::to_string(base_sample) +
                                               (base_post == post ? "" : "; the state it leaves differs");
                    }
                }
                pre.reset();
            }
        });
    }
    std::optional<vboard::LcdFrame> last;
    vboard::Picos since = 0;
    bool kept = false;
    vboard::Event look(board.clock, [&] {
        std::optional<vboard::LcdFrame> f = board.lcd.frame();
        const vboard::Picos now = board.clock.now();
        if (f != last) {
            last = std::move(f);
            since = now;
            kept = false;
        } else if (!kept && last && now - since >= kStands) {
            out.screens.push_back(last->levels);
            out.at.push_back(since);
            kept = true;
        }
        look.schedule_in(kLook);
    });
    look.schedule_in(0);
    vboard::SessionOptions options;
    options.out_dir = std::filesystem::temp_directory_path() / ("kuvo_image_compare_" + std::to_string(::getpid()));
    vboard::Session session(board, *cpu, options);
    const auto report = session.run(vboard::scenario::parse_file(scenario), vboard::scenario::Font(font));
    std::filesystem::remove_all(options.out_dir);
    out.ok = report.ok();
    return out;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: kuvo_image_compare BASE.elf NEW.elf SCENARIO...\n");
        return 2;
    }
    try {
        bool same = true;
        for (int i = 3; i < argc; ++i) {
            BaseMixer mixer(argv[1]);
            const Played base = play(argv[1], argv[i], nullptr);
            const Played now = play(argv[2], argv[i], &mixer);
            size_t differ = base.screens.size() == now.screens.size() ? 0 : 1;
            std::string where;
            for (size_t k = 0; k < std::min(base.screens.size(), now.screens.size()); ++k) {
                if (base.screens[k] != now.screens[k]) {
                    if (differ++ == 0) where = " (first: screen " + std::to_string(k + 1) + ")";
                }
            }
            const bool ok = base.ok && now.ok && differ == 0 && now.ticks_differing == 0 && now.ticks > 0;
            std::printf("%s: %zu standing screens on the base image, %zu on the new one, %s%s; %llu mixer ticks replayed "
                        "on the base image's mixer, %llu differing%s%s%s -> %s\n",
                        argv[i], base.screens.size(), now.screens.size(), differ == 0 ? "all the same" : "differing",
                        where.c_str(), static_cast<unsigned long long>(now.ticks),
                        static_cast<unsigned long long>(now.ticks_differing),
                        now.first_difference.empty() ? "" : (" (" + now.first_difference + ")").c_str(),
                        base.ok ? "" : "; the base run failed", now.ok ? "" : "; the new run failed",
                        ok ? "same" : "DIFFERENT");
            same = same && ok;
        }
        return same ? 0 : 1;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "kuvo_image_compare: %s\n", e.what());
        return 2;
    }
}
