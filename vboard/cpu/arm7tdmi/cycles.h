// Cycle model of the core: what an instruction costs, in mclk cycles.
//
// The ARM7TDMI's own rules (its technical reference manual's instruction
// cycle timings) count every cycle as one of: S, a sequential memory access
// (the address follows the previous one); N, a non-sequential access; I, an
// internal cycle without an access. With the cache off (SYSCFG = 0, as
// sys_init leaves it) every instruction is fetched from external memory, so
// the fetches are accesses like any other. Per instruction, with L the
// instruction length and the fetch the one of the instruction after it:
//
//   data processing          S                  (+ I with a register-specified shift)
//   ... writing the PC       N + 2S at the target (+ I with a register shift)
//   MRS, MSR                 S
//   LDR, LDRB/H/SB/SH        N(data) + I + S
//   ... loading the PC       N(data) + I + N + 2S at the target
//   STR, STRB/H              N(data) + N        (the fetch after a store is not sequential)
//   LDM of n registers       N + (n-1)S (data) + I + S; with the PC: + N + 2S at the target instead of S
//   STM of n registers       N + (n-1)S (data) + N
//   SWP                      N(read) + N(write) + I + S
//   B, BL, BX                N + 2S at the target
//   MUL / MLA                S + mI / S + (m+1)I
//   UMULL, SMULL / ..MLAL    S + (m+1)I / S + (m+2)I
//   SWI                      N + 2S at the vector
//   undefined, coprocessor   I + N + 2S at the vector (no coprocessor answers)
//   condition fails          S
//   Thumb BL                 S (first half), N + 2S at the target (second half)
//   IRQ, FIQ, abort entry    N + 2S at the vector; a vectored IRQ also runs the
//                            branch the interrupt controller puts at 0x18: N + 2S
//                            at the source's vector
//   data abort               the instruction as if it completed, then the entry
//
// m is the multiplier's early termination: 1 when bits 31..8 of the
// multiplier operand (Rs) are all 0 or all 1, 2 for bits 31..16, 3 for
// 31..24, else 4; for UMULL and UMLAL only all 0 counts. Branch targets and
// data addresses give the region of the access; a fetch is a word in ARM
// state and a halfword in Thumb state.
//
// On the S3CEV40's bus (the memory controller's registers, devices/memctl.h),
// one access of a width costs:
//   - on-chip SRAM (0x10000000): 1 cycle, any width, N or S: it is 32 bits
//     wide with no wait state;
//   - special function registers (0x01c00000..0x01ffffff, through the bridge
//     to the peripherals): 3 cycles, any width, N or S (a fixed cost of this
//     model: 1 for the core's cycle and 2 for the bridge);
//   - a ROM/SRAM-type bank (banks 0..5, and 6/7 when BANKCONn.MT = 00):
//     Tacs + Tcos + Tacc + Toch + Tcah cycles per bus access, N or S alike,
//     except an S access in page mode (PMC != 0) within the page, which costs
//     Tacp; nWAIT is not sampled (no device of this board uses it);
//   - an SDRAM bank (MT = 11): an N access opens its row, Trcd cycles
//     (BANKCON.Trcd), then the command; a read delivers after the CAS latency
//     (MRSRn.CL), a write takes 1 cycle: N read = Trcd + CL, N write =
//     Trcd + 1; an S access continues in the open row: 1 cycle. Precharge and
//     the refresh cycles (REFRESH) take no time of the core's (the controller
//     hides them between accesses);
//   - an access wider than the bank (BWSCON.DWn: 8, 16 or 32 bits) is split
//     into bus accesses of the bank's width: the first of the access's type,
//     the others sequential. The S3CEV40's flash (bank 0) and its x16 SDRAM
//     (bank 6) are 16 bits wide, so a word there costs two accesses.
// Time is these cycles at the current mclk (PLLCON): the core's cycle counter
// maps to virtual time at the rate the clock had when each cycle was spent.
// Not counted: the bus cycles of the LCD's frame fetch and of DMA (the core is
// never held off the bus). A poll of an unchanged device register and IDLE
// wait for the next device event without running the core (cpu/wait.h):
// virtual time moves on to it without core cycles.
#pragma once

#include <cstdint>

namespace vboard::arm7tdmi::cycles {

// The m of a multiply by `rs` (early termination).
constexpr unsigned multiplier(uint32_t rs, bool sign_counts) {
    const auto done = [&](unsigned bits) {
        const uint32_t top = rs >> bits;
        return top == 0 || (sign_counts && top == (0xffffffffu >> bits));
    };
    if (done(8)) return 1;
    if (done(16)) return 2;
    if (done(24)) return 3;
    return 4;
}

}  // namespace vboard::arm7tdmi::cycles
