// The core's cycles against hand counts: one instruction (or exception
// entry) at a time, by the ARM7TDMI's S, N and I cycles (cycles.h) on the bus
// as the board's boot set-up leaves it (the memory controller model with
// boot_rom::kBootSetup):
//   SDRAM (x16, Trcd 2, CAS 2): read N 4 / S 1 a halfword, so a word N 5,
//     S 2; write N 3 a halfword, a word N 4, S 2;
//   flash, bank 0 (x16, Tacc 8 cycles): 8 an access, a word 16 either way;
//   keypad, bank 3 (x8, Tacc 14): 14 a byte, a word 4 x 14 = 56;
//   bank 4, nothing on it (x16, Tacc 14): a word 28;
//   on-chip SRAM 1; the special function registers 3.
// Code runs from SDRAM unless the row says otherwise: an ARM fetch is S 2
// (N 5), a Thumb fetch S 1 (N 4); a branch's refill N + 2S at the target is
// 9 in ARM state, 6 in Thumb state, 48 at a ROM vector.
#include "core_machine.h"
#include "test_name.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using namespace vboard::arm7tdmi;

enum class Code { Sdram, Rom, Sram };

struct CycleCase {
    const char *what;
    const char *instruction;  // empty: the step enters an interrupt
    uint32_t expected;
    Code code = Code::Sdram;
    bool thumb = false;
    std::vector<std::pair<unsigned, uint32_t>> regs = {};
    unsigned steps = 1;
};

// r3 = an ARM target in SDRAM, r9 = a Thumb one (with bit 0), r4 = SDRAM data
// holding the ARM target twice, r5 = SRAM, r6 = a special function register,
// r7 = the keypad, r8 = nothing, sp = SDRAM; r1 = r2 = 0.
const CycleCase kCases[] = {
    {"data processing: S", "add r0, r0, #1", 2},
    {"shift by a register: I + S", "add r0, r0, r1, lsl r2", 3},
    {"MOV to the PC: N + 2S at the target, 5 + 2 + 2", "mov pc, r3", 9},
    {"shift by a register into the PC: I + 9", "add pc, r3, r1, lsl r2", 10},
    {"LDR from SDRAM: N 5 + I + S 2", "ldr r0, [r4]", 8},
    {"LDR from SRAM: 1 + I + S 2", "ldr r0, [r5]", 4},
    {"LDR of a special function register: 3 + I + S 2", "ldr r0, [r6]", 6},
    {"LDRB from the 8-bit keypad bank: 14 + I + S 2", "ldrb r0, [r7]", 17},
    {"LDR from the 8-bit keypad bank: 4 accesses, 56 + I + S 2", "ldr r0, [r7]", 59},
    {"LDRH from SDRAM: 4 + I + S 2", "ldrh r0, [r4]", 7},
    {"LDR into the PC: 5 + I + 9 at the target", "ldr pc, [r4]", 15},
    {"STR to SDRAM: N 4 + the fetch after, N 5", "str r0, [r4]", 9},
    {"STRH to SDRAM: 3 + N 5", "strh r0, [r4]", 8},
    {"STRB to SRAM: 1 + N 5", "strb r0, [r5]", 6},
    {"STR to a special function register: 3 + N 5", "str r0, [r6]", 8},
    {"LDM of 3 from SDRAM: N 5 + 2 S 2 + I + S 2", "ldmia r4, {r0-r2}", 12},
    {"LDM with the PC: 5 + S 2 + I + 9 at the target", "ldmia r4, {r0, pc}", 17},
    {"STM of 4 to SDRAM: N 4 + 3 S 2 + N 5", "stmia r4, {r0-r3}", 15},
    {"STM of 4 to SRAM: 1 + 3 + N 5", "stmia r5, {r0-r3}", 9},
    {"SWP on SDRAM: N 5 read + N 4 write + I + S 2", "swp r0, r1, [r4]", 12},
    {"MUL by 0x7f: m = 1, S + I", "mul r0, r1, r2", 3, Code::Sdram, false, {{2, 0x7f}}},
    {"MUL by -2: bits 31..8 all 1, m = 1", "mul r0, r1, r2", 3, Code::Sdram, false, {{2, 0xfffffffe}}},
    {"MUL by 0x12345: m = 3", "mul r0, r1, r2", 5, Code::Sdram, false, {{2, 0x12345}}},
    {"MUL by 0x80000000: m = 4", "mul r0, r1, r2", 6, Code::Sdram, false, {{2, 0x80000000}}},
    {"MLA by 0x100: m = 2, S + (m + 1) I", "mla r0, r1, r2, r3", 5, Code::Sdram, false, {{2, 0x100}}},
    {"UMULL by -2: unsigned, m = 4, S + (m + 1) I", "umull r0, r1, r2, r3", 7, Code::Sdram, false,
     {{3, 0xfffffffe}}},
    {"SMULL by -2: m = 1", "smull r0, r1, r2, r3", 4, Code::Sdram, false, {{3, 0xfffffffe}}},
    {"SMLAL by 5: m = 1, S + (m + 2) I", "smlal r0, r1, r2, r3", 5, Code::Sdram, false, {{3, 5}}},
    {"UMLAL by 0x1000000: m = 4", "umlal r0, r1, r2, r3", 8, Code::Sdram, false, {{3, 0x1000000}}},
    {"B: 9 at the target", "b target", 9},
    {"BL: 9 at the target", "bl target", 9},
    {"BX to Thumb: N 4 + 2 S 1 at the target", "bx r9", 6},
    {"condition failed: S", "addeq r0, r0, #1", 2},
    {"SWI: N + 2S at the ROM vector, 16 + 32", "swi 0", 48},
    {"undefined: I + 48", ".word 0xe7f000f0", 49},
    {"MRS: S", "mrs r0, cpsr", 2},
    {"MSR: S", "msr cpsr_f, #0xf0000000", 2},
    {"data abort: LDR of 28 + I + S 2, then the entry 48", "ldr r0, [r8]", 79},
    {"from the flash: S of a word, 16", "add r0, r0, #1", 16, Code::Rom},
    {"from the flash, LDR from SDRAM: 5 + I + S 16", "ldr r0, [r4]", 22, Code::Rom},
    {"from SRAM: S 1", "add r0, r0, #1", 1, Code::Sram},
    {"from SRAM, STR to SDRAM: 4 + N 1", "str r0, [r4]", 5, Code::Sram},
    {"Thumb data processing: S", "add r0, #1", 1, Code::Sdram, true},
    {"Thumb shift by a register: I + S", "lsl r0, r1", 2, Code::Sdram, true},
    {"Thumb LDR from SDRAM: 5 + I + S 1", "ldr r0, [r4]", 7, Code::Sdram, true},
    {"Thumb STR to SDRAM: 4 + N 4", "str r0, [r4]", 8, Code::Sdram, true},
    {"Thumb PUSH of 2: N 4 + S 2 + N 4", "push {r0, lr}", 10, Code::Sdram, true},
    {"Thumb POP with the PC: 5 + S 2 + I + 6 at the target", "pop {r0, pc}", 14, Code::Sdram, true,
     {{13, CoreMachine::kData}}},
    {"Thumb MUL, Rd 3: m = 1, S + I", "mul r0, r1", 2, Code::Sdram, true, {{0, 3}}},
    {"Thumb B: 6 at the target", "b thumb_target", 6, Code::Sdram, true},
    {"Thumb branch not taken: S", "beq thumb_target", 1, Code::Sdram, true},
    {"Thumb branch taken: 6", "bne thumb_target", 6, Code::Sdram, true},
    {"Thumb BL: S for its first half, 6 for its second", "bl thumb_target", 7, Code::Sdram, true, {}, 2},
    {"Thumb BX to ARM: 9", "bx r3", 9, Code::Sdram, true},
    {"IRQ entry, vectored to 0x60: 48 at 0x18, 48 at 0x60", "", 96},
};

class CycleTable : public ::testing::TestWithParam<CycleCase> {
protected:
    static std::string program() {
        std::string sdram = "    .text\n_start:\n", rom = "    .section .rom, \"ax\"\n",
                    sram = "    .section .sram, \"ax\"\n";
        for (size_t i = 0; i < std::size(kCases); ++i) {
            const CycleCase &c = kCases[i];
            if (*c.instruction == '\0') continue;
            std::string &into = c.code == Code::Rom ? rom : c.code == Code::Sram ? sram : sdram;
            into += std::string(c.thumb ? "    .thumb\n" : "    .arm\n") + "    .align 2\nrow" + std::to_string(i) +
                    ":\n    " + c.instruction + "\n    nop\n    nop\n";
        }
        return sdram + "    .arm\n    .align 2\ntarget:\n    nop\n    .thumb\n    .align 2\nthumb_target:\n    nop\n" +
               rom + sram;
    }
};

TEST_P(CycleTable, CostsItsHandCount) {
    const CycleCase &c = GetParam();
    TempDir tmp;
    CoreMachine m;
    const vboard::ElfImage image = m.load(tmp, program());
    size_t row = 0;
    while (kCases[row].what != c.what) ++row;
    const uint32_t target = image.symbol("target").value();
    m.poke32(CoreMachine::kData, target);
    m.poke32(CoreMachine::kData + 4, target);
    m.core.set_cpsr(mode::kSvc | psr::kIrqOff | psr::kFiqOff | (c.thumb ? psr::kThumb : 0));
    const std::vector<std::pair<unsigned, uint32_t>> regs = {
        {1, 0}, {2, 0}, {3, target}, {4, CoreMachine::kData}, {5, CoreMachine::kSram + 0x1000},
        {6, CoreMachine::kSfr}, {7, CoreMachine::kKeypad}, {8, CoreMachine::kNothing},
        {9, image.symbol("thumb_target").value() | 1}, {13, CoreMachine::kData + 0x100}};
    for (const auto &[n, v] : regs) m.core.set_reg(n, v);
    for (const auto &[n, v] : c.regs) m.core.set_reg(n, v);
    if (*c.instruction == '\0') {
        m.core.set_reg(15, target);
        m.irq_to = 0x60;
        m.core.set_cpsr(mode::kSvc | psr::kFiqOff);
        m.core.set_interrupt_lines(true, false);
    } else {
        m.core.set_reg(15, image.symbol("row" + std::to_string(row)).value());
    }
    const uint64_t before = m.core.cycles();
    for (unsigned i = 0; i < c.steps; ++i) m.core.step();
    EXPECT_EQ(m.core.cycles() - before, c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Rows, CycleTable, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return test_name(info.param.what); });

}  // namespace
