// What the ARM and Thumb instruction handlers share: flags, the barrel
// shifter, loads as the ARM7TDMI does them at unaligned addresses, and block
// transfers.
#pragma once

#include "cpu/arm7tdmi/core.h"

#include <bit>
#include <cstring>

namespace vboard::arm7tdmi {

// Decoding of one instruction at `addr` into `i` (arm_isa.cpp, thumb_isa.cpp).
void decode_arm(const Core &c, Insn &i, uint32_t addr, uint32_t op);
void decode_thumb(const Core &c, Insn &i, uint32_t addr, uint32_t op);

// An entry being decoded (ArmIsa, ThumbIsa): the instruction at `addr` and
// what a fetch there costs, sequential (S) and non-sequential (N).
struct Decoding {
    const Core &c;
    Insn &i;
    uint32_t addr, op;
    unsigned S, N;
    Handler undefined_handler;  // of the instruction set

    void set(Handler h, unsigned cycles) {
        i.exec = h;
        i.cycles = static_cast<uint16_t>(cycles);
    }
    void undefined() { set(undefined_handler, 1); }
};

// Set bits of a register list (without the library call std::popcount
// becomes on a baseline x86-64).
constexpr unsigned bits(uint32_t v) {
    v = v - ((v >> 1) & 0x55555555u);
    v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
    return (((v + (v >> 4)) & 0x0f0f0f0fu) * 0x01010101u) >> 24;
}

struct Isa {
    enum Shift : unsigned { kLsl = 0, kLsr = 1, kAsr = 2, kRor = 3 };

    static uint32_t nz(uint32_t res) { return (res & psr::kN) | (res == 0 ? psr::kZ : 0); }
    static void set_logical(Core &c, uint32_t res, uint32_t carry) {
        c.s_.flags = nz(res) | (carry << 29) | (c.s_.flags & psr::kV);
    }
    static void set_nz(Core &c, uint32_t res) { c.s_.flags = nz(res) | (c.s_.flags & (psr::kC | psr::kV)); }
    // a + b + cin, with N Z C V as the ARM sets them in `flags`.
    static uint32_t add_with_carry(uint32_t a, uint32_t b, uint32_t cin, uint32_t &flags) {
        const uint64_t wide = static_cast<uint64_t>(a) + b + cin;
        const auto res = static_cast<uint32_t>(wide);
        flags = nz(res) | (static_cast<uint32_t>(wide >> 32) << 29) | ((((a ^ res) & (b ^ res)) >> 31) << 28);
        return res;
    }

    // Shift by an immediate amount 1..31, or 0 with its special meaning:
    // LSL #0 none, LSR #0 and ASR #0 by 32, ROR #0 is RRX.
    static uint32_t shift_immediate(unsigned type, uint32_t v, unsigned n, uint32_t &carry) {
        switch (type) {
            case kLsl:
                if (n == 0) return v;
                carry = (v >> (32 - n)) & 1;
                return v << n;
            case kLsr:
                if (n == 0) {
                    carry = v >> 31;
                    return 0;
                }
                carry = (v >> (n - 1)) & 1;
                return v >> n;
            case kAsr:
                if (n == 0) n = 32;
                carry = (static_cast<uint32_t>(static_cast<int32_t>(v) >> (n - 1))) & 1;
                return static_cast<uint32_t>(static_cast<int32_t>(v) >> (n == 32 ? 31 : n));
            default:
                if (n == 0) {
                    const uint32_t res = (carry << 31) | (v >> 1);
                    carry = v & 1;
                    return res;
                }
                carry = (v >> (n - 1)) & 1;
                return std::rotr(v, static_cast<int>(n));
        }
    }

    // Shift by the bottom byte of a register.
    static uint32_t shift_register(unsigned type, uint32_t v, uint32_t n, uint32_t &carry) {
        n &= 0xff;
        if (n == 0) return v;
        switch (type) {
            case kLsl:
                if (n < 32) {
                    carry = (v >> (32 - n)) & 1;
                    return v << n;
                }
                carry = n == 32 ? v & 1 : 0;
                return 0;
            case kLsr:
                if (n < 32) {
                    carry = (v >> (n - 1)) & 1;
                    return v >> n;
                }
                carry = n == 32 ? v >> 31 : 0;
                return 0;
            case kAsr:
                if (n < 32) {
                    carry = (static_cast<uint32_t>(static_cast<int32_t>(v) >> (n - 1))) & 1;
                    return static_cast<uint32_t>(static_cast<int32_t>(v) >> n);
                }
                carry = v >> 31;
                return static_cast<uint32_t>(static_cast<int32_t>(v) >> 31);
            default:
                n &= 31;
                if (n == 0) {
                    carry = v >> 31;
                    return v;
                }
                carry = (v >> (n - 1)) & 1;
                return std::rotr(v, static_cast<int>(n));
        }
    }

    // The ARM7TDMI at an unaligned address: a word load rotates the aligned
    // word, a halfword load the aligned halfword, a signed halfword load at an
    // odd address reads the signed byte there.
    static uint32_t load_word(Core &c, uint32_t addr) {
        return std::rotr(c.load<4>(addr & ~3u, false), static_cast<int>((addr & 3) * 8));
    }
    static uint32_t load_half(Core &c, uint32_t addr) {
        return std::rotr(c.load<2>(addr & ~1u, false), static_cast<int>((addr & 1) * 8));
    }
    static uint32_t load_signed_byte(Core &c, uint32_t addr) {
        return static_cast<uint32_t>(static_cast<int8_t>(c.load<1>(addr, false)));
    }
    static uint32_t load_signed_half(Core &c, uint32_t addr) {
        if ((addr & 1) != 0) return load_signed_byte(c, addr);
        return static_cast<uint32_t>(static_cast<int16_t>(c.load<2>(addr, false)));
    }

    // LDM/STM and their Thumb forms, of `bytes` (4 a listed register, 0x40
    // for an empty list: ARMv4 then transfers the PC and moves the base as
    // for sixteen). STM stores the original base if it is the lowest register
    // listed, else the written-back one; LDM with the base listed keeps the
    // loaded value. After a data abort no register is loaded any more and the
    // base is the written-back one (or the original). With `user`, registers
    // are the User mode's (unless LDM loads the PC). The loaded PC is left to
    // the caller.
    struct Block {
        bool pc_loaded = false;
        uint32_t pc = 0;
    };
    static constexpr uint32_t block_bytes(uint32_t list) {
        return list != 0 ? 4u * bits(list) : 0x40u;
    }
    template <bool Load>
    [[gnu::always_inline]] static Block transfer(Core &c, unsigned rn, uint32_t list, uint32_t bytes, bool pre, bool up, bool writeback,
                          bool user, uint32_t pc_stored) {
        const uint32_t base = c.s_.r[rn];
        const uint32_t regs = list != 0 ? list : 0x8000u;
        const uint32_t low = up ? base : base - bytes;
        const uint32_t new_base = up ? base + bytes : base - bytes;
        uint32_t addr = (up == pre ? low + 4 : low) & ~3u;
        Block out;
        // The common case: one page of fast memory, nothing to watch, the
        // registers of the current mode.
        const bool user_bank = user && (!Load || (regs & 0x8000u) == 0);
        const uint32_t count = list != 0 ? bytes / 4 : 1;
        const RegionTiming *t = nullptr;
        uint8_t *host = user_bank ? nullptr : c.direct<Load>(addr, 4 * count, t);
        if (host != nullptr) {
            const AccessCost &cost = Load ? t->read : t->write;
            c.spend(cost.n[kWord] + (count - 1) * cost.s[kWord], count);
            // r0..r14 as one run of registers, then the PC.
            const uint32_t low_regs = regs & 0x7fffu;
            const auto first = static_cast<unsigned>(std::countr_zero(low_regs | 0x8000u));
            const uint32_t run = low_regs >> first;
            const bool contiguous = (run & (run + 1)) == 0;
            const unsigned n = count - ((regs & 0x8000u) != 0 ? 1 : 0);
            if constexpr (Load) {
                if (contiguous) {
                    std::memcpy(&c.s_.r[first], host, 4 * n);
                } else {
                    uint8_t *p = host;
                    for (uint32_t m = low_regs; m != 0; m &= m - 1, p += 4) {
                        std::memcpy(&c.s_.r[static_cast<unsigned>(std::countr_zero(m))], p, 4);
                    }
                }
                if ((regs & 0x8000u) != 0) {
                    out.pc_loaded = true;
                    std::memcpy(&out.pc, host + 4 * n, 4);
                }
            } else {
                if (contiguous) {
                    std::memcpy(host, &c.s_.r[first], 4 * n);
                } else {
                    uint8_t *p = host;
                    for (uint32_t m = low_regs; m != 0; m &= m - 1, p += 4) {
                        std::memcpy(p, &c.s_.r[static_cast<unsigned>(std::countr_zero(m))], 4);
                    }
                }
                if ((regs & 0x8000u) != 0) std::memcpy(host + 4 * n, &pc_stored, 4);
                // A written-back base that is not the lowest listed is stored written back.
                if (writeback && (regs & (1u << rn)) != 0 && (regs & ((1u << rn) - 1)) != 0) {
                    const unsigned at = bits(regs & ((1u << rn) - 1));
                    std::memcpy(host + 4 * at, &new_base, 4);
                }
            }
            if (writeback && (!Load || (regs & (1u << rn)) == 0)) c.s_.r[rn] = new_base;
            return out;
        }
        bool seq = false;
        if constexpr (Load) {
            for (uint32_t m = regs; m != 0; m &= m - 1) {
                const auto i = static_cast<unsigned>(std::countr_zero(m));
                const uint32_t v = c.load<4>(addr, seq);
                seq = true;
                addr += 4;
                if (c.abort_) continue;
                if (i == 15) {
                    out.pc_loaded = true;
                    out.pc = v;
                } else if (user_bank) {
                    c.s_.set_user_reg(i, v);
                } else {
                    c.s_.r[i] = v;
                }
            }
            if (c.abort_) {
                c.s_.r[rn] = writeback ? new_base : base;
                out.pc_loaded = false;
            } else if (writeback && (regs & (1u << rn)) == 0) {
                c.s_.r[rn] = new_base;
            }
        } else {
            for (uint32_t m = regs; m != 0; m &= m - 1) {
                const auto i = static_cast<unsigned>(std::countr_zero(m));
                uint32_t v = i == 15 ? pc_stored : user_bank ? c.s_.user_reg(i) : c.s_.r[i];
                if (i == rn && writeback && (regs & ((1u << i) - 1)) != 0) v = new_base;
                c.store<4>(addr, v, seq);
                seq = true;
                addr += 4;
            }
            if (writeback) c.s_.r[rn] = new_base;
        }
        return out;
    }
};

}  // namespace vboard::arm7tdmi
