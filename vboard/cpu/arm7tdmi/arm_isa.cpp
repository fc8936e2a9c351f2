// The ARM instruction set (ARMv4): decoding into an Insn and the handlers.
//
// Handlers are templates specialised on what the encoding fixes (operation,
// S bit, operand form, addressing mode), so that the common instructions run
// without decoding anything. Unpredictable encodings that would write the PC
// as a side effect (a multiply into r15, writeback to r15) are undefined here.
#include "cpu/arm7tdmi/cycles.h"
#include "cpu/arm7tdmi/isa.h"

#include <algorithm>
#include <utility>

namespace vboard::arm7tdmi {

namespace {

// Forms of the second operand of data processing.
enum Operand : unsigned { kImm, kReg, kLslImm, kLsrImm, kAsrImm, kRorImm, kSpecial, kRegShift, kOperands };
// The order is that of bits 24..21 of the encoding, which decode_data_processing() uses as an
// index into kData.
enum Op : unsigned { AND, EOR, SUB, RSB, ADD, ADC, SBC, RSC, TST, TEQ, CMP, CMN, ORR, MOV, BIC, MVN };
// With S, these take C from the shifter instead of the adder, so the operand's carry out is
// computed for them alone.
constexpr bool is_logical(unsigned op) {
    return op == AND || op == EOR || op == TST || op == TEQ || op == ORR || op == MOV || op == BIC || op == MVN;
}
// TST, TEQ, CMP and CMN, the values 8 to 11, exist for their flags and leave rd alone.
constexpr bool writes_rd(unsigned op) { return op < TST || op > CMN; }
constexpr bool reads_rn(unsigned op) { return op != MOV && op != MVN; }

// Addressing of single transfers.
enum Index : unsigned { kOffset, kPreWriteback, kPost, kIndexes };
// The three loads equal bits 6..5 of their encoding (1, 2, 3), so the decoder uses those bits as
// the kind; the store takes the free 0.
enum HalfKind : unsigned { kStrh, kLdrh, kLdrsb, kLdrsh };

constexpr uint32_t bit(uint32_t op, unsigned n) { return (op >> n) & 1; }

}  // namespace

// Decoding and execution of ARM instructions in one place. decode() fills an Insn once, choosing a
// handler and the cycles known beforehand; the handler then works from the Insn's fields, adds the
// costs that depend on data, and returns the Insn to run next. That is either the following one or
// the result of a branch or an exception.
struct ArmIsa {
    static void decode(const Core &c, Insn &i, uint32_t addr, uint32_t op);
    // One decoder per instruction format, as ARM's manual names them.
    static void decode_data_processing(Decoding &d);
    static void decode_psr_transfer(Decoding &d);  // MRS, MSR: data processing's TST..CMN without S
    static void decode_multiply(Decoding &d);
    static void decode_multiply_long(Decoding &d);
    static void decode_single_data_swap(Decoding &d);
    static void decode_branch_and_exchange(Decoding &d);
    static void decode_halfword_data_transfer(Decoding &d);
    static void decode_single_data_transfer(Decoding &d);
    static void decode_undefined(Decoding &d);
    static void decode_block_data_transfer(Decoding &d);
    static void decode_branch(Decoding &d);
    static void decode_coprocessor(Decoding &d);  // data transfers, data operations, register transfers
    static void decode_software_interrupt(Decoding &d);

    // ---- data processing
    template <unsigned K, bool Carry>
    static uint32_t operand(Core &c, const Insn *ip, uint32_t &carry) {
        const auto &r = c.s_.r;
        if constexpr (K == kImm) {
            if constexpr (Carry) {
                // decode_operand() puts the rotation's carry into rs: 0 leaves C as it is, 1
                // clears it and 2 sets it.
                if (ip->rs != 0) carry = ip->rs - 1u;
            }
            return ip->imm;
        } else if constexpr (K == kReg) {
            return r[ip->rm];
        } else if constexpr (K == kLslImm) {
            const uint32_t v = r[ip->rm];
            // The amount is 1 to 31 here, as the decoder sends 0 elsewhere, so neither shift
            // reaches 32, which C++ leaves undefined. LSL #1 carries out bit 31.
            if constexpr (Carry) carry = (v >> (32 - ip->imm)) & 1;
            return v << ip->imm;
        } else if constexpr (K == kLsrImm) {
            const uint32_t v = r[ip->rm];
            // The last bit shifted out: for LSR #4 that is bit 3. ASR and ROR below take it the
            // same way.
            if constexpr (Carry) carry = (v >> (ip->imm - 1)) & 1;
            return v >> ip->imm;
        } else if constexpr (K == kAsrImm) {
            const uint32_t v = r[ip->rm];
            if constexpr (Carry) carry = (v >> (ip->imm - 1)) & 1;
            return static_cast<uint32_t>(static_cast<int32_t>(v) >> ip->imm);
        } else if constexpr (K == kRorImm) {
            const uint32_t v = r[ip->rm];
            if constexpr (Carry) carry = (v >> (ip->imm - 1)) & 1;
            return std::rotr(v, static_cast<int>(ip->imm));
        } else if constexpr (K == kSpecial) {
            uint32_t out = carry;
            // LSR, ASR and ROR with an amount of 0 in the encoding, which mean LSR #32, ASR #32
            // and RRX. The amount is passed on as 0, and `out` starts as the old C, which RRX
            // shifts in.
            const uint32_t v = Isa::shift_immediate((ip->op >> 5) & 3, r[ip->rm], 0, out);
            if constexpr (Carry) carry = out;
            return v;
        } else {
            // By a register: the PC reads one word further, as the shift takes a cycle.
            const uint32_t v = ip->rm == 15 ? r[15] + 4 : r[ip->rm];
            uint32_t out = carry;
            const uint32_t res = Isa::shift_register((ip->op >> 5) & 3, v, r[ip->rs], out);
            if constexpr (Carry) carry = out;
            return res;
        }
    }

    template <unsigned O, bool S, unsigned K>
    static const Insn *data(Core &c, const Insn *ip) {
        // Starts as the current C, so an operand that has no carry out, such as a plain register,
        // leaves the flag unchanged.
        uint32_t carry = c.carry();
        const uint32_t b = operand<K, S && is_logical(O)>(c, ip, carry);
        uint32_t a = 0;
        // In the register-shift form rn also reads the PC one word further, like rm in operand().
        if constexpr (reads_rn(O)) a = K == kRegShift && ip->rn == 15 ? c.s_.r[15] + 4 : c.s_.r[ip->rn];
        // Subtraction is a + ~b + 1, so C set means no borrow: 5 - 3 gives 2 with a carry out, 3 -
        // 5 none. SBC and RSC put C in place of the 1.
        uint32_t res = 0, flags = 0;
        if constexpr (O == AND || O == TST) res = a & b;
        else if constexpr (O == EOR || O == TEQ) res = a ^ b;
        else if constexpr (O == SUB || O == CMP) res = Isa::add_with_carry(a, ~b, 1, flags);
        else if constexpr (O == RSB) res = Isa::add_with_carry(b, ~a, 1, flags);
        else if constexpr (O == ADD || O == CMN) res = Isa::add_with_carry(a, b, 0, flags);
        else if constexpr (O == ADC) res = Isa::add_with_carry(a, b, c.carry(), flags);
        else if constexpr (O == SBC) res = Isa::add_with_carry(a, ~b, c.carry(), flags);
        else if constexpr (O == RSC) res = Isa::add_with_carry(b, ~a, c.carry(), flags);
        else if constexpr (O == ORR) res = a | b;
        else if constexpr (O == MOV) res = b;
        else if constexpr (O == BIC) res = a & ~b;
        else res = ~b;
        if constexpr (writes_rd(O)) {
            // A result written to the PC is a jump. With S it is a return from an exception, and
            // the flags are not set from the result; that is why this leaves before the flag code.
            if (ip->rd == 15) [[unlikely]] return S ? c.exception_return(res) : c.branch_arm(res & ~3u);
            c.s_.r[ip->rd] = res;
        }
        if constexpr (S) {
            // A logical operation goes through set_logical() with the shifter's carry, while an
            // arithmetic one replaces the flags with the adder's.
            if constexpr (is_logical(O)) Isa::set_logical(c, res, carry);
            else c.s_.flags = flags;
        }
        return c.next_arm(ip);
    }

    // ---- a countdown loop: subs rd, rd, #1 heading a loop that only counts
    // it down (more of them, instructions on EQ, which do not run while the
    // count is not 0) and ends in bne to it. Whole passes that end before the
    // count reaches 0 and before the cycle limit are run at once, with their
    // cycles and instructions; then this subs runs. imm: cycles a pass (bits
    // 15..0), subs a pass (23..16), instructions a pass (31..24).
    static const Insn *countdown(Core &c, const Insn *ip) {
        uint32_t &r = c.s_.r[ip->rd];
        const uint32_t per = ip->imm & 0xffff, steps = (ip->imm >> 16) & 0xff, length = ip->imm >> 24;
        // Read once, so that the test and the division below use the same limit even if another
        // thread changes it in between.
        const uint64_t limit = c.limit_.load(std::memory_order_relaxed);
        // r > steps leaves at least one whole pass that ends above 0, and the second test keeps
        // limit - cycles_ - 1 from wrapping below zero.
        if (r > steps && limit > c.cycles_ + per) {
            // With r = 10 and 3 subs a pass, (10 - 1) / 3 = 3 passes bring r to 1, and the subs
            // below takes it to 0. With 100 cycles spent, a limit of 200 and 8 a pass, 99 / 8 = 12
            // passes end at 196, still before the limit.
            const uint64_t passes = std::min<uint64_t>((r - 1) / steps, (limit - c.cycles_ - 1) / per);
            r -= static_cast<uint32_t>(passes * steps);
            // A pass fetches each of its instructions once and refills after the branch.
            c.spend(passes * per, passes * (length + 2));
            c.instructions_ += passes * length;
        }
        uint32_t flags = 0;
        // The head's own subs, run normally in every case: r + ~1 + 1 is r - 1 with the flags the
        // closing bne tests.
        r = Isa::add_with_carry(r, ~1u, 1, flags);
        c.s_.flags = flags;
        return c.next_arm(ip);
    }

    // The passes of a countdown loop headed by `op` (subs rd, rd, #1) at
    // `addr`, all in its page and without a breakpoint: countdown's imm, or 0.
    static uint32_t countdown_shape(const Core &c, uint32_t addr, uint32_t op, unsigned skip) {
        constexpr unsigned kLongest = kLookAhead + 1;
        unsigned steps = 0, cycles = 0;
        for (unsigned n = 0; n < kLongest; ++n) {
            const uint32_t a = addr + 4 * n;
            // Passes run in one go would not stop at a breakpoint inside the loop, so one there
            // rules the shortcut out.
            if (((a ^ addr) >> kPageBits) != 0 || c.is_breakpoint(a)) return 0;
            const uint32_t w = c.fetch(a, 4);
            // The 24-bit word offset, sign-extended and times 4, counted from a + 8. A bne two
            // instructions after the head holds -4, and a + 8 - 16 is the head.
            const uint32_t target = a + 8 + static_cast<uint32_t>(static_cast<int32_t>(w << 8) >> 6);
            // The whole word must match, so this counts repeats of the same subs on the same
            // register; the first turn matches the head itself.
            if (w == op) {
                ++steps;
                cycles += skip;
            } else if ((w >> 28) == 0x0) {  // EQ: skipped while the count is not 0
                cycles += skip;
            } else if ((w & 0xff000000) == 0x1a000000 && target == addr) {  // bne to the head
                // Taken in every pass that is skipped over, so the branch costs a refill at the
                // head rather than a plain fetch.
                cycles += c.refill(addr, false);
                // A subs and its bne at 4 cycles a pass pack into 0x02010004. A pass too long for
                // the 16 bits is left to run instruction by instruction.
                return cycles > 0xffff ? 0 : cycles | steps << 16 | (n + 1) << 24;
            } else {
                return 0;
            }
        }
        return 0;
    }

    // ---- multiplies: rd = bits 19..16, rn = bits 15..12
    template <bool Accumulate, bool S>
    static const Insn *multiply(Core &c, const Insn *ip) {
        auto &r = c.s_.r;
        const uint32_t rs = r[ip->rs];
        uint32_t res = r[ip->rm] * rs;
        if constexpr (Accumulate) res += r[ip->rn];
        // The multiplier's time depends on the value of rs, so it is added here and not at
        // decoding.
        c.cycles_ += cycles::multiplier(rs, true);
        r[ip->rd] = res;
        if constexpr (S) Isa::set_nz(c, res);
        return c.next_arm(ip);
    }

    template <bool Signed, bool Accumulate, bool S>
    static const Insn *multiply_long(Core &c, const Insn *ip) {
        auto &r = c.s_.r;
        const uint32_t rs = r[ip->rs], rm = r[ip->rm];
        uint64_t res = Signed ? static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(rm)) *
                                                      static_cast<int32_t>(rs))
                              : static_cast<uint64_t>(rm) * rs;
        // For the long forms rd holds the high word and rn the low one.
        if constexpr (Accumulate) res += (static_cast<uint64_t>(r[ip->rd]) << 32) | r[ip->rn];
        c.cycles_ += cycles::multiplier(rs, Signed);
        // Both sources were copied and the old sum read before this, so the result may go into
        // registers that were also operands.
        r[ip->rn] = static_cast<uint32_t>(res);
        r[ip->rd] = static_cast<uint32_t>(res >> 32);
        if constexpr (S) {
            // N is bit 63 of the result, found as the top bit of the high word, while Z looks at
            // all 64 bits. C and V stay.
            c.s_.flags = (static_cast<uint32_t>(res >> 32) & psr::kN) | (res == 0 ? psr::kZ : 0) |
                         (c.s_.flags & (psr::kC | psr::kV));
        }
        return c.next_arm(ip);
    }

    // ---- SWP / SWPB: aborted as if it had not run
    template <bool Byte>
    static const Insn *swap(Core &c, const Insn *ip) {
        auto &r = c.s_.r;
        const uint32_t addr = r[ip->rn];
        const uint32_t old = Byte ? c.load<1>(addr, false) : Isa::load_word(c, addr);
        // Checked before the store, so a failed load leaves memory untouched; rd is written after
        // both checks, which also lets rm and rd be the same register.
        if (c.abort_) return c.data_abort();
        if constexpr (Byte) {
            c.store<1>(addr, r[ip->rm], false);
        } else {
            c.store<4>(addr & ~3u, r[ip->rm], false);
        }
        if (c.abort_) return c.data_abort();
        r[ip->rd] = old;
        return c.next_arm(ip);
    }

    // ---- LDR, STR, LDRB, STRB
    template <bool Load, bool Byte, unsigned Idx, bool Reg>
    static const Insn *transfer(Core &c, const Insn *ip) {
        auto &r = c.s_.r;
        uint32_t off = ip->imm;
        if constexpr (Reg) {
            uint32_t carry = c.carry();
            // The shifter's carry goes into a local and is dropped, as transfers do not change the
            // flags.
            off = Isa::shift_immediate((ip->op >> 5) & 3, r[ip->rm], (ip->op >> 7) & 31, carry);
            // Bit 23 clear means subtract; the negated offset wraps, so the one addition below
            // serves both directions.
            if (bit(ip->op, 23) == 0) off = 0u - off;
        }
        const uint32_t base = r[ip->rn];
        const uint32_t addr = Idx == kPost ? base : base + off;
        if constexpr (Load) {
            const uint32_t v = Byte ? c.load<1>(addr, false) : Isa::load_word(c, addr);
            // Before rd is written, so that the loaded value wins when rd and rn are the same
            // register. An aborted load still updates the base.
            if constexpr (Idx != kOffset) r[ip->rn] = base + off;
            if (c.abort_) [[unlikely]] return c.data_abort();
            if (ip->rd == 15) [[unlikely]] return c.branch_arm(v & ~3u);
            r[ip->rd] = v;
        } else {
            // A stored PC reads as the instruction's address plus 12. The value is taken before
            // the writeback, so storing the base register itself stores its old value.
            const uint32_t v = ip->rd == 15 ? r[15] + 4 : r[ip->rd];
            if constexpr (Byte) {
                c.store<1>(addr, v, false);
            } else {
                c.store<4>(addr & ~3u, v, false);
            }
            if constexpr (Idx != kOffset) r[ip->rn] = base + off;
            if (c.abort_) [[unlikely]] return c.data_abort();
        }
        return c.next_arm(ip);
    }

    // ---- LDRH, STRH, LDRSB, LDRSH
    template <unsigned Kind, unsigned Idx, bool Reg>
    static const Insn *transfer_half(Core &c, const Insn *ip) {
        auto &r = c.s_.r;
        uint32_t off = ip->imm;
        if constexpr (Reg) off = bit(ip->op, 23) != 0 ? r[ip->rm] : 0u - r[ip->rm];
        const uint32_t base = r[ip->rn];
        const uint32_t addr = Idx == kPost ? base : base + off;
        if constexpr (Kind == kStrh) {
            const uint32_t v = ip->rd == 15 ? r[15] + 4 : r[ip->rd];
            // The address is aligned down to a halfword for the store; the loads below get it as
            // it is.
            c.store<2>(addr & ~1u, v, false);
            if constexpr (Idx != kOffset) r[ip->rn] = base + off;
            if (c.abort_) [[unlikely]] return c.data_abort();
        } else {
            const uint32_t v = Kind == kLdrh    ? Isa::load_half(c, addr)
                               : Kind == kLdrsb ? Isa::load_signed_byte(c, addr)
                                                : Isa::load_signed_half(c, addr);
            if constexpr (Idx != kOffset) r[ip->rn] = base + off;
            if (c.abort_) [[unlikely]] return c.data_abort();
            if (ip->rd == 15) [[unlikely]] return c.branch_arm(v & ~3u);
            r[ip->rd] = v;
        }
        return c.next_arm(ip);
    }

    // ---- LDM, STM (the size of the list in imm)
    template <bool Load, bool Pre, bool Up, bool Writeback, bool User>
    static const Insn *block(Core &c, const Insn *ip) {
        // The shared block transfer gets the register list and its size from decoding. The last
        // argument is the PC value to store, one word past r15 as for STR.
        const Isa::Block b =
            Isa::transfer<Load>(c, ip->rn, ip->op & 0xffff, ip->imm, Pre, Up, Writeback, User, c.s_.r[15] + 4);
        if (c.abort_) [[unlikely]] return c.data_abort();
        if constexpr (Load) {
            // With the S bit, a list that loads the PC is a return from an exception, which also
            // restores the status register.
            if (b.pc_loaded) return User ? c.exception_return(b.pc) : c.branch_arm(b.pc & ~3u);
        }
        return c.next_arm(ip);
    }

    // ---- branches
    template <bool Link>
    static const Insn *branch(Core &c, const Insn *ip) {
        // The return address is the instruction after this one; the target was worked out at
        // decoding.
        if constexpr (Link) c.s_.r[14] = c.executing_arm() + 4;
        return c.jump_arm(ip->imm);
    }
    static const Insn *bx(Core &c, const Insn *ip) { return c.branch_exchange(c.s_.r[ip->rm]); }

    // ---- status registers
    static const Insn *mrs(Core &c, const Insn *ip) {
        c.s_.r[ip->rd] = bit(ip->op, 22) != 0 ? c.s_.spsr() : c.s_.cpsr();
        return c.next_arm(ip);
    }
    template <bool Imm>
    static const Insn *msr(Core &c, const Insn *ip) {
        const uint32_t op = ip->op;
        const uint32_t value = Imm ? ip->imm : c.s_.r[ip->rm];
        // Only the flag and control fields can be written; the encoding's bits 17 and 18 have no
        // effect.
        uint32_t mask = (bit(op, 19) != 0 ? psr::kFlags : 0) | (bit(op, 16) != 0 ? psr::kControl : 0);
        if (bit(op, 22) != 0) {
            c.s_.set_spsr((c.s_.spsr() & ~mask) | (value & mask));
            return c.next_arm(ip);
        }
        // User mode may change the flags but not the mode or the interrupt masks.
        if (!c.s_.privileged()) mask &= psr::kFlags;
        mask &= ~psr::kThumb;  // the state changes only by BX and exception returns
        const bool was_thumb = c.s_.thumb();
        c.s_.set_cpsr((c.s_.cpsr() & ~mask) | (value & mask));
        // cpsr_written() gets the state from before the write as well, since the new value may
        // bring another mode or interrupt mask into force.
        return c.cpsr_written(c.next_arm(ip), was_thumb);
    }

    // ---- exceptions
    static const Insn *swi(Core &c, const Insn *) { return c.exception(Exception::Swi, c.executing_arm() + 4); }
    static const Insn *undefined(Core &c, const Insn *) { return c.undefined(c.executing_arm() + 4); }

    // ---- handler tables
    template <size_t... I>
    static constexpr std::array<Handler, sizeof...(I)> data_table(std::index_sequence<I...>) {
        return {&data<(I >> 4) & 15, ((I >> 3) & 1) != 0, I & 7>...};
    }
    // LDR with a register offset and writeback before the access is 16 + 8 + 1 = 25. The index
    // field has room for a fourth value that decode_index() does not produce; % 3 maps it to a
    // form that compiles.
    template <size_t... I>
    static constexpr std::array<Handler, sizeof...(I)> transfer_table(std::index_sequence<I...>) {
        // load, byte, index, register offset
        return {&transfer<((I >> 3) & 1) != 0, ((I >> 2) & 1) != 0, (I & 3) % 3, ((I >> 4) & 1) != 0>...};
    }
    // STMDB with writeback has P and W set, 10010 in binary, so it is entry 18.
    template <size_t... I>
    static constexpr std::array<Handler, sizeof...(I)> block_table(std::index_sequence<I...>) {
        // bits 24..20 of the encoding: P U S W L
        return {&block<(I & 1) != 0, (I & 16) != 0, (I & 8) != 0, (I & 2) != 0, (I & 4) != 0>...};
    }
    template <size_t... I>
    static constexpr std::array<Handler, sizeof...(I)> half_table(std::index_sequence<I...>) {
        // kind, index, register offset
        return {&transfer_half<(I >> 2) & 3, (I & 3) % 3, ((I >> 4) & 1) != 0>...};
    }
};

namespace {

// The operand form takes three bits of the index, so kOperands must stay 8 for the table and its
// index to agree.
constexpr auto kData = ArmIsa::data_table(std::make_index_sequence<16 * 2 * kOperands>());
constexpr auto kTransfer = ArmIsa::transfer_table(std::make_index_sequence<32>());
constexpr auto kHalfTransfer = ArmIsa::half_table(std::make_index_sequence<32>());
constexpr auto kBlock = ArmIsa::block_table(std::make_index_sequence<32>());

// The form of the second operand, with its fields put into `i`.
unsigned decode_operand(uint32_t op, Insn &i) {
    if (bit(op, 25) != 0) {
        // The rotation is in steps of two: 0xff with a field of 4 rotates right by 8 to
        // 0xff000000, whose top bit makes rs 2, carry set.
        const auto rot = static_cast<int>(((op >> 8) & 15) * 2);
        i.imm = std::rotr(op & 0xffu, rot);
        // rs is free in this form, so it carries the shifter's carry to operand(); without a
        // rotation C must stay as it is.
        i.rs = rot == 0 ? 0 : static_cast<uint8_t>(1 + (i.imm >> 31));  // carry out: unchanged, 0 or 1
        return kImm;
    }
    if (bit(op, 4) != 0) return kRegShift;
    const uint32_t amount = (op >> 7) & 31, type = (op >> 5) & 3;
    // LSL by 0 is the plain register, the common case, and gets a form without a shift; the other
    // types mean something else at 0.
    if (amount == 0) return type == Isa::kLsl ? kReg : kSpecial;
    i.imm = amount;
    // Works because the four immediate forms follow kLslImm in the order of the encoding's shift
    // types.
    return kLslImm + type;
}

// A post-indexed transfer writes the base back in any case, so bit 21 is not looked at there.
Index decode_index(uint32_t op) {
    if (bit(op, 24) == 0) return kPost;
    return bit(op, 21) != 0 ? kPreWriteback : kOffset;
}

}  // namespace

void ArmIsa::decode(const Core &c, Insn &i, uint32_t addr, uint32_t op) {
    // The cost of fetching depends on where the instruction itself lies; S and N are its
    // sequential and nonsequential word reads.
    const AccessCost &fetch = c.timing_.at(addr).read;
    Decoding d{c, i, addr, op, fetch.s[kWord], fetch.n[kWord], &ArmIsa::undefined};
    i = Insn{};
    i.op = op;
    i.cond = static_cast<uint8_t>(op >> 28);
    // An instruction whose condition fails still costs its one sequential fetch.
    i.skip = static_cast<uint8_t>(d.S);
    i.rd = (op >> 12) & 15;
    i.rn = (op >> 16) & 15;
    i.rm = op & 15;
    i.rs = (op >> 8) & 15;

    if (i.cond == 0xf) {  // ARMv5's unconditional space; NV on ARMv4
        // Made unconditional, so that the undefined handler runs instead of being passed over.
        i.cond = kAlways;
        return d.undefined();
    }
    switch ((op >> 25) & 7) {
        case 0:
            // Bits 7 and 4 both set cannot be a shift by a register, which has bit 7 clear, so
            // this space is free for the other formats.
            if ((op & 0x90) == 0x90) {  // multiplies, swaps and halfword transfers
                if ((op & 0x60) != 0) return decode_halfword_data_transfer(d);
                if ((op & 0x0fc00000) == 0) return decode_multiply(d);
                if ((op & 0x0f800000) == 0x00800000) return decode_multiply_long(d);
                if ((op & 0x0fb00ff0) == 0x01000090) return decode_single_data_swap(d);
                return d.undefined();
            }
            // Tested before the status transfers, as BX lies inside their encoding space and would
            // be taken for one of them.
            if ((op & 0x0ffffff0) == 0x012fff10) return decode_branch_and_exchange(d);
            [[fallthrough]];
        case 1:
            // The compare operations without S would have no effect, and the encoding uses their
            // place for MRS and MSR.
            if ((op & 0x01900000) == 0x01000000) return decode_psr_transfer(d);
            return decode_data_processing(d);
        case 2: return decode_single_data_transfer(d);
        case 3: return bit(op, 4) != 0 ? decode_undefined(d) : decode_single_data_transfer(d);
        case 4: return decode_block_data_transfer(d);
        case 5: return decode_branch(d);
        case 6: return decode_coprocessor(d);  // LDC, STC
        default: return bit(op, 24) != 0 ? decode_software_interrupt(d) : decode_coprocessor(d);  // CDP, MCR, MRC
    }
}

void ArmIsa::decode_data_processing(Decoding &d) {
    Insn &i = d.i;
    const uint32_t op = d.op;
    // Unconditional with any rd; r15 is left out because writing it is a jump. When the loop does
    // not fit the shape, decoding goes on below as for an ordinary subs.
    if ((op & 0xfff00fff) == 0xe2500001 && i.rd == i.rn && i.rd != 15) {  // subs rd, rd, #1
        if (const uint32_t shape = countdown_shape(d.c, d.addr, op, d.S)) {
            i.imm = shape;
            return d.set(&countdown, d.S);
        }
    }
    const unsigned o = (op >> 21) & 15;
    const unsigned kind = decode_operand(op, i);
    const bool s = bit(op, 20) != 0;
    const unsigned internal = kind == kRegShift ? 1 : 0;
    // A shift by a register takes one internal cycle more. For a write to the PC the fetch is left
    // out here, since the jump brings its own.
    d.set(kData[(o << 4) | (s ? 8u : 0u) | kind], internal + (writes_rd(o) && i.rd == 15 ? 0 : d.S));
}

void ArmIsa::decode_psr_transfer(Decoding &d) {
    const uint32_t op = d.op;
    if (bit(op, 25) != 0) {  // MSR with an immediate
        if ((op & 0x0fb0f000) != 0x0320f000) return d.undefined();
        d.i.imm = std::rotr(op & 0xffu, static_cast<int>(((op >> 8) & 15) * 2));
        return d.set(&msr<true>, d.S);
    }
    if ((op & 0x0fbf0fff) == 0x010f0000) {
        if (d.i.rd == 15) return d.undefined();
        d.set(&mrs, d.S);
    } else if ((op & 0x0fb0fff0) == 0x0120f000) {
        d.set(&msr<false>, d.S);
    } else {
        d.undefined();  // BLX, CLZ, QADD..., BKPT, SMLAxy: later architectures
    }
}

void ArmIsa::decode_multiply(Decoding &d) {  // MUL, MLA: rd = bits 19..16, rn = bits 15..12
    Insn &i = d.i;
    // Multiplies have rd and rn the other way round, so the fields decode() filled in are
    // replaced.
    i.rd = (d.op >> 16) & 15;
    i.rn = (d.op >> 12) & 15;
    if (i.rd == 15) return d.undefined();
    const bool acc = bit(d.op, 21) != 0, s = bit(d.op, 20) != 0;
    // Accumulating costs one internal cycle more; the multiplier's own cycles are added when it
    // runs.
    d.set(acc ? (s ? &multiply<true, true> : &multiply<true, false>)
              : (s ? &multiply<false, true> : &multiply<false, false>),
          d.S + (acc ? 1 : 0));
}

void ArmIsa::decode_multiply_long(Decoding &d) {  // UMULL, UMLAL, SMULL, SMLAL
    Insn &i = d.i;
    i.rd = (d.op >> 16) & 15;
    i.rn = (d.op >> 12) & 15;
    if (i.rd == 15 || i.rn == 15) return d.undefined();
    static constexpr std::array<Handler, 8> kLong = {
        &multiply_long<false, false, false>, &multiply_long<false, false, true>, &multiply_long<false, true, false>,
        &multiply_long<false, true, true>,   &multiply_long<true, false, false>, &multiply_long<true, false, true>,
        &multiply_long<true, true, false>,   &multiply_long<true, true, true>};
    // Bits 22..20 are signed, accumulate and S, so SMLAL without S is entry 6.
    d.set(kLong[(d.op >> 20) & 7], d.S + 1 + bit(d.op, 21));
}

void ArmIsa::decode_single_data_swap(Decoding &d) {  // SWP, SWPB
    if (d.i.rd == 15) return d.undefined();
    d.set(bit(d.op, 22) != 0 ? &swap<true> : &swap<false>, d.S + 1);
}

void ArmIsa::decode_branch_and_exchange(Decoding &d) { d.set(&bx, 0); }

// LDRH, STRH, LDRSB, LDRSH; the rest of this space is ARMv5 (LDRD, STRD).
void ArmIsa::decode_halfword_data_transfer(Decoding &d) {
    Insn &i = d.i;
    const uint32_t op = d.op;
    const uint32_t sh = (op >> 5) & 3;
    const bool load = bit(op, 20) != 0;
    if (!load && sh != 1) return d.undefined();
    const Index idx = decode_index(op);
    if (idx != kOffset && i.rn == 15) return d.undefined();
    const bool reg = bit(op, 22) == 0;
    const unsigned kind = load ? sh : kStrh;
    if (!reg) {
        // The offset is split around the fixed bits: 0x24 has its 2 in bits 11..8 and its 4 in
        // bits 3..0.
        const uint32_t imm = ((op >> 4) & 0xf0) | (op & 0xf);
        i.imm = bit(op, 23) != 0 ? imm : 0u - imm;
    }
    // A load adds one internal cycle, and into the PC it leaves the fetch to the jump. After a
    // store the next fetch is nonsequential, hence N.
    d.set(kHalfTransfer[(reg ? 16 : 0) | (kind << 2) | idx], load ? (i.rd == 15 ? 1 : d.S + 1) : d.N);
}

void ArmIsa::decode_single_data_transfer(Decoding &d) {  // LDR, STR, LDRB, STRB
    Insn &i = d.i;
    const uint32_t op = d.op;
    const bool load = bit(op, 20) != 0, byte = bit(op, 22) != 0, reg = bit(op, 25) != 0;
    const Index idx = decode_index(op);
    if (idx != kOffset && i.rn == 15) return d.undefined();
    // A downward offset is kept negated, -4 as 0xfffffffc, so the handler just adds.
    if (!reg) i.imm = bit(op, 23) != 0 ? (op & 0xfff) : 0u - (op & 0xfff);
    d.set(kTransfer[(reg ? 16 : 0) | (load ? 8 : 0) | (byte ? 4 : 0) | idx], load ? (i.rd == 15 ? 1 : d.S + 1) : d.N);
}

void ArmIsa::decode_undefined(Decoding &d) { d.undefined(); }

void ArmIsa::decode_block_data_transfer(Decoding &d) {  // LDM, STM
    const uint32_t op = d.op;
    if (bit(op, 21) != 0 && d.i.rn == 15) return d.undefined();
    const bool load = bit(op, 20) != 0;
    // An empty list transfers the PC on this CPU, so its load is costed as a jump too.
    const bool loads_pc = (op & 0x8000) != 0 || (op & 0xffff) == 0;
    d.i.imm = Isa::block_bytes(op & 0xffff);
    d.set(kBlock[(op >> 20) & 31], load ? (loads_pc ? 1 : d.S + 1) : d.N);
}

void ArmIsa::decode_branch(Decoding &d) {  // B, BL
    const auto offset = static_cast<uint32_t>(static_cast<int32_t>(d.op << 8) >> 6);
    d.i.imm = d.addr + 8 + offset;
    // The target is fixed, so the refill there is priced once at decoding.
    d.set(bit(d.op, 24) != 0 ? &branch<true> : &branch<false>, d.c.refill(d.i.imm, false));
}

void ArmIsa::decode_coprocessor(Decoding &d) { d.undefined(); }  // there is none

// No cost here, as with BX: where it goes on is settled when it runs.
void ArmIsa::decode_software_interrupt(Decoding &d) { d.set(&swi, 0); }

void decode_arm(const Core &c, Insn &i, uint32_t addr, uint32_t op) { ArmIsa::decode(c, i, addr, op); }

}  // namespace vboard::arm7tdmi
