// The firmware's own state as a system test reads it on either CPU: the host
// build's globals on the native CPU, the board image's memory at its symbols
// on the ARM core. Addresses are the board's (32 bits) in both.
#pragma once

#include "built_board.h"
#include "board/board.h"
#include "run/boot.h"
#include "board/elf.h"
#include "proyecto.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

class FirmwareProbe {
public:
    // A track record: the pointers as board addresses.
    struct Track {
        uint32_t saddr = 0, eaddr = 0, caddr = 0;
        uint8_t on = 0, playing = 0, loop = 0;
        std::array<uint8_t, NUM_SLOTS> slot{};
    };

    FirmwareProbe(vboard::Board &board, vboard::CpuKind cpu) : board_(board), cpu_(cpu) {
        if (cpu_ != vboard::CpuKind::Arm) return;
        const vboard::ElfImage image = vboard::read_elf(built::board_elf());
        auto at = [&](const char *name) {
            const auto a = image.symbol(name);
            if (!a) throw std::runtime_error(std::string("the board image has no symbol ") + name);
            return *a;
        };
        tracks_ = at("tracks");
        modo_ = at("modo");
        cuadrante_ = at("cuadrante");
        num_track_ = at("numTrack");
    }

    Track track(int i) const {
        Track t;
        if (cpu_ == vboard::CpuKind::Native) {
            const track_t &n = tracks[i];
            t.saddr = address(n.saddr);
            t.eaddr = address(n.eaddr);
            t.caddr = address(n.caddr);
            t.on = n.on;
            t.playing = n.playing;
            t.loop = n.loop;
            std::memcpy(t.slot.data(), n.slot, NUM_SLOTS);
            return t;
        }
        // The image's record: three 32-bit pointers, the three flags, the steps.
        std::array<uint8_t, kImageRecord> r;
        read(tracks_ + static_cast<uint32_t>(i) * kImageRecord, r.data(), r.size());
        std::memcpy(&t.saddr, &r[0], 4);
        std::memcpy(&t.eaddr, &r[4], 4);
        std::memcpy(&t.caddr, &r[8], 4);
        t.on = r[12];
        t.playing = r[13];
        t.loop = r[14];
        std::memcpy(t.slot.data(), &r[15], NUM_SLOTS);
        return t;
    }

    uint8_t modo() const { return cpu_ == vboard::CpuKind::Native ? ::modo : byte(modo_); }
    uint8_t cuadrante() const { return cpu_ == vboard::CpuKind::Native ? ::cuadrante : byte(cuadrante_); }
    uint8_t num_track() const { return cpu_ == vboard::CpuKind::Native ? ::numTrack : byte(num_track_); }

    static uint32_t address(const void *p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

private:
    static constexpr uint32_t kImageRecord = 48;  // 3 pointers, 3 flags, 32 steps, 1 byte of padding

    void read(uint32_t addr, uint8_t *out, size_t n) const {
        vboard::Ram *ram = board_.bus.ram_at(addr, static_cast<unsigned>(n));
        if (ram == nullptr) throw std::runtime_error("firmware state outside the board's memory");
        std::memcpy(out, ram->host(addr), n);
    }
    uint8_t byte(uint32_t addr) const {
        uint8_t v = 0;
        read(addr, &v, 1);
        return v;
    }

    vboard::Board &board_;
    vboard::CpuKind cpu_;
    uint32_t tracks_ = 0, modo_ = 0, cuadrante_ = 0, num_track_ = 0;
};
