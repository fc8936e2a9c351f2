// The whole firmware on the whole board, on either CPU: booted from its entry
// as the runner boots it, played with a scenario, and watched tick by tick
// (the firmware's track state at each) and on the IIS line.
//
// Each mixer tick puts one frame into the IIS FIFO and ends with its
// acknowledge; the fixture sees both as the firmware's writes to the chip,
// whichever CPU runs it, and tests count ticks, and so steps, from those,
// never from assumed instants (on the ARM core the firmware's own work takes
// time, so a key is acted on later than on the native CPU). Timer 0 ticks at
// the line's rate (15625 frames a second), so each tick finds room for its
// frame and 15625 ticks are served a second.
#pragma once

#include "built_board.h"
#include "board/board.h"
#include "run/boot.h"
#include "cpu/arm_cpu.h"
#include "firmware_probe.h"
#include "font8x16.h"
#include "output_file.h"
#include "run/profile.h"
#include "run/session.h"
#include "board/symbols.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

class WholeBoard {
public:
    // One mixer tick, as it acknowledges its interrupt.
    struct Tick {
        vboard::Picos at;
        int16_t sample;    // what it queued for the line
        uint16_t on;       // tracks on after the tick, bit per track
        uint16_t started;  // tracks that mixed their first frame in the tick
    };
    // One frame on the IIS line: a tick's output, or an underrun repeat.
    struct LineFrame {
        vboard::Picos at;
        int16_t sample;
        bool underrun;
    };

    explicit WholeBoard(vboard::CpuKind cpu) : cpu_kind(cpu), probe(board, cpu) {
        board.iis.add_tx_tap(
            [this](int16_t left, int16_t, bool underrun) { line.push_back({board.clock.now(), left, underrun}); });
        board.bus.add_write_tap([this](uint32_t addr, uint32_t value) {
            if (addr == kIisfif) queued_ = static_cast<int16_t>(value);
            // The handler's acknowledge (timer 0 in service), not timer0_open_tick's clearing one.
            const uint32_t timer0 = vboard::Intc::bit(vboard::Intc::TIMER0);
            if (addr != kIspc || value != timer0 || (board.intc.in_service() & timer0) == 0) return;
            Tick t{board.clock.now(), queued_, 0, 0};
            for (int i = 0; i < NUM_TRACKS; ++i) {
                const FirmwareProbe::Track track = probe.track(i);
                if (track.on != 0) t.on |= static_cast<uint16_t>(1u << i);
                // The track has just mixed the first frame of its sound (two samples on).
                if (track.on != 0 && track.playing != 0 && track.caddr == track.saddr + 4) {
                    t.started |= static_cast<uint16_t>(1u << i);
                }
            }
            ticks_.push_back(t);
        });
    }

    // Plays the script on the firmware from its entry and expects it to pass.
    // `sample`, if given, is called every 0.5 ms of virtual time from the
    // firmware's entry on.
    void play(const std::string &text, std::function<void()> sample = {}) {
        constexpr vboard::Picos kPeriod = vboard::micros(500);
        vboard::BootOptions boot = built::boot(cpu_kind);
        boot.bounce = bounce;
        const auto cpu = vboard::boot(board, boot);
        vboard::SessionOptions options;
        options.out_dir = std::filesystem::temp_directory_path() / "kuvo_whole_board";
        options.time_limit = vboard::seconds(30);
        vboard::Session session(board, *cpu, options);
        // make coverage: the lines the image ran, a tracefile per run into $KUVO_COVERAGE_DIR.
        const char *coverage = std::getenv("KUVO_COVERAGE_DIR");
        std::unique_ptr<vboard::Profile> profile;
        if (coverage != nullptr && cpu_kind == vboard::CpuKind::Arm) {
            profile = std::make_unique<vboard::Profile>(static_cast<vboard::ArmCpu &>(*cpu), board.bus);
        }
        const auto script = vboard::scenario::parse_text(text, "whole_board.kuvo");
        if (sample) {
            sampler_.emplace(board.clock, [this, sample] {
                sample();
                sampler_->schedule_in(kPeriod);
            });
            sampler_->schedule_in(0);
        }
        const auto report = session.run(script, vboard::scenario::Font(font));
        sampler_.reset();
        if (profile) {
            profile->finish();
            const std::string info = profile->lcov(vboard::Symbols::read(built::board_elf()));
            const auto *test = ::testing::UnitTest::GetInstance()->current_test_info();
            static int runs = 0;
            std::string name = std::string(test->test_suite_name()) + "." + test->name() + "." +
                               std::to_string(::getpid()) + "." + std::to_string(++runs);
            for (char &c : name) c = c == '/' ? '_' : c;
            assets::write_file_atomically(std::filesystem::path(coverage) / (name + ".info"),
                                          std::as_bytes(std::span(info.data(), info.size())));
        }
        std::string failures;
        for (const auto &f : report.result.failures) failures += f + "\n";
        EXPECT_TRUE(report.ok()) << failures << report.stop_detail;
    }

    // How the keys' contacts chatter in play() (by default as a board's do).
    std::optional<vboard::Keypad::Bounce> bounce = vboard::Keypad::typical_bounce();

    // The ticks served, in order: element n - 1 is tick n.
    const std::vector<Tick> &ticks() const { return ticks_; }

    // Ticks (counted from 1) in which the track mixed the first frame of its sound.
    std::vector<uint64_t> starts_of(int track) const {
        std::vector<uint64_t> out;
        for (size_t i = 0; i < ticks_.size(); ++i) {
            if ((ticks_[i].started >> track) & 1u) out.push_back(i + 1);
        }
        return out;
    }

    // The first tick (from 1) after which the track was on, or 0.
    uint64_t first_on(int track) const {
        for (size_t i = 0; i < ticks_.size(); ++i) {
            if ((ticks_[i].on >> track) & 1u) return i + 1;
        }
        return 0;
    }

    const vboard::CpuKind cpu_kind;
    vboard::Board board;
    FirmwareProbe probe;
    std::vector<LineFrame> line;

private:
    static constexpr uint32_t kIisfif = 0x01d18010, kIspc = 0x01e00024;

    std::optional<vboard::Event> sampler_;
    std::vector<Tick> ticks_;
    int16_t queued_ = 0;
};
