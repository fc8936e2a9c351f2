// Memory controller, window 0x01c80000..0x01c80033: BWSCON, BANKCON0..7,
// REFRESH, BANKSIZE, MRSRB6, MRSRB7. No IRQ line.
//
// Models: the registers held and read back with their reset values (BWSCON
// 0 but DW0, read-only, = 01: this board boots from a 16-bit flash, and
// ENDIAN, read-only, 0; BANKCON0..5 0x0700; BANKCON6/7 0x18008; REFRESH
// 0xac0000; BANKSIZE 0; MRSRB6/7 undefined until written), and the bus timing
// they give the core: bus width per bank, ROM/SRAM-type access cycles, SDRAM
// row and CAS timing, the bank 6/7 map (machine/bus_timing.h), as the core
// counts them (cpu/arm7tdmi/cycles.h).
// sdram_ready(): bank 6 is SDRAM and its mode register has been set since
// the reset, the point from which SDRAM may be used.
// Not modelled: FP/EDO DRAM on banks 6/7 (timed as SDRAM, logged as
// unimplemented), nWAIT (WSn), UB/LB (STn), the refresh cycles' share of the
// bus, self-refresh, SCLK/SCKE power control (BANKSIZE bits 5..4 are held).
// The reset values of BANKSIZE, MRSRn and BWSCON's bank fields are from the
// chip's documentation as recalled; no second source confirms them.
#pragma once

#include "machine/bus_timing.h"
#include "machine/device.h"
#include "machine/log.h"

#include <array>
#include <cstdint>

namespace vboard {

class MemCtl : public Device {
public:
    static constexpr uint32_t kBase = 0x01c80000;
    static constexpr uint32_t kSize = 0x34;

    explicit MemCtl(Log &log);

    std::string_view name() const override { return "memory controller"; }
    std::span<const Register> registers() const override;
    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, unsigned size, uint32_t value) override;
    void reset() override;
    void state(StateIo &io) override;

    bool sdram_ready() const;
    // The data bus width of bank 0..7 in bytes (BWSCON), and the bank of an address.
    unsigned bus_bytes(int bank) const;
    static int bank_of(uint32_t addr) { return static_cast<int>(addr >> 25); }
    // The cost of every access of the core, from the registers.
    BusTiming timing() const;
    // Goes up with every write that changes a register: the CPU re-times its
    // accesses when it moved.
    uint64_t generation() const { return generation_; }

private:
    static constexpr int kBanks = 8;

    RegionTiming bank_timing(int bank) const;

    Log &log_;
    RegisterFile regs_;
    uint32_t &bwscon_;
    std::array<bool, 2> mrsr_set_{};  // MRSRB6, MRSRB7 written since the reset
    uint64_t generation_ = 0;
};

}  // namespace vboard
