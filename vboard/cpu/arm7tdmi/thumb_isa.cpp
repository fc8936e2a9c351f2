// The Thumb instruction set (ARMv4T): decoding into an Insn and the handlers.
#include "cpu/arm7tdmi/cycles.h"
#include "cpu/arm7tdmi/isa.h"

#include <utility>

namespace vboard::arm7tdmi {

namespace {

enum Alu : unsigned { AND, EOR, LSL, LSR, ASR, ADC, SBC, ROR, TST, NEG, CMP, CMN, ORR, MUL, BIC, MVN };
enum Imm8 : unsigned { MOV8, CMP8, ADD8, SUB8 };
enum Hi : unsigned { ADDH, CMPH, MOVH };
// Register-offset transfers by bits 11..9.
enum RegOp : unsigned { STR, STRH, STRB, LDRSB, LDR, LDRH, LDRB, LDRSH };

constexpr uint32_t sign_extend(uint32_t v, unsigned bits) {
    const unsigned shift = 32 - bits;
    return static_cast<uint32_t>(static_cast<int32_t>(v << shift) >> shift);
}

}  // namespace

struct ThumbIsa {
    static void decode(const Core &c, Insn &i, uint32_t addr, uint32_t op);

    template <unsigned Type>
    static const Insn *shift_imm(Core &c, const Insn *ip) {
        uint32_t carry = c.carry();
        const uint32_t res = Isa::shift_immediate(Type, c.s_.r[ip->rm], ip->imm, carry);
        c.s_.r[ip->rd] = res;
        Isa::set_logical(c, res, carry);
        return c.next_thumb(ip);
    }

    template <bool Imm, bool Sub>
    static const Insn *add_sub(Core &c, const Insn *ip) {
        const uint32_t a = c.s_.r[ip->rm], b = Imm ? ip->imm : c.s_.r[ip->rn];
        uint32_t flags = 0;
        c.s_.r[ip->rd] = Sub ? Isa::add_with_carry(a, ~b, 1, flags) : Isa::add_with_carry(a, b, 0, flags);
        c.s_.flags = flags;
        return c.next_thumb(ip);
    }

    template <unsigned O>
    static const Insn *imm8(Core &c, const Insn *ip) {
        uint32_t &rd = c.s_.r[ip->rd];
        uint32_t flags = 0;
        if constexpr (O == MOV8) {
            rd = ip->imm;
            Isa::set_nz(c, rd);
            return c.next_thumb(ip);
        } else if constexpr (O == CMP8) {
            Isa::add_with_carry(rd, ~ip->imm, 1, flags);
        } else if constexpr (O == ADD8) {
            rd = Isa::add_with_carry(rd, ip->imm, 0, flags);
        } else {
            rd = Isa::add_with_carry(rd, ~ip->imm, 1, flags);
        }
        c.s_.flags = flags;
        return c.next_thumb(ip);
    }

    template <unsigned O>
    static const Insn *alu(Core &c, const Insn *ip) {
        auto &r = c.s_.r;
        const uint32_t a = r[ip->rd], b = r[ip->rm];
        uint32_t res = 0, flags = 0, carry = c.carry();
        if constexpr (O == AND || O == TST) {
            res = a & b;
        } else if constexpr (O == EOR) {
            res = a ^ b;
        } else if constexpr (O == LSL || O == LSR || O == ASR || O == ROR) {
            constexpr unsigned type = O == LSL ? Isa::kLsl : O == LSR ? Isa::kLsr : O == ASR ? Isa::kAsr : Isa::kRor;
            res = Isa::shift_register(type, a, b, carry);
        } else if constexpr (O == ADC) {
            res = Isa::add_with_carry(a, b, carry, flags);
        } else if constexpr (O == SBC) {
            res = Isa::add_with_carry(a, ~b, carry, flags);
        } else if constexpr (O == NEG) {
            res = Isa::add_with_carry(0, ~b, 1, flags);
        } else if constexpr (O == CMP) {
            res = Isa::add_with_carry(a, ~b, 1, flags);
        } else if constexpr (O == CMN) {
            res = Isa::add_with_carry(a, b, 0, flags);
        } else if constexpr (O == ORR) {
            res = a | b;
        } else if constexpr (O == MUL) {
            res = a * b;
            c.cycles_ += cycles::multiplier(a, true);  // the multiplier is Rd
        } else if constexpr (O == BIC) {
            res = a & ~b;
        } else {
            res = ~b;
        }
        if constexpr (O != TST && O != CMP && O != CMN) r[ip->rd] = res;
        if constexpr (O == ADC || O == SBC || O == NEG || O == CMP || O == CMN) {
            c.s_.flags = flags;
        } else if constexpr (O == MUL) {
            Isa::set_nz(c, res);
        } else {
            Isa::set_logical(c, res, carry);
        }
        return c.next_thumb(ip);
    }

    // ADD, CMP, MOV with the high registers; the PC reads as the instruction + 4.
    template <unsigned O>
    static const Insn *hi(Core &c, const Insn *ip) {
        auto &r = c.s_.r;
        const uint32_t b = r[ip->rm];
        if constexpr (O == CMPH) {
            uint32_t flags = 0;
            Isa::add_with_carry(r[ip->rd], ~b, 1, flags);
            c.s_.flags = flags;
            return c.next_thumb(ip);
        } else {
            const uint32_t res = O == ADDH ? r[ip->rd] + b : b;
            if (ip->rd == 15) return c.branch_thumb(res & ~1u);
            r[ip->rd] = res;
            return c.next_thumb(ip);
        }
    }
    static const Insn *bx(Core &c, const Insn *ip) { return c.branch_exchange(c.s_.r[ip->rm]); }

    // LDR rd, [pc, #imm] (the address is fixed: in imm).
    static const Insn *load_literal(Core &c, const Insn *ip) {
        const uint32_t v = Isa::load_word(c, ip->imm);
        if (c.abort_) [[unlikely]] return c.data_abort();
        c.s_.r[ip->rd] = v;
        return c.next_thumb(ip);
    }

    // A single transfer at `addr`; the register-offset forms in the order of
    // their encoding.
    template <unsigned O>
    static const Insn *transfer_at(Core &c, const Insn *ip, uint32_t addr) {
        uint32_t &rd = c.s_.r[ip->rd];
        if constexpr (O == STR) {
            c.store<4>(addr & ~3u, rd, false);
        } else if constexpr (O == STRH) {
            c.store<2>(addr & ~1u, rd, false);
        } else if constexpr (O == STRB) {
            c.store<1>(addr, rd, false);
        } else {
            const uint32_t v = O == LDRSB  ? Isa::load_signed_byte(c, addr)
                               : O == LDR  ? Isa::load_word(c, addr)
                               : O == LDRH ? Isa::load_half(c, addr)
                               : O == LDRB ? c.load<1>(addr, false)
                                           : Isa::load_signed_half(c, addr);
            if (!c.abort_) rd = v;
        }
        if (c.abort_) [[unlikely]] return c.data_abort();
        return c.next_thumb(ip);
    }
    template <unsigned O>
    static const Insn *transfer_reg(Core &c, const Insn *ip) {
        return transfer_at<O>(c, ip, c.s_.r[ip->rn] + c.s_.r[ip->rm]);
    }
    template <unsigned O>
    static const Insn *transfer_imm(Core &c, const Insn *ip) {
        return transfer_at<O>(c, ip, c.s_.r[ip->rn] + ip->imm);
    }

    template <bool Sp>
    static const Insn *add_address(Core &c, const Insn *ip) {
        c.s_.r[ip->rd] = Sp ? c.s_.r[13] + ip->imm : ip->imm;
        return c.next_thumb(ip);
    }
    static const Insn *add_sp(Core &c, const Insn *ip) {
        c.s_.r[13] += ip->imm;
        return c.next_thumb(ip);
    }

    // PUSH (STMDB sp!), POP (LDMIA sp!), STMIA, LDMIA; the list is in imm,
    // its size in rs. A loaded PC stays in Thumb state (ARMv4T).
    template <bool Load, bool Stack>
    static const Insn *block(Core &c, const Insn *ip) {
        const unsigned rn = Stack ? 13 : ip->rn;
        const Isa::Block b = Isa::transfer<Load>(c, rn, ip->imm, ip->rs, Stack && !Load, !Stack || Load, true, false,
                                                 c.s_.r[15] + 2);
        if (c.abort_) [[unlikely]] return c.data_abort();
        if (b.pc_loaded) return c.branch_thumb(b.pc & ~1u);
        return c.next_thumb(ip);
    }

    static const Insn *branch_if(Core &c, const Insn *ip) {
        if (c.condition(ip->cond)) return c.branch_thumb(ip->imm);
        c.spend(ip->skip, 1);
        return c.next_thumb(ip);
    }
    static const Insn *branch(Core &c, const Insn *ip) { return c.jump_thumb(ip->imm); }
    static const Insn *link_high(Core &c, const Insn *ip) {
        c.s_.r[14] = ip->imm;
        return c.next_thumb(ip);
    }
    static const Insn *link_low(Core &c, const Insn *ip) {
        const uint32_t target = c.s_.r[14] + ip->imm;
        c.s_.r[14] = (c.executing_thumb() + 2) | 1;
        return c.branch_thumb(target & ~1u);
    }

    static const Insn *swi(Core &c, const Insn *) { return c.exception(Exception::Swi, c.executing_thumb() + 2); }
    static const Insn *undefined(Core &c, const Insn *) { return c.undefined(c.executing_thumb() + 2); }

    template <template <unsigned> class F, size_t... I>
    static constexpr std::array<Handler, sizeof...(I)> table(std::index_sequence<I...>) {
        return {F<I>::value...};
    }
    template <unsigned O> struct AluOf { static constexpr Handler value = &alu<O>; };
    template <unsigned O> struct RegOf { static constexpr Handler value = &transfer_reg<O>; };
};

namespace {
constexpr auto kAlu = ThumbIsa::table<ThumbIsa::AluOf>(std::make_index_sequence<16>());
constexpr auto kReg = ThumbIsa::table<ThumbIsa::RegOf>(std::make_index_sequence<8>());
}  // namespace

void ThumbIsa::decode(const Core &c, Insn &i, uint32_t addr, uint32_t op) {
    const AccessCost &fetch = c.timing_.at(addr).read;
    const unsigned S = fetch.s[kHalf], N = fetch.n[kHalf];
    const uint32_t pc = addr + 4;  // what r15 reads
    i = Insn{};
    i.op = op;
    i.cond = kAlways;
    i.skip = static_cast<uint8_t>(S);
    i.rd = op & 7;
    i.rm = (op >> 3) & 7;
    i.rn = (op >> 6) & 7;
    auto set = [&i](Handler h, unsigned cycles) {
        i.exec = h;
        i.cycles = static_cast<uint16_t>(cycles);
    };
    auto undefined = [&] { set(&ThumbIsa::undefined, 1); };

    switch (op >> 13) {
        case 0:
            if (((op >> 11) & 3) == 3) {
                const bool imm = ((op >> 10) & 1) != 0, sub = ((op >> 9) & 1) != 0;
                i.imm = i.rn;
                set(imm ? (sub ? &add_sub<true, true> : &add_sub<true, false>)
                        : (sub ? &add_sub<false, true> : &add_sub<false, false>),
                    S);
            } else {
                i.imm = (op >> 6) & 31;
                static constexpr std::array<Handler, 3> kShift = {&shift_imm<Isa::kLsl>, &shift_imm<Isa::kLsr>,
                                                                  &shift_imm<Isa::kAsr>};
                set(kShift[(op >> 11) & 3], S);
            }
            return;
        case 1: {
            i.rd = (op >> 8) & 7;
            i.imm = op & 0xff;
            static constexpr std::array<Handler, 4> kImm8 = {&imm8<MOV8>, &imm8<CMP8>, &imm8<ADD8>, &imm8<SUB8>};
            set(kImm8[(op >> 11) & 3], S);
            return;
        }
        case 2:
            if ((op >> 10) == 0x10) {
                const unsigned o = (op >> 6) & 15;
                const bool shift = o == LSL || o == LSR || o == ASR || o == ROR;
                set(kAlu[o], S + (shift ? 1 : 0));
            } else if ((op >> 10) == 0x11) {
                i.rd = (op & 7) | ((op >> 4) & 8);
                i.rm = (op >> 3) & 15;
                switch ((op >> 8) & 3) {
                    case ADDH: set(&hi<ADDH>, i.rd == 15 ? 0 : S); break;
                    case CMPH: set(&hi<CMPH>, S); break;
                    case MOVH: set(&hi<MOVH>, i.rd == 15 ? 0 : S); break;
                    default:
                        if ((op & 0x80) != 0) return undefined();  // BLX: ARMv5
                        set(&bx, 0);
                        break;
                }
            } else if ((op >> 11) == 0x9) {
                i.rd = (op >> 8) & 7;
                i.imm = (pc & ~3u) + 4 * (op & 0xff);
                set(&load_literal, S + 1);
            } else {
                const unsigned o = (op >> 9) & 7;
                set(kReg[o], o <= STRB ? N : S + 1);
            }
            return;
        case 3: {
            const bool byte = ((op >> 12) & 1) != 0, load = ((op >> 11) & 1) != 0;
            i.rn = (op >> 3) & 7;
            i.imm = ((op >> 6) & 31) * (byte ? 1 : 4);
            set(byte ? (load ? &transfer_imm<LDRB> : &transfer_imm<STRB>)
                     : (load ? &transfer_imm<LDR> : &transfer_imm<STR>),
                load ? S + 1 : N);
            return;
        }
        case 4: {
            const bool load = ((op >> 11) & 1) != 0;
            if (((op >> 12) & 1) == 0) {
                i.rn = (op >> 3) & 7;
                i.imm = ((op >> 6) & 31) * 2;
                set(load ? &transfer_imm<LDRH> : &transfer_imm<STRH>, load ? S + 1 : N);
            } else {
                i.rd = (op >> 8) & 7;
                i.rn = 13;
                i.imm = 4 * (op & 0xff);
                set(load ? &transfer_imm<LDR> : &transfer_imm<STR>, load ? S + 1 : N);
            }
            return;
        }
        case 5:
            if (((op >> 12) & 1) == 0) {
                i.rd = (op >> 8) & 7;
                const bool sp = ((op >> 11) & 1) != 0;
                i.imm = (sp ? 0 : pc & ~3u) + 4 * (op & 0xff);
                set(sp ? &add_address<true> : &add_address<false>, S);
            } else if ((op & 0xff00) == 0xb000) {
                const uint32_t imm = 4 * (op & 0x7f);
                i.imm = (op & 0x80) != 0 ? 0u - imm : imm;
                set(&add_sp, S);
            } else if ((op & 0xf600) == 0xb400) {
                const bool pop = ((op >> 11) & 1) != 0, extra = ((op >> 8) & 1) != 0;
                i.imm = (op & 0xff) | (extra ? (pop ? 0x8000u : 0x4000u) : 0u);
                const bool loads_pc = pop && (i.imm & 0x8000u) != 0;
                const bool empty = i.imm == 0;
                i.rs = static_cast<uint8_t>(Isa::block_bytes(i.imm));
                set(pop ? &block<true, true> : &block<false, true>, pop ? (loads_pc || empty ? 1 : S + 1) : N);
            } else {
                undefined();  // BKPT and later architectures' encodings
            }
            return;
        case 6:
            if (((op >> 12) & 1) == 0) {
                const bool load = ((op >> 11) & 1) != 0;
                i.rn = (op >> 8) & 7;
                i.imm = op & 0xff;
                i.rs = static_cast<uint8_t>(Isa::block_bytes(i.imm));
                set(load ? &block<true, false> : &block<false, false>, load ? (i.imm == 0 ? 1 : S + 1) : N);
            } else {
                const unsigned cond = (op >> 8) & 15;
                if (cond == 15) {
                    set(&swi, 0);
                } else if (cond == 14) {
                    undefined();
                } else {
                    i.cond = static_cast<uint8_t>(cond);
                    i.imm = pc + (sign_extend(op & 0xff, 8) << 1);
                    set(&branch_if, 0);
                }
            }
            return;
        default:
            switch ((op >> 11) & 3) {
                case 0:
                    i.imm = pc + (sign_extend(op & 0x7ff, 11) << 1);
                    set(&branch, c.refill(i.imm, true));
                    break;
                case 1: undefined(); break;  // BLX suffix: ARMv5
                case 2:
                    i.imm = pc + (sign_extend(op & 0x7ff, 11) << 12);
                    set(&link_high, S);
                    break;
                default:
                    i.imm = (op & 0x7ff) << 1;
                    set(&link_low, 0);
                    break;
            }
            return;
    }
}

void decode_thumb(const Core &c, Insn &i, uint32_t addr, uint32_t op) { ThumbIsa::decode(c, i, addr, op); }

}  // namespace vboard::arm7tdmi
