#include "devices/memctl.h"

#include <string>

namespace vboard {

namespace {

// BWSCON: DW0 (bits 2..1) holds 01, the boot flash's 16 bits (the OM pins),
// ENDIAN (bit 0) 0, little-endian; both read-only.
constexpr Register kBwscon{.name = "BWSCON", .offset = 0x00, .writable = 0xfffffff0, .reset = 0x2};
constexpr Register kBankcon0{.name = "BANKCON0", .offset = 0x04, .writable = 0x7fff, .reset = 0x0700};
constexpr Register kBankcon1{.name = "BANKCON1", .offset = 0x08, .writable = 0x7fff, .reset = 0x0700};
constexpr Register kBankcon2{.name = "BANKCON2", .offset = 0x0c, .writable = 0x7fff, .reset = 0x0700};
constexpr Register kBankcon3{.name = "BANKCON3", .offset = 0x10, .writable = 0x7fff, .reset = 0x0700};
constexpr Register kBankcon4{.name = "BANKCON4", .offset = 0x14, .writable = 0x7fff, .reset = 0x0700};
constexpr Register kBankcon5{.name = "BANKCON5", .offset = 0x18, .writable = 0x7fff, .reset = 0x0700};
constexpr Register kBankcon6{.name = "BANKCON6", .offset = 0x1c, .writable = 0x1ffff, .reset = 0x18008};
constexpr Register kBankcon7{.name = "BANKCON7", .offset = 0x20, .writable = 0x1ffff, .reset = 0x18008};
constexpr Register kRefresh{.name = "REFRESH", .offset = 0x24, .writable = 0xff07ff, .reset = 0xac0000};
constexpr Register kBanksize{.name = "BANKSIZE", .offset = 0x28, .writable = 0x37, .reset = 0};
constexpr Register kMrsrb6{.name = "MRSRB6", .offset = 0x2c, .writable = 0x3ff, .reset = 0};
constexpr Register kMrsrb7{.name = "MRSRB7", .offset = 0x30, .writable = 0x3ff, .reset = 0};
constexpr std::array kRegisters = {kBwscon,   kBankcon0, kBankcon1, kBankcon2, kBankcon3, kBankcon4, kBankcon5,
                                   kBankcon6, kBankcon7, kRefresh,  kBanksize, kMrsrb6,   kMrsrb7};
constexpr const Register &bankcon(int bank) { return kRegisters[1 + static_cast<size_t>(bank)]; }
// MRSRB6 or MRSRB7, of bank 6 or 7.
constexpr const Register &mrsr(int bank) { return bank == 6 ? kMrsrb6 : kMrsrb7; }

// BWSCON: the data bus width of bank n (00 8 bits, 01 16, 10 32, 11
// reserved); bank 0's is above ENDIAN.
constexpr Field dw(int bank) {
    return bank == 0 ? bits(2, 1) : bits(4 * static_cast<unsigned>(bank) + 1, 4 * static_cast<unsigned>(bank));
}
// BANKCONn, ROM/SRAM type
constexpr Field kTacs = bits(14, 13), kTcos = bits(12, 11), kTacc = bits(10, 8), kToch = bits(7, 6), kTcah = bits(5, 4),
                kTacp = bits(3, 2), kPmc = bits(1, 0);
// BANKCON6/7: the memory type; for SDRAM (11) the RAS to CAS delay
constexpr Field kMt = bits(16, 15), kTrcd = bits(3, 2);
constexpr uint32_t kMtSdram = 3;
// BANKSIZE
constexpr Field kBk76map = bits(2, 0);
// MRSRn: the CAS latency (000 1 cycle, 010 2, 011 3)
constexpr Field kCl = bits(6, 4);

// Cycles of the two-bit timing fields (Tacs, Tcos, Toch, Tcah), of Tacc, Tacp, Trcd.
constexpr std::array<uint16_t, 4> kShort = {0, 1, 2, 4};
constexpr std::array<uint16_t, 8> kTaccCycles = {1, 2, 3, 4, 6, 8, 10, 14};
constexpr std::array<uint16_t, 4> kTacpCycles = {2, 3, 4, 6};
constexpr std::array<uint16_t, 4> kTrcdCycles = {2, 3, 4, 4};  // 11 is reserved

constexpr uint32_t kMb = 1u << 20;
constexpr uint32_t kBank67Base = 0x0c000000, kBank67End = 0x10000000;
constexpr uint32_t kSfrBase = 0x01c00000, kSfrEnd = 0x02000000;
constexpr uint16_t kSfrCycles = 3;  // the core's cycle and two of the bridge

AccessCost uniform(uint16_t cycles) { return {{cycles, cycles, cycles}, {cycles, cycles, cycles}}; }

// One access of each width on a bank of `bus_bytes`, whose bus accesses
// cost `n` (the first of a non-sequential access) and `s` (the others).
AccessCost split(unsigned bus_bytes, uint16_t n, uint16_t s) {
    AccessCost c;
    for (unsigned w = 0; w < 3; ++w) {
        const unsigned size = 1u << w;
        const auto accesses = static_cast<uint16_t>(size > bus_bytes ? size / bus_bytes : 1);
        c.n[w] = static_cast<uint16_t>(n + (accesses - 1) * s);
        c.s[w] = static_cast<uint16_t>(accesses * s);
    }
    return c;
}

}  // namespace

MemCtl::MemCtl(Log &log) : log_(log), regs_(kRegisters), bwscon_(regs_[kBwscon]) { reset(); }

std::span<const Register> MemCtl::registers() const { return kRegisters; }

void MemCtl::reset() {
    regs_.reset();
    mrsr_set_ = {};
    ++generation_;
}

uint32_t MemCtl::read(uint32_t offset, unsigned) { return regs_.read(offset); }

void MemCtl::write(uint32_t offset, unsigned, uint32_t value) {
    regs_.write(offset, value);
    switch (offset) {
        case kBwscon.offset:
            for (int b = 1; b < kBanks; ++b) {
                if (dw(b).of(bwscon_) == 3) {
                    log_.guest_error("memory controller", "BWSCON gives bank " + std::to_string(b) +
                                                              " the reserved bus width 11 (taken as 32 bits)");
                }
            }
            break;
        case kRefresh.offset:
        case kBanksize.offset: break;
        case kMrsrb6.offset:
        case kMrsrb7.offset: {
            const size_t i = (offset - kMrsrb6.offset) / 4;
            mrsr_set_[i] = true;  // the SDRAM's mode register is set by this write
            const uint32_t cl = kCl.of(regs_[mrsr(6 + static_cast<int>(i))]);
            if (cl != 0 && cl != 2 && cl != 3) {
                log_.guest_error("memory controller",
                                 "MRSRB" + std::to_string(6 + i) + " sets a reserved CAS latency (taken as 3)");
            }
            break;
        }
        default: {  // BANKCONn
            const auto b = static_cast<int>((offset - kBankcon0.offset) / 4);
            const uint32_t mt = kMt.of(regs_[bankcon(b)]);
            if (b >= 6 && mt != 0 && mt != kMtSdram) {
                log_.unimplemented("memory controller",
                                   "FP/EDO DRAM on bank " + std::to_string(b) + ": timed as SDRAM");
            }
            break;
        }
    }
    ++generation_;
}

bool MemCtl::sdram_ready() const { return kMt.of(regs_[bankcon(6)]) == kMtSdram && mrsr_set_[0]; }

unsigned MemCtl::bus_bytes(int bank) const {
    const uint32_t code = dw(bank).of(bwscon_);
    return code == 0 ? 1 : code == 1 ? 2 : 4;
}

RegionTiming MemCtl::bank_timing(int bank) const {
    const uint32_t con = regs_[bankcon(bank)];
    const unsigned width = bus_bytes(bank);
    if (bank >= 6 && kMt.of(con) != 0) {
        // SDRAM: an N access opens its row (Trcd), a read then waits the CAS
        // latency; S accesses go on in the open row at one per cycle.
        const uint32_t cl_code = kCl.of(regs_[mrsr(bank)]);
        const uint16_t cl = cl_code == 0 ? 1 : cl_code == 2 ? 2 : 3;
        const uint16_t trcd = kTrcdCycles[kTrcd.of(con)];
        return {split(width, static_cast<uint16_t>(trcd + cl), 1), split(width, static_cast<uint16_t>(trcd + 1), 1)};
    }
    // ROM/SRAM: the whole strobe sequence per access; in page mode an S access
    // within the page costs Tacp.
    const auto access =
        static_cast<uint16_t>(kShort[kTacs.of(con)] + kShort[kTcos.of(con)] + kTaccCycles[kTacc.of(con)] +
                              kShort[kToch.of(con)] + kShort[kTcah.of(con)]);
    const uint16_t seq = kPmc.of(con) != 0 ? kTacpCycles[kTacp.of(con)] : access;
    const AccessCost c = split(width, access, seq);
    return {c, c};
}

BusTiming MemCtl::timing() const {
    BusTiming t;
    t.set(0, 1ull << 32, {uniform(1), uniform(1)});  // on-chip SRAM and everything above it
    t.set(0, kSfrBase, bank_timing(0));
    t.set(kSfrBase, kSfrEnd - kSfrBase, {uniform(kSfrCycles), uniform(kSfrCycles)});
    for (int b = 1; b < 6; ++b) t.set(0x02000000u * static_cast<uint32_t>(b), 0x02000000u, bank_timing(b));
    // BK76MAP: 100 2 MB, 101 4 MB, 110 8 MB, 111 16 MB; 000 (and the reserved codes) 32 MB.
    const uint32_t map = kBk76map.of(regs_[kBanksize]);
    const uint32_t bank6 = map >= 4 ? (2 * kMb) << (map - 4) : 32 * kMb;
    t.set(kBank67Base, bank6, bank_timing(6));
    t.set(kBank67Base + bank6, kBank67End - (kBank67Base + bank6), bank_timing(7));
    return t;
}

void MemCtl::state(StateIo &io) {
    io.mark("memctl");
    regs_.state(io);
    io(mrsr_set_);
    // A restored controller is news to whoever follows its generation.
    if (io.restoring()) ++generation_;
}

}  // namespace vboard
