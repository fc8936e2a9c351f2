// An ARM7TDMI core (cpu/arm7tdmi) on memories where the S3CEV40 has them,
// timed as the board's boot set-up leaves its bus: ROM (64 KB at 0, read
// only), SDRAM (1 MB at 0x0c000000), on-chip SRAM (8 KB at 0x10000000), and
// a device bus that answers in the special function registers and on bank 3
// (a value per address, 0 by default), with nothing anywhere else.
#pragma once

#include "arm_assembler.h"
#include "cpu/arm7tdmi/core.h"
#include "cpu/boot_rom.h"
#include "devices/memctl.h"
#include "machine/log.h"

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

class CoreMachine : public vboard::arm7tdmi::SystemBus {
public:
    static constexpr uint32_t kRom = 0, kSdram = 0x0c000000, kSram = 0x10000000;
    static constexpr uint32_t kData = kSdram + 0x80000;  // SDRAM the programs use as data
    static constexpr uint32_t kSfr = 0x01d00000, kKeypad = 0x06000000, kNothing = 0x08000000;

    struct Access {
        uint32_t addr;
        unsigned size;
        bool write;
        uint32_t value;
        uint64_t cycle;
    };

    CoreMachine() : rom_(64 << 10), sdram_(1 << 20), sram_(8 << 10), core(*this) {
        core.map(kRom, rom_, false);
        core.map(kSdram, sdram_, true);
        core.map(kSram, sram_, true);
        vboard::Log log;
        vboard::MemCtl memctl(log);
        for (const auto &w : vboard::boot_rom::kBootSetup) {
            if (w.address - vboard::MemCtl::kBase < vboard::MemCtl::kSize) memctl.write(w.address - vboard::MemCtl::kBase, 4, w.value);
        }
        core.set_timing(memctl.timing());
    }

    // Assembles `source` (with `_start` and the usual sections) at `base`,
    // the .rom section at 0x1000 and .sram at the SRAM, and puts it in memory.
    vboard::ElfImage load(const TempDir &tmp, const std::string &source, uint32_t base = kSdram) {
        const vboard::ElfImage image = assemble_arm(tmp, "    .global _start\n" + source, base, "",
                                                    "--section-start=.rom=0x1000 --section-start=.sram=0x10000000");
        for (const vboard::ElfSegment &s : image.segments) {
            if (!s.data.empty()) poke(s.paddr, s.data);
        }
        return image;
    }
    void poke(uint32_t addr, const std::vector<uint8_t> &bytes) {
        std::memcpy(host(addr), bytes.data(), bytes.size());
        core.memory_written(addr, static_cast<uint32_t>(bytes.size()));
    }
    void poke32(uint32_t addr, uint32_t v) {
        std::memcpy(host(addr), &v, 4);
        core.memory_written(addr, 4);
    }
    uint32_t peek32(uint32_t addr) {
        uint32_t v = 0;
        std::memcpy(&v, host(addr), 4);
        return v;
    }
    uint8_t *host(uint32_t addr) {
        if (addr >= kSram) return &sram_.at(addr - kSram);
        if (addr >= kSdram) return &sdram_.at(addr - kSdram);
        return &rom_.at(addr - kRom);
    }

    // SystemBus
    uint32_t read(uint32_t addr, unsigned size, bool &fault) override {
        fault = !answers(addr);
        const uint32_t v = fault ? 0 : values[addr];
        accesses.push_back({addr, size, false, v, core.cycles()});
        return v;
    }
    void write(uint32_t addr, unsigned size, uint32_t value, bool &fault) override {
        fault = !answers(addr) && addr >= kRom + rom_.size();  // ROM: written, ignored
        accesses.push_back({addr, size, true, value, core.cycles()});
    }
    void trapped(uint32_t addr, bool is_write) override {
        traps.emplace_back(addr, is_write);
        core.trap(kSdram, false);
    }
    uint32_t irq_vector() override { return irq_to; }
    void exception_entered(vboard::arm7tdmi::Exception e, uint32_t at) override { entered.emplace_back(e, at); }

    static bool answers(uint32_t addr) {
        return (addr >= 0x01c00000 && addr < 0x02000000) || (addr >= kKeypad && addr < kKeypad + 0x100);
    }

private:
    std::vector<uint8_t> rom_, sdram_, sram_;

public:
    vboard::arm7tdmi::Core core;
    std::map<uint32_t, uint32_t> values;  // what the devices read as
    std::vector<Access> accesses;
    std::vector<std::pair<uint32_t, bool>> traps;
    std::vector<std::pair<vboard::arm7tdmi::Exception, uint32_t>> entered;
    uint32_t irq_to = 0x18;
};
