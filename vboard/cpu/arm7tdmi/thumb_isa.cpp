// The Thumb instruction set (ARMv4T): decoding into an Insn and the handlers.
#include "cpu/arm7tdmi/cycles.h"
#include "cpu/arm7tdmi/isa.h"

#include <utility>

namespace vboard::arm7tdmi {

namespace {

// The order is that of opcode bits 9..6, which index kAlu directly; moving an enumerator would
// bind encodings to the wrong handler.
enum Alu : unsigned { AND, EOR, LSL, LSR, ASR, ADC, SBC, ROR, TST, NEG, CMP, CMN, ORR, MUL, BIC, MVN };
enum Imm8 : unsigned { MOV8, CMP8, ADD8, SUB8 };
// Bits 9..8 of the format; the fourth value, 3, is BX and falls to the default case of its
// decoder.
enum Hi : unsigned { ADDH, CMPH, MOVH };
// Register-offset transfers by bits 11..9.
enum RegOp : unsigned { STR, STRH, STRB, LDRSB, LDR, LDRH, LDRB, LDRSH };

// What r15 reads in the instruction being decoded.
constexpr uint32_t pc_of(const Decoding &d) { return d.addr + 4; }

// Moves the field's sign bit up to bit 31, then shifts back arithmetically. With 8 bits, 0xfe
// becomes 0xfe000000 and then 0xfffffffe, which is -2. `bits` must be 1 to 32.
constexpr uint32_t sign_extend(uint32_t v, unsigned bits) {
    const unsigned shift = 32 - bits;
    return static_cast<uint32_t>(static_cast<int32_t>(v << shift) >> shift);
}

}  // namespace

// Decoding runs once per Insn and does the work that depends on the encoding and address alone: it
// extracts operands, folds PC-relative addresses, picks a handler and sets a base cost. The
// handler then does the register, flag and memory work and returns the next Insn to run, by
// next_thumb in sequence or through a branch or exception.
struct ThumbIsa {
    static void decode(const Core &c, Insn &i, uint32_t addr, uint32_t op);
    // One decoder per instruction format, as ARM's manual names and numbers them.
    static void decode_move_shifted_register(Decoding &d);                 // 1
    static void decode_add_subtract(Decoding &d);                          // 2
    static void decode_move_compare_add_subtract_immediate(Decoding &d);   // 3
    static void decode_alu_operations(Decoding &d);                        // 4
    static void decode_hi_register_operations_branch_exchange(Decoding &d);  // 5
    static void decode_pc_relative_load(Decoding &d);                      // 6
    static void decode_load_store_with_register_offset(Decoding &d);       // 7
    static void decode_load_store_sign_extended_byte_halfword(Decoding &d);  // 8
    static void decode_load_store_with_immediate_offset(Decoding &d);      // 9
    static void decode_load_store_halfword(Decoding &d);                   // 10
    static void decode_sp_relative_load_store(Decoding &d);                // 11
    static void decode_load_address(Decoding &d);                          // 12
    static void decode_add_offset_to_stack_pointer(Decoding &d);           // 13
    static void decode_push_pop_registers(Decoding &d);                    // 14
    static void decode_multiple_load_store(Decoding &d);                   // 15
    static void decode_conditional_branch(Decoding &d);                    // 16
    static void decode_software_interrupt(Decoding &d);                    // 17
    static void decode_unconditional_branch(Decoding &d);                  // 18
    static void decode_long_branch_with_link(Decoding &d);                 // 19

    template <unsigned Type>
    static const Insn *shift_imm(Core &c, const Insn *ip) {
        // Starts as the current C flag, because LSL by 0 has to leave C unchanged.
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
        // Subtraction is a + ~b + 1, so C means "no borrow": 5 - 3 is 5 + 0xfffffffc + 1, which
        // gives 2 with a carry out.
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
            // Leaves before the common ending, which would store the still zero local flags and so
            // clear C and V.
            return c.next_thumb(ip);
        } else if constexpr (O == CMP8) {
            // CMP drops the result and keeps only the flags.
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
        // carry is both the input of ADC, SBC and the shifts and the C that set_logical gets. AND,
        // EOR, ORR, BIC, MVN and TST never change it, so they pass the old C on.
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
            // A clear C borrows one more: 5 - 3 with C clear is 5 + 0xfffffffc + 0, which gives 1.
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
            // Added at run time since it depends on the operand's value, which the cost set by the
            // decoder can't include.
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
            // A write to r15 is a branch that stays in Thumb state, so bit 0 is dropped and not
            // used to choose a state as BX does. Neither ADD nor MOV touches the flags here.
            if (ip->rd == 15) return c.branch_thumb(res & ~1u);
            r[ip->rd] = res;
            return c.next_thumb(ip);
        }
    }
    // The register goes over with bit 0 in place, since that bit selects Thumb or ARM state at the
    // target.
    static const Insn *bx(Core &c, const Insn *ip) { return c.branch_exchange(c.s_.r[ip->rm]); }

    // LDR rd, [pc, #imm] (the address is fixed: in imm).
    static const Insn *load_literal(Core &c, const Insn *ip) {
        const uint32_t v = Isa::load_word(c, ip->imm);
        // Checked before rd is written, so an aborted load leaves the register as it was.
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
            // Halfword and word stores align the address here: STR to 0x1002 writes at 0x1000.
            // Loads pass the address on unmasked.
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
            // rd may also be the base or offset register; keeping it on an abort lets the
            // instruction be run again with the same address.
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
        // For the PC form the decoder has already put the whole address in imm; SP is known only
        // at run time and is added here.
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
        // The two conditions select the addressing: PUSH gets true and false, to step down before
        // each transfer, while POP, LDMIA and STMIA get false and true, to step up after it. r[15]
        // + 2 is the instruction's address + 6.
        const Isa::Block b = Isa::transfer<Load>(c, rn, ip->imm, ip->rs, Stack && !Load, !Stack || Load, true, false,
                                                 c.s_.r[15] + 2);
        if (c.abort_) [[unlikely]] return c.data_abort();
        if (b.pc_loaded) return c.branch_thumb(b.pc & ~1u);
        return c.next_thumb(ip);
    }

    static const Insn *branch_if(Core &c, const Insn *ip) {
        if (c.condition(ip->cond)) return c.branch_thumb(ip->imm);
        // The decoder gave this instruction a cost of 0, as it can't know the outcome; the path
        // not taken pays for its fetch here, from the cost kept in skip.
        c.spend(ip->skip, 1);
        return c.next_thumb(ip);
    }
    static const Insn *branch(Core &c, const Insn *ip) { return c.jump_thumb(ip->imm); }
    static const Insn *link_high(Core &c, const Insn *ip) {
        // LR is only a scratch value here, PC plus the high part of the offset, until link_low
        // turns it into the return address.
        c.s_.r[14] = ip->imm;
        return c.next_thumb(ip);
    }
    static const Insn *link_low(Core &c, const Insn *ip) {
        // The target has to be read before LR is overwritten. Bit 0 of the return address is set
        // so that a later BX LR comes back in Thumb state.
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
// Sixteen and eight entries cover the full 4-bit and 3-bit opcode fields, so the masked indices
// used by the decoders can't run past the end.
constexpr auto kAlu = ThumbIsa::table<ThumbIsa::AluOf>(std::make_index_sequence<16>());
constexpr auto kReg = ThumbIsa::table<ThumbIsa::RegOf>(std::make_index_sequence<8>());
}  // namespace

void ThumbIsa::decode(const Core &c, Insn &i, uint32_t addr, uint32_t op) {
    // Fetch costs are those of the address being decoded and end up in the Insn, so a decoded
    // entry holds only for that address and that timing.
    const AccessCost &fetch = c.timing_.at(addr).read;
    Decoding d{c, i, addr, op, fetch.s[kHalf], fetch.n[kHalf], &ThumbIsa::undefined};
    // Clears what an earlier decode may have left, since the format decoders set only the fields
    // they need.
    i = Insn{};
    i.op = op;
    i.cond = kAlways;
    i.skip = static_cast<uint8_t>(d.S);
    // The most common register positions; formats that place a register elsewhere overwrite these
    // afterwards.
    i.rd = op & 7;
    i.rm = (op >> 3) & 7;
    i.rn = (op >> 6) & 7;

    const bool bit12 = ((op >> 12) & 1) != 0;
    switch (op >> 13) {
        // Value 3 goes to add/subtract, which leaves 0 to 2 for the shifts and is why kShift needs
        // just three entries.
        case 0: return ((op >> 11) & 3) == 3 ? decode_add_subtract(d) : decode_move_shifted_register(d);
        case 1: return decode_move_compare_add_subtract_immediate(d);
        case 2:
            // The tests depend on their order: bit 9 separates the two register-offset formats
            // only once the three encodings above it are ruled out.
            if ((op >> 10) == 0x10) return decode_alu_operations(d);
            if ((op >> 10) == 0x11) return decode_hi_register_operations_branch_exchange(d);
            if ((op >> 11) == 0x9) return decode_pc_relative_load(d);
            if (((op >> 9) & 1) == 0) return decode_load_store_with_register_offset(d);
            return decode_load_store_sign_extended_byte_halfword(d);
        case 3: return decode_load_store_with_immediate_offset(d);
        case 4: return bit12 ? decode_sp_relative_load_store(d) : decode_load_store_halfword(d);
        case 5:
            if (!bit12) return decode_load_address(d);
            if ((op & 0xff00) == 0xb000) return decode_add_offset_to_stack_pointer(d);
            // The mask skips bit 11 (PUSH or POP) and bit 8 (LR or PC in the list), so 0xb4, 0xb5,
            // 0xbc and 0xbd all match as the high byte.
            if ((op & 0xf600) == 0xb400) return decode_push_pop_registers(d);
            return d.undefined();  // BKPT and later architectures' encodings
        case 6:
            if (!bit12) return decode_multiple_load_store(d);
            if (((op >> 8) & 15) == 15) return decode_software_interrupt(d);
            return decode_conditional_branch(d);
        default:
            switch ((op >> 11) & 3) {
                case 0: return decode_unconditional_branch(d);
                case 1: return d.undefined();  // BLX suffix: ARMv5
                default: return decode_long_branch_with_link(d);
            }
    }
}

void ThumbIsa::decode_move_shifted_register(Decoding &d) {  // LSL, LSR, ASR by an immediate
    // Stored as encoded: for LSR and ASR a field of 0 stands for a shift by 32, which is not
    // converted here.
    d.i.imm = (d.op >> 6) & 31;
    static constexpr std::array<Handler, 3> kShift = {&shift_imm<Isa::kLsl>, &shift_imm<Isa::kLsr>,
                                                      &shift_imm<Isa::kAsr>};
    d.set(kShift[(d.op >> 11) & 3], d.S);
}

void ThumbIsa::decode_add_subtract(Decoding &d) {
    const bool imm = ((d.op >> 10) & 1) != 0, sub = ((d.op >> 9) & 1) != 0;
    // Bits 8..6 are either a register number or a 3-bit immediate. Both readings are filled in,
    // and the chosen handler uses one of them.
    d.i.imm = d.i.rn;
    d.set(imm ? (sub ? &add_sub<true, true> : &add_sub<true, false>)
              : (sub ? &add_sub<false, true> : &add_sub<false, false>),
          d.S);
}

void ThumbIsa::decode_move_compare_add_subtract_immediate(Decoding &d) {
    d.i.rd = (d.op >> 8) & 7;
    d.i.imm = d.op & 0xff;
    static constexpr std::array<Handler, 4> kImm8 = {&imm8<MOV8>, &imm8<CMP8>, &imm8<ADD8>, &imm8<SUB8>};
    d.set(kImm8[(d.op >> 11) & 3], d.S);
}

void ThumbIsa::decode_alu_operations(Decoding &d) {
    const unsigned o = (d.op >> 6) & 15;
    const bool shift = o == LSL || o == LSR || o == ASR || o == ROR;
    // A shift by a register takes one internal cycle more.
    d.set(kAlu[o], d.S + (shift ? 1 : 0));
}

void ThumbIsa::decode_hi_register_operations_branch_exchange(Decoding &d) {
    Insn &i = d.i;
    // Bit 7 of the opcode becomes bit 3 of rd. For 0x4687 (MOV pc, r0) the low bits give 7 and bit
    // 7 adds 8, so rd is 15.
    i.rd = (d.op & 7) | ((d.op >> 4) & 8);
    i.rm = (d.op >> 3) & 15;
    switch ((d.op >> 8) & 3) {
        // With rd 15 the handler ends in a branch instead of the next instruction, so no
        // sequential fetch is charged here.
        case ADDH: return d.set(&hi<ADDH>, i.rd == 15 ? 0 : d.S);
        case CMPH: return d.set(&hi<CMPH>, d.S);
        case MOVH: return d.set(&hi<MOVH>, i.rd == 15 ? 0 : d.S);
        default:
            if ((d.op & 0x80) != 0) return d.undefined();  // BLX: ARMv5
            return d.set(&bx, 0);
    }
}

void ThumbIsa::decode_pc_relative_load(Decoding &d) {
    d.i.rd = (d.op >> 8) & 7;
    // The PC is rounded down to a word first: at 0x8002 it reads 0x8006, which becomes 0x8004, and
    // an offset field of 1 gives 0x8008.
    d.i.imm = (pc_of(d) & ~3u) + 4 * (d.op & 0xff);
    d.set(&load_literal, d.S + 1);
}

// STR, STRB, LDR, LDRB; their handlers are those of bits 11..9.
void ThumbIsa::decode_load_store_with_register_offset(Decoding &d) {
    const bool load = ((d.op >> 11) & 1) != 0;
    // A load adds an internal cycle to the sequential fetch; after a store the next fetch is
    // non-sequential, hence N. The other transfer formats follow the same rule.
    d.set(kReg[(d.op >> 9) & 7], load ? d.S + 1 : d.N);
}

// STRH, LDRSB, LDRH, LDRSH; their handlers are those of bits 11..9.
void ThumbIsa::decode_load_store_sign_extended_byte_halfword(Decoding &d) {
    // In this format bit 9 is set, so bits 11..10 equal to 0 leave STRH as the only store.
    const bool store = ((d.op >> 10) & 3) == 0;
    d.set(kReg[(d.op >> 9) & 7], store ? d.N : d.S + 1);
}

void ThumbIsa::decode_load_store_with_immediate_offset(Decoding &d) {
    const bool byte = ((d.op >> 12) & 1) != 0, load = ((d.op >> 11) & 1) != 0;
    d.i.rn = (d.op >> 3) & 7;
    // Offsets count in units of the access size: a field of 5 means 20 bytes for a word and 5 for
    // a byte.
    d.i.imm = ((d.op >> 6) & 31) * (byte ? 1 : 4);
    d.set(byte ? (load ? &transfer_imm<LDRB> : &transfer_imm<STRB>) : (load ? &transfer_imm<LDR> : &transfer_imm<STR>),
          load ? d.S + 1 : d.N);
}

void ThumbIsa::decode_load_store_halfword(Decoding &d) {
    const bool load = ((d.op >> 11) & 1) != 0;
    d.i.rn = (d.op >> 3) & 7;
    d.i.imm = ((d.op >> 6) & 31) * 2;
    d.set(load ? &transfer_imm<LDRH> : &transfer_imm<STRH>, load ? d.S + 1 : d.N);
}

void ThumbIsa::decode_sp_relative_load_store(Decoding &d) {
    const bool load = ((d.op >> 11) & 1) != 0;
    d.i.rd = (d.op >> 8) & 7;
    // With r13 as the base, the ordinary immediate-offset handlers serve the stack forms too.
    d.i.rn = 13;
    d.i.imm = 4 * (d.op & 0xff);
    d.set(load ? &transfer_imm<LDR> : &transfer_imm<STR>, load ? d.S + 1 : d.N);
}

void ThumbIsa::decode_load_address(Decoding &d) {  // ADD rd, PC or SP, #imm
    d.i.rd = (d.op >> 8) & 7;
    const bool sp = ((d.op >> 11) & 1) != 0;
    d.i.imm = (sp ? 0 : pc_of(d) & ~3u) + 4 * (d.op & 0xff);
    d.set(sp ? &add_address<true> : &add_address<false>, d.S);
}

void ThumbIsa::decode_add_offset_to_stack_pointer(Decoding &d) {
    const uint32_t imm = 4 * (d.op & 0x7f);
    // Bit 7 is a sign beside a 7-bit size, not two's complement: 0xb082 gives 8, stored as
    // 0xfffffff8, so the handler's addition subtracts 8.
    d.i.imm = (d.op & 0x80) != 0 ? 0u - imm : imm;
    d.set(&add_sp, d.S);
}

void ThumbIsa::decode_push_pop_registers(Decoding &d) {  // with LR (PUSH) or PC (POP) when bit 8 says so
    Insn &i = d.i;
    const bool pop = ((d.op >> 11) & 1) != 0, extra = ((d.op >> 8) & 1) != 0;
    // Widens the list to one bit per register, as for ARM block transfers: 0xb510 (PUSH {r4, lr})
    // becomes 0x4010.
    i.imm = (d.op & 0xff) | (extra ? (pop ? 0x8000u : 0x4000u) : 0u);
    const bool loads_pc = pop && (i.imm & 0x8000u) != 0;
    const bool empty = i.imm == 0;
    i.rs = static_cast<uint8_t>(Isa::block_bytes(i.imm));
    // A POP that loads the PC pays only the internal cycle here, since a branch follows instead of
    // a sequential fetch. An empty list costs the same, as the ARM7TDMI then transfers r15.
    d.set(pop ? &block<true, true> : &block<false, true>, pop ? (loads_pc || empty ? 1 : d.S + 1) : d.N);
}

void ThumbIsa::decode_multiple_load_store(Decoding &d) {  // LDMIA, STMIA
    Insn &i = d.i;
    const bool load = ((d.op >> 11) & 1) != 0;
    i.rn = (d.op >> 8) & 7;
    i.imm = d.op & 0xff;
    i.rs = static_cast<uint8_t>(Isa::block_bytes(i.imm));
    d.set(load ? &block<true, false> : &block<false, false>, load ? (i.imm == 0 ? 1 : d.S + 1) : d.N);
}

void ThumbIsa::decode_conditional_branch(Decoding &d) {
    const unsigned cond = (d.op >> 8) & 15;
    // Condition 15 never gets here, because decode has already taken it as SWI.
    if (cond == 14) return d.undefined();
    d.i.cond = static_cast<uint8_t>(cond);
    // The offset counts halfwords from the instruction + 4: 0xd0fe holds -2, which is -4 bytes, so
    // it branches to itself.
    d.i.imm = pc_of(d) + (sign_extend(d.op & 0xff, 8) << 1);
    d.set(&branch_if, 0);
}

void ThumbIsa::decode_software_interrupt(Decoding &d) { d.set(&swi, 0); }

void ThumbIsa::decode_unconditional_branch(Decoding &d) {
    d.i.imm = pc_of(d) + (sign_extend(d.op & 0x7ff, 11) << 1);
    // The target is constant, so the cost of refilling the pipeline there can be worked out once,
    // at decode.
    d.set(&branch, d.c.refill(d.i.imm, true));
}

// Two instructions: the high part of the offset into LR, then the low part and the branch.
void ThumbIsa::decode_long_branch_with_link(Decoding &d) {
    // Bit 11 tells the halves apart. For a BL at 0x8000 to 0x9000 the high part is 0, so LR
    // becomes 0x8004; the low field 0x7fe gives 0xffc, the sum is 0x9000, and LR ends as 0x8005.
    if (((d.op >> 11) & 1) == 0) {
        d.i.imm = pc_of(d) + (sign_extend(d.op & 0x7ff, 11) << 12);
        d.set(&link_high, d.S);
    } else {
        d.i.imm = (d.op & 0x7ff) << 1;
        d.set(&link_low, 0);
    }
}

void decode_thumb(const Core &c, Insn &i, uint32_t addr, uint32_t op) { ThumbIsa::decode(c, i, addr, op); }

}  // namespace vboard::arm7tdmi
