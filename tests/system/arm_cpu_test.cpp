// The ARM core on the board: small programs assembled here, then the board
// image itself (build/board/kuvo.elf, or KUVO_BOARD_ELF).
#include "built_board.h"
#include "arm_assembler.h"
#include "test_name.h"
#include "board/board.h"
#include "cpu/arm_cpu.h"
#include "cpu/boot_rom.h"
#include "board/elf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

namespace {

using vboard::ArmCpu;
using vboard::Stop;
namespace rom = vboard::boot_rom;

// Programs are linked at kEntry and write what they observe from kResults up. Both addresses are
// also spelled out as text, in the linker's -Ttext option and in the prelude's RESULTS, so each
// pair has to change together.
constexpr uint32_t kEntry = 0x0c100000;
constexpr uint32_t kResults = 0x0c200000;  // where the programs leave what they saw
// The low five bits of CPSR select the mode, and the two masks after them switch IRQ and FIQ off.
// Supervisor mode with both off is 0x13 + 0x80 + 0x40 = 0xd3, the literal that the assembly below
// uses.
constexpr uint32_t kModeMask = 0x1f, kIrqMode = 0x12, kSvcMode = 0x13, kAbortMode = 0x17, kUndefMode = 0x1b;
constexpr uint32_t kIrqDisable = 0x80, kFiqDisable = 0x40;
// Bit number of TIMER0 in the interrupt registers and in the pISR table; the assembly writes it as
// a plain 13.
constexpr int kTimer0 = 13;

// Register addresses and the return trap, for every program.
const std::string kPrelude = R"(
    .equ INTCON, 0x01e00000
    .equ INTPND, 0x01e00004
    .equ INTMOD, 0x01e00008
    .equ INTMSK, 0x01e0000c
    .equ I_ISPR, 0x01e00020
    .equ I_ISPC, 0x01e00024
    .equ F_ISPC, 0x01e0003c
    .equ WTCON,  0x01d30000
    .equ WTDAT,  0x01d30004
    .equ WTCNT,  0x01d30008
    .equ CLKCON, 0x01d80004
    .equ PISR,   0x0c7fff00
    .equ RESULTS, 0x0c200000
    .equ TRAP,   0xfc
    .text
    .global _start

@ Watchdog off, `handler` on the TIMER0 vector, vectored IRQs with TIMER0 unmasked.
.macro open_timer0
    ldr r0, =WTCON
    mov r1, #0
    str r1, [r0]
    ldr r0, =PISR + 0x20 + 4 * 13
    ldr r1, =handler
    str r1, [r0]
    ldr r0, =INTCON
    mov r1, #1
    str r1, [r0]
    ldr r0, =INTMSK
    ldr r1, =~((1 << 26) | (1 << 13))
    str r1, [r0]
.endm

@ A TIMER0 handler that acknowledges and sets the first result word to 1.
.macro timer0_handler
handler:
    stmfd sp!, {r0, r1}
    ldr r0, =I_ISPC
    mov r1, #1 << 13
    str r1, [r0]
    ldr r0, =RESULTS
    mov r1, #1
    str r1, [r0]
    ldmfd sp!, {r0, r1}
    subs pc, lr, #4
.endm
)";

std::string board_elf() { return built::board_elf().string(); }

class ArmProgram : public ::testing::Test {
protected:
    // Assembles `source` (after the prelude), links it at 0x0c100000 and loads it.
    void load_program(const std::string &source, const std::string &defines = "") {
        image = assemble_arm(tmp, kPrelude + source, kEntry, defines);
        arm.load(image);
    }
    uint32_t sym(const char *name) const {
        auto v = image.symbol(name);
        EXPECT_TRUE(v.has_value()) << name;
        return v.value_or(0);
    }
    uint32_t peek(uint32_t addr) { return board.bus.load(addr, 4); }
    uint32_t result(unsigned n) { return peek(kResults + 4 * n); }
    vboard::Outcome run_for(vboard::Picos d) { return arm.run(board.clock.now() + d); }
    // What the core reported as guest errors, in order.
    std::vector<std::string> cpu_guest_errors() const {
        std::vector<std::string> texts;
        for (const auto &e : board.log.entries()) {
            if (e.kind == vboard::Log::Kind::GuestError && e.device == "cpu") texts.push_back(e.text);
        }
        return texts;
    }

    TempDir tmp;
    vboard::Board board;
    ArmCpu arm{board};
    vboard::ElfImage image;
};

TEST_F(ArmProgram, ARefusedAccessNamesTheInstructionThatMadeIt) {
    load_program(R"(
_start:
    ldr r0, =INTMSK
    mov r1, #0
    b bad_store
bad_store:  @ first of its block: the engine knows the PC of a block's start
    strb r1, [r0]
    ldr r3, [r0]
    ldr r0, =RESULTS
    str r3, [r0]
    ldr pc, =TRAP
)");
    auto out = run_for(vboard::millis(1));
    ASSERT_EQ(out.stop, Stop::Returned) << out.detail;
    EXPECT_EQ(result(0), 0x07ffffffu) << "the byte store changed nothing";
    const auto &entries = board.log.entries();
    auto it = std::find_if(entries.begin(), entries.end(), [](const auto &e) { return e.access.has_value(); });
    ASSERT_NE(it, entries.end());
    EXPECT_EQ(it->access->addr, 0x01e0000cu);
    EXPECT_EQ(it->access->size, 1u);
    EXPECT_TRUE(it->access->write);
    EXPECT_EQ(it->access->pc, sym("bad_store")) << it->text;
}

TEST_F(ArmProgram, BootRomGivesEveryModeItsStackAndEntersInSupervisorModeWithInterruptsOff) {
    load_program(R"(
_start:
    mrs r1, cpsr
    ldr r0, =RESULTS
    str r1, [r0]
    str sp, [r0, #4]
    ldr pc, =TRAP
)");
    auto out = run_for(vboard::millis(1));
    ASSERT_EQ(out.stop, Stop::Returned) << out.detail;
    EXPECT_EQ(result(0) & 0xff, kSvcMode | kIrqDisable | kFiqDisable);
    EXPECT_EQ(result(1), rom::kSvcStack);

    // The boot set-up before: the PLL at 64 MHz, the memory controller as the
    // table has it (BWSCON shows the boot flash's 16 bits in DW0 as well).
    EXPECT_EQ(board.clock.mclk(), 64'000'000u);
    for (const rom::SetupWrite &w : rom::kBootSetup) {
        const uint32_t dw0 = w.address == 0x01c80000 ? 0x2 : 0;
        EXPECT_EQ(peek(w.address), w.value | dw0) << w.name;
    }
    EXPECT_TRUE(board.memctl.sdram_ready());
    EXPECT_EQ(board.log.count(vboard::Log::Kind::GuestError), 0u) << "no SDRAM access before the set-up";

    // The banked stack pointers the ROM left, read back mode by mode.
    const std::pair<uint32_t, uint32_t> stacks[] = {{0xd2, rom::kIrqStack},  {0xd1, rom::kFiqStack},
                                                    {0xd7, rom::kAbortStack}, {0xdb, rom::kUndefStack},
                                                    {0xdf, rom::kSystemStack}, {0xd3, rom::kSvcStack}};
    for (const auto &[mode, stack] : stacks) {
        arm.set_cpsr(mode);
        EXPECT_EQ(arm.reg(13), stack) << "mode " << std::hex << mode;
    }
}

// Three modes each get their own SPSR and LR before anything is read back. With a single shared
// copy the supervisor values, written last, would show up in every mode. Supervisor mode also has
// to come last because its LR carries the return to TRAP.
TEST_F(ArmProgram, StatusRegistersAreBankedPerMode) {
    load_program(R"(
_start:
    msr cpsr_c, #0xd2       @ IRQ
    ldr r0, =0x200000d2
    msr spsr_cxsf, r0
    mov lr, #0x1200
    msr cpsr_c, #0xd7       @ abort
    ldr r0, =0x400000d7
    msr spsr_cxsf, r0
    mov lr, #0x1700
    msr cpsr_c, #0xd3       @ supervisor
    ldr r0, =0x800000d3
    msr spsr_cxsf, r0
    ldr lr, =TRAP
    mov pc, lr
)");
    ASSERT_EQ(run_for(vboard::millis(1)).stop, Stop::Returned);
    // The program stopped in supervisor mode, so this bank can be read before the first set_cpsr.
    EXPECT_EQ(arm.spsr(), 0x800000d3u);
    arm.set_cpsr(0xd2);
    EXPECT_EQ(arm.spsr(), 0x200000d2u);
    EXPECT_EQ(arm.reg(14), 0x1200u);
    arm.set_cpsr(0xd7);
    EXPECT_EQ(arm.spsr(), 0x400000d7u);
    EXPECT_EQ(arm.reg(14), 0x1700u);
}

// An interrupt taken while r0..r12 and the flags hold known values: the
// handler saves and restores what it uses (as the firmware's handlers do) and
// records what it found.
struct InterruptCase {
    const char *what;
    // Serves as the argument of the request, as the bit cleared in INTMSK and as the bit
    // acknowledged by the handler.
    int bit;
    uint32_t intcon;  // 1: vectored, IRQ and not FIQ; 5: non-vectored; 0: FIQ line on too
    uint32_t intmod;  // the source's bit here makes it an FIQ
    uint32_t word;    // offset of the pISR word it must go through
    uint32_t mode;    // mode bits and masks the handler runs with
};

class ArmInterrupt : public ArmProgram, public ::testing::WithParamInterface<InterruptCase> {};

TEST_P(ArmInterrupt, ReachesItsHandlerAndReturnsIntact) {
    const InterruptCase &c = GetParam();
    load_program(R"(
_start:
    ldr r0, =PISR + 0x18        @ pISR_IRQ: where only the non-vectored IRQ may go
    ldr r1, =wrong
    str r1, [r0]
    ldr r0, =PISR + WORD
    ldr r1, =handler
    str r1, [r0]
    ldr r0, =INTMOD
    ldr r1, =MOD
    str r1, [r0]
    ldr r0, =INTCON
    ldr r1, =CON
    str r1, [r0]
    ldr r0, =INTMSK
    ldr r1, =~((1 << 26) | (1 << BIT))
    str r1, [r0]
    ldr r0, =0xa0
    ldr r1, =0xa1
    ldr r2, =0xa2
    ldr r3, =0xa3
    ldr r4, =0xa4
    ldr r5, =0xa5
    ldr r6, =0xa6
    ldr r7, =0xa7
    ldr r8, =0xa8
    ldr r9, =0xa9
    ldr r10, =0xaa
    ldr r11, =0xab
    ldr r12, =0xac
    msr cpsr_f, #0x60000000     @ Z and C set: the flags must come back too
    msr cpsr_c, #0x13           @ IRQ and FIQ on: the pending request is taken here
interrupted:
    msr cpsr_c, #0xd3
    stmfd sp!, {r0-r12}
    mrs r0, cpsr
    ldr r1, =RESULTS
    str r0, [r1, #0x40]
    str sp, [r1, #0x44]
    ldr pc, =TRAP

handler:
    sub lr, lr, #4
    stmfd sp!, {r0-r3, r12, lr}
    ldr r0, =RESULTS
    ldr r1, [r0, #0x50]
    add r1, r1, #1
    str r1, [r0, #0x50]         @ times entered
    mrs r1, spsr
    str r1, [r0, #0x54]
    str lr, [r0, #0x58]
    mrs r1, cpsr
    str r1, [r0, #0x5c]
    ldr r2, =I_ISPR
    ldr r1, [r2]
    str r1, [r0, #0x60]
    ldr r1, =1 << BIT
    ldr r2, =I_ISPC
    str r1, [r2]
    ldr r2, =F_ISPC
    str r1, [r2]
    mov r0, #0
    mov r1, #0
    mov r2, #0
    mov r3, #0
    mov r12, #0
    ldmfd sp!, {r0-r3, r12, pc}^

wrong:
    ldr r0, =RESULTS
    mov r1, #1
    str r1, [r0, #0x64]
    ldr pc, =TRAP
)",
                 "--defsym BIT=" + std::to_string(c.bit) + " --defsym CON=" + std::to_string(c.intcon) +
                     " --defsym MOD=" + std::to_string(c.intmod) + " --defsym WORD=" + std::to_string(c.word));
    board.intc.request(c.bit);
    auto out = run_for(vboard::millis(1));
    ASSERT_EQ(out.stop, Stop::Returned) << out.detail;

    EXPECT_EQ(result(0x64 / 4), 0u) << "went through pISR_IRQ instead of its own word";
    EXPECT_EQ(result(0x50 / 4), 1u) << "handler entered once";
    EXPECT_EQ(result(0x54 / 4), 0x60000013u) << "SPSR: the interrupted status";
    EXPECT_EQ(result(0x58 / 4), sym("interrupted")) << "LR - 4: where the core was";
    EXPECT_EQ(result(0x5c / 4) & 0xff, c.mode);
    EXPECT_EQ(result(0x60 / 4), c.intmod != 0 ? 0u : 1u << c.bit) << "I_ISPR at the entry";
    for (unsigned r = 0; r < 13; ++r) {
        EXPECT_EQ(peek(rom::kSvcStack - 52 + 4 * r), 0xa0 + r) << "r" << r;
    }
    EXPECT_EQ(result(0x40 / 4) >> 28, 0x6u) << "flags restored";
    EXPECT_EQ(result(0x44 / 4), rom::kSvcStack - 52) << "SVC stack untouched";
    EXPECT_EQ(board.intc.in_service(), 0u);
    EXPECT_EQ(board.intc.pending(), 0u);
}

constexpr uint32_t kIrqEntered = kIrqMode | kIrqDisable;
constexpr uint32_t kFiqEntered = 0x11 | kIrqDisable | kFiqDisable;

// A vectored source goes through the word at 0x20 + 4 * bit of the pISR table: TIMER0 uses 0x20 +
// 52 = 0x54, so address 0x0c7fff54. This offset is unrelated to the vector address in the
// description, which the ROM translates. The last two cases use the shared words at 0x18 and 0x1c.
INSTANTIATE_TEST_SUITE_P(
    Sources, ArmInterrupt,
    ::testing::Values(InterruptCase{"TIMER0 vectored (0x60)", 13, 1, 0, 0x20 + 4 * 13, kIrqEntered},
                      InterruptCase{"EINT0 vectored (0x20)", 25, 1, 0, 0x20 + 4 * 25, kIrqEntered},
                      InterruptCase{"EINT4567 vectored (0x30)", 21, 1, 0, 0x20 + 4 * 21, kIrqEntered},
                      InterruptCase{"UERR vectored (0x54)", 14, 1, 0, 0x20 + 4 * 14, kIrqEntered},
                      InterruptCase{"UTXD1 vectored (0x94)", 2, 1, 0, 0x20 + 4 * 2, kIrqEntered},
                      InterruptCase{"RTC vectored (0xa0)", 1, 1, 0, 0x20 + 4 * 1, kIrqEntered},
                      InterruptCase{"ADC vectored (0xc0)", 0, 1, 0, 0x20 + 4 * 0, kIrqEntered},
                      InterruptCase{"TIMER0 non-vectored through pISR_IRQ", 13, 5, 0, 0x18, kIrqEntered},
                      InterruptCase{"TIMER0 as FIQ through pISR_FIQ", 13, 0, 1u << 13, 0x1c, kFiqEntered}),
    [](const auto &info) { return test_name(info.param.what); });

// Within a group the vector rises by 4 as the bit number falls by 1, and each new group starts at
// a multiple of 0x20. Bits 25 to 20 cover 0x20 to 0x34, and bit 19 then jumps to 0x40 instead of
// 0x38. The checks sit mostly at such group edges, where a plain linear formula would go wrong.
TEST(BootRom, SourceVectorsFollowTheControllersLayout) {
    EXPECT_EQ(rom::source_vector(25), 0x20u);  // EINT0
    EXPECT_EQ(rom::source_vector(20), 0x34u);  // TICK
    EXPECT_EQ(rom::source_vector(19), 0x40u);  // ZDMA0
    EXPECT_EQ(rom::source_vector(13), 0x60u);  // TIMER0
    EXPECT_EQ(rom::source_vector(8), 0x74u);   // TIMER5
    EXPECT_EQ(rom::source_vector(7), 0x80u);   // URXD0
    EXPECT_EQ(rom::source_vector(1), 0xa0u);   // RTC
    EXPECT_EQ(rom::source_vector(0), 0xc0u);   // ADC
}

// Each exception lands in its mode, through its pISR word, with LR and SPSR
// as the ARM7TDMI sets them.
struct ExceptionCase {
    const char *what;
    // Pasted into the program text as it stands. The ARMv5 cases are given as .word because an
    // assembler set to the ARM7TDMI refuses their mnemonics. The loads and stores rely on r0, r1
    // and r3, which the program points at unmapped addresses beforehand.
    const char *instruction;  // at `fault`, followed by `b after`
    uint32_t vector;
    uint32_t mode;
    // The expected LR is the address of this label plus lr_offset. For an undefined instruction or
    // a swi it is `fault` + 4, the instruction after the one that trapped.
    const char *lr_label;
    uint32_t lr_offset;
};

class ArmException : public ArmProgram, public ::testing::WithParamInterface<ExceptionCase> {};

// Each vector gets its own small stub that puts the vector's number in r7 before joining the
// common handler, so the recorded word tells which pISR entry was used. An instruction that did
// not trap would also reach TRAP and stop as Returned, but with that word still zero, so the stop
// reason alone proves nothing.
TEST_P(ArmException, EntersItsHandlerWithTheArmLinkValue) {
    const ExceptionCase &c = GetParam();
    load_program(std::string(R"(
_start:
    ldr r0, =PISR
    ldr r1, =undef
    str r1, [r0, #0x04]
    ldr r1, =swi
    str r1, [r0, #0x08]
    ldr r1, =pabort
    str r1, [r0, #0x0c]
    ldr r1, =dabort
    str r1, [r0, #0x10]
    ldr r0, =0x08000000         @ device space, no device there
    ldr r1, =0x20000000         @ nothing at all
    ldr r3, =0x10002000         @ just past the on-chip SRAM
fault:
    )") + c.instruction + R"(
    b after
    nop
after:
    nop
    ldr pc, =TRAP

undef:
    mov r7, #0x04
    b handler
swi:
    mov r7, #0x08
    b handler
pabort:
    mov r7, #0x0c
    b handler
dabort:
    mov r7, #0x10
handler:
    mrs r4, cpsr
    mrs r5, spsr
    ldr r6, =RESULTS
    str r4, [r6]
    str r5, [r6, #4]
    str lr, [r6, #8]
    str r7, [r6, #12]
    ldr pc, =TRAP
)");
    auto out = run_for(vboard::millis(1));
    ASSERT_EQ(out.stop, Stop::Returned) << out.detail;
    EXPECT_EQ(result(3), c.vector) << "through the pISR word of its vector";
    EXPECT_EQ(result(0) & kModeMask, c.mode);
    EXPECT_NE(result(0) & kIrqDisable, 0u);
    // The program never opens interrupts, so the saved status must be the 0xd3 it started with.
    // The flags are masked out because no case sets them deliberately.
    EXPECT_EQ(result(1) & 0xff, kSvcMode | kIrqDisable | kFiqDisable) << "SPSR: the status before";
    EXPECT_EQ(result(2), sym(c.lr_label) + c.lr_offset);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ArmException,
    ::testing::Values(
        ExceptionCase{"undefined", ".word 0xe7f000f0", rom::kUndefVector, kUndefMode, "fault", 4},
        ExceptionCase{"ARMv5 clz is undefined", ".word 0xe16f2f11", rom::kUndefVector, kUndefMode, "fault", 4},
        ExceptionCase{"ARMv5 blx is undefined", ".word 0xe12fff31", rom::kUndefVector, kUndefMode, "fault", 4},
        ExceptionCase{"swi", "swi 0x12", rom::kSwiVector, kSvcMode, "fault", 4},
        ExceptionCase{"read of an undecoded device address", "ldr r2, [r0]", rom::kDabortVector, kAbortMode, "fault", 8},
        ExceptionCase{"write outside every memory", "str r2, [r1]", rom::kDabortVector, kAbortMode, "fault", 8},
        ExceptionCase{"read past the SRAM", "ldr r2, [r3]", rom::kDabortVector, kAbortMode, "fault", 8}),
    [](const auto &info) { return test_name(info.param.what); });

// Jumping to an address with no memory behind it makes the fetch itself fail. The faulting address
// is 0x08000000, so LR must be 0x08000004.
TEST_F(ArmProgram, PrefetchAbortLinksTheFailedFetchPlusFour) {
    load_program(R"(
_start:
    ldr r0, =PISR
    ldr r1, =handler
    str r1, [r0, #0x0c]
    ldr pc, =0x08000000
handler:
    ldr r6, =RESULTS
    str lr, [r6]
    ldr pc, =TRAP
)");
    ASSERT_EQ(run_for(vboard::millis(1)).stop, Stop::Returned);
    EXPECT_EQ(result(0), 0x08000004u);
}

TEST_F(ArmProgram, WriteToRomIsIgnored) {
    load_program(R"(
_start:
    mov r0, #0
    ldr r1, =0x12345678
    str r1, [r0, #0x14]
    ldr pc, =TRAP
)");
    // Read before the run, so the test need not know what the ROM holds at this address. Reaching
    // TRAP also shows that the store raised no abort, since no handler is installed here.
    const uint32_t before = peek(0x14);
    ASSERT_EQ(run_for(vboard::millis(1)).stop, Stop::Returned);
    EXPECT_EQ(peek(0x14), before);
}

// The image's code is its sections of instructions: a write into it and an
// instruction run outside it are guest errors, told as they happen with the
// instruction and the mode.
TEST_F(ArmProgram, AWriteIntoTheCodeAndARunOutsideItAreGuestErrors) {
    load_program(R"(
_start:
    ldr r0, =patched
    ldr r1, =0xe1a00000   @ mov r0, r0
store:
    str r1, [r0]
patched:
    nop
    ldr r0, =outside
    bx r0
    .ltorg
text_end:
    .data
outside:                  @ instructions among the data
    ldr pc, =TRAP
    .ltorg
)");
    ASSERT_EQ(run_for(vboard::millis(1)).stop, Stop::Returned);
    const std::vector<std::string> texts = cpu_guest_errors();
    const std::vector<std::string> expected = {
        "word write at " + vboard::hex(sym("patched")) + " into the image's code, by the instruction at " +
            vboard::hex(sym("store")) + " in supervisor mode",
        "instruction fetched at " + vboard::hex(sym("outside")) + ", outside the image's code (.text " +
            vboard::hex(sym("_start")) + ".." + vboard::hex(sym("text_end")) + "), in supervisor mode; lr " +
            vboard::hex(arm.reg(14)),
    };
    EXPECT_EQ(texts, expected);
}

// The stacks the image names: a mode's stack pointer outside its own stack
// is a guest error at its next device access, once a mode.
TEST_F(ArmProgram, AStackPointerOutsideItsModesStackIsAGuestError) {
    load_program(R"(
    .global _irq_stack_top, _fiq_stack_top, _abort_stack_top, _undef_stack_top, _svc_stack_top, _stack_bottom
    .set _irq_stack_top, 0x0c7ff000
    .set _fiq_stack_top, 0x0c7fe000
    .set _abort_stack_top, 0x0c7fd000
    .set _undef_stack_top, 0x0c7fc000
    .set _svc_stack_top, 0x0c7fb000
    .set _stack_bottom, 0x0c7f0000
_start:
    ldr r0, =INTMSK
    ldr sp, =0x0c7fb000   @ supervisor, at its top: inside
    ldr r1, [r0]
    ldr sp, =0x0c7eff00   @ below its bottom
    b inside_out
inside_out:
    ldr r1, [r0]
    ldr r1, [r0]
    ldr pc, =TRAP
)");
    ASSERT_EQ(run_for(vboard::millis(1)).stop, Stop::Returned);
    const std::vector<std::string> texts = cpu_guest_errors();
    EXPECT_EQ(texts, std::vector<std::string>{"supervisor mode's stack pointer 0x0c7eff00 is outside its stack "
                                              "0x0c7f0000..0x0c7fb000, at the instruction at " +
                                              vboard::hex(sym("inside_out"))});
}

// Time goes with the cycles of the instructions run, at the 64 MHz the boot
// ROM sets. The loop runs from SDRAM as the boot ROM sets it up (16 bits
// wide, Trcd 2, CAS latency 2): add is S = 2 halfword accesses of 1 cycle; b
// is N + 2S at the target = (2 + 2 + 1) + 2 + 2 = 9; 11 cycles a pass. 3 ms
// are 192000 cycles: 17454 passes take 191994, the next add ends at 191996
// and its b at 192005, the first boundary at or after the deadline.
TEST_F(ArmProgram, VirtualTimeFollowsTheCyclesOfTheInstructionsAndStopsAtTheDeadline) {
    load_program(R"(
_start:
    ldr r0, =WTCON
    mov r1, #0
    str r1, [r0]
loop:
    add r2, r2, #1
    b loop
)");
    arm.add_breakpoint(sym("loop"));
    ASSERT_EQ(run_for(vboard::millis(1)).stop, Stop::Breakpoint);
    arm.remove_breakpoint(sym("loop"));
    const uint64_t cycles0 = arm.cycles(), insns0 = arm.instructions();
    const uint32_t r2 = arm.reg(2);
    const vboard::Picos deadline = board.clock.now() + vboard::millis(3);
    auto out = arm.run(deadline);
    ASSERT_EQ(out.stop, Stop::Deadline) << out.detail;
    EXPECT_EQ(board.clock.now(), deadline);
    EXPECT_EQ(arm.cycles() - cycles0, 192005u);
    EXPECT_EQ(arm.reg(2) - r2, 17455u);
    EXPECT_EQ(arm.instructions() - insns0, 2u * 17455);
}

// A poll of one register skips to the event that changes it; with nothing
// left to change it the run ends as a hang.
TEST_F(ArmProgram, PollingSkipsToTheNextEventAndAnEndlessPollIsAHang) {
    load_program(R"(
_start:
    ldr r0, =WTCON
    mov r1, #0
    str r1, [r0]
    ldr r0, =INTPND
wait:
    ldr r1, [r0]
    tst r1, #1 << 13
    beq wait
    ldr r0, =INTPND
wait_adc:
    ldr r1, [r0]
    tst r1, #1
    beq wait_adc
    ldr pc, =TRAP
)");
    // Sets the pending bit that the first loop polls; no interrupt is taken, since the program
    // keeps them disabled. The second loop waits for bit 0, which no event sets, so the run,
    // started without a deadline, has to end as a hang. The program stops the watchdog first so
    // that it cannot supply a later event.
    vboard::Event tick(board.clock, [&] { board.intc.request(kTimer0); });
    tick.schedule_in(vboard::millis(5));
    auto out = arm.run();
    EXPECT_EQ(out.stop, Stop::Hang) << out.detail;
    // The hang report must name the polled register, here INTPND.
    EXPECT_NE(out.detail.find("0x01e00004"), std::string::npos) << out.detail;
    EXPECT_GE(board.clock.now(), vboard::millis(5));
    // Spinning through 5 ms for real would take about 26,000 instructions (40000 cycles / 1.5), so
    // a count below 200 shows that the wait was skipped.
    EXPECT_LT(arm.instructions(), 200u) << "the poll waited in real instructions";
}

// IDLE stops the core until an interrupt request; the IRQ is taken on
// wake-up. From the write that sets IDLE to the return trap the core runs 18
// instructions: the write, the branch at the TIMER0 vector, the ROM's six of
// the dispatch, the handler's nine, the jump to the trap.
TEST_F(ArmProgram, IdleStopsTheCoreUntilAnInterrupt) {
    load_program(R"(
_start:
    open_timer0
    msr cpsr_c, #0x13
    ldr r0, =CLKCON
    ldr r1, [r0]
    orr r1, r1, #4
idle:
    str r1, [r0]
    ldr pc, =TRAP
    timer0_handler
)");
    arm.add_breakpoint(sym("idle"));
    ASSERT_EQ(run_for(vboard::millis(1)).stop, Stop::Breakpoint);
    arm.remove_breakpoint(sym("idle"));
    const uint64_t before = arm.instructions();
    vboard::Event tick(board.clock, [&] { board.intc.request(kTimer0); });
    tick.schedule_in(vboard::millis(2));
    const vboard::Picos woken = board.clock.now() + vboard::millis(2);
    auto out = run_for(vboard::millis(10));
    ASSERT_EQ(out.stop, Stop::Returned) << out.detail;
    EXPECT_EQ(result(0), 1u);
    EXPECT_GT(board.clock.now(), woken);
    EXPECT_EQ(arm.instructions() - before, 18u) << "the core ran while it was idle";
}

// A request arriving while the core spins in a loop of its own (no device
// access) is taken at the first instruction boundary at or after the cycle
// its line rose. The loop from SDRAM (Trcd 2, CAS latency 2, 16 bits): ldr is
// N(data) 2 + 2 + 1 + I + S(fetch) 2 = 8; cmp S = 2; beq taken N + 2S = 9: its
// boundaries are 0, 8, 10 and 19 cycles after the loop starts. The entry
// then costs 96 cycles at the ROM (8 cycles a halfword: N + 2S of words =
// 16 + 32): the fetch from 0x18, and the branch the interrupt controller puts
// there, to the TIMER0 vector 0x60.
struct BoundaryCase {
    uint32_t rises;    // cycles after the loop starts
    uint32_t entered;  // the boundary
    const char *next;  // the instruction the IRQ comes before
};

class ArmIrqBoundary : public ArmProgram, public ::testing::WithParamInterface<BoundaryCase> {};

TEST_P(ArmIrqBoundary, IrqInterruptsALoopThatTouchesNoDeviceAtTheFirstBoundary) {
    const BoundaryCase &c = GetParam();
    load_program(R"(
_start:
    open_timer0
    ldr r2, =RESULTS
    msr cpsr_c, #0x13
spin:
    ldr r1, [r2]
compare:
    cmp r1, #0
branch:
    beq spin
    ldr pc, =TRAP
    timer0_handler
)");
    arm.add_breakpoint(sym("spin"));
    ASSERT_EQ(run_for(vboard::millis(1)).stop, Stop::Breakpoint);
    arm.remove_breakpoint(sym("spin"));
    const uint64_t start = arm.cycles();
    vboard::Event tick(board.clock, [&] { board.intc.request(kTimer0); });
    tick.schedule_in(c.rises * board.clock.cycles(1));
    arm.add_breakpoint(rom::source_vector(kTimer0));
    ASSERT_EQ(run_for(vboard::millis(1)).stop, Stop::Breakpoint);
    arm.remove_breakpoint(rom::source_vector(kTimer0));
    EXPECT_EQ(arm.cycles() - start, c.entered + 96u);
    EXPECT_EQ(arm.reg(14), sym(c.next) + 4) << "LR_irq: the next instruction + 4";
    EXPECT_EQ(arm.cpsr() & 0xff, kIrqMode | kIrqDisable);

    auto out = run_for(vboard::millis(1));
    ASSERT_EQ(out.stop, Stop::Returned) << out.detail;
    EXPECT_EQ(arm.irqs_taken(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Rises, ArmIrqBoundary,
                         ::testing::Values(BoundaryCase{0, 0, "spin"}, BoundaryCase{1, 8, "compare"},
                                           BoundaryCase{8, 8, "compare"}, BoundaryCase{9, 10, "branch"},
                                           BoundaryCase{10, 10, "branch"}, BoundaryCase{11, 19, "spin"},
                                           BoundaryCase{19, 19, "spin"}),
                         [](const auto &info) {
                             return "at_cycle_" + std::to_string(info.param.rises);
                         });

// A data abort is taken after the instruction that faulted, which has done
// what the ARM7TDMI does: a single transfer updates its base and loads
// nothing; a block load loads what it read before the fault, nothing after,
// and writes its base back; SWP changes nothing.
struct AbortCase {
    const char *what;
    const char *instruction;  // at `fault`, with r0 = 0x08000000 (nothing) and r4 = 0x10001ffc (SRAM's last word)
    std::array<uint32_t, 6> regs;  // r0..r5 in the handler
};

class ArmAbort : public ArmProgram, public ::testing::WithParamInterface<AbortCase> {};

TEST_P(ArmAbort, IsTakenAtTheFaultingInstructionWithItsBaseUpdated) {
    const AbortCase &c = GetParam();
    load_program(std::string(R"(
_start:
    ldr r0, =PISR
    ldr r1, =dabort
    str r1, [r0, #0x10]
    ldr r4, =0x10001ffc
    ldr r1, =0x5a5a5a5a
    str r1, [r4]
    ldr r0, =0x08000000
    mov r1, #0x11
    mov r2, #0x22
    mov r3, #0x33
    mov r5, #0x55
fault:
    )") + c.instruction + R"(
    nop
    ldr pc, =TRAP
dabort:
    ldr r6, =RESULTS
    stmia r6, {r0-r5, lr}
    ldr pc, =TRAP
)");
    auto out = run_for(vboard::millis(1));
    ASSERT_EQ(out.stop, Stop::Returned) << out.detail;
    for (unsigned r = 0; r < c.regs.size(); ++r) EXPECT_EQ(result(r), c.regs[r]) << "r" << r;
    EXPECT_EQ(result(6), sym("fault") + 8) << "LR_abt: the faulting instruction + 8";
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ArmAbort,
    ::testing::Values(
        AbortCase{"LDR with writeback", "ldr r5, [r0, #4]!",
                  {0x08000004, 0x11, 0x22, 0x33, 0x10001ffc, 0x55}},
        AbortCase{"STR post-indexed", "str r5, [r0], #-8", {0x07fffff8, 0x11, 0x22, 0x33, 0x10001ffc, 0x55}},
        AbortCase{"LDM past the end of the SRAM", "ldmia r4!, {r1-r3}",
                  {0x08000000, 0x5a5a5a5a, 0x22, 0x33, 0x10002008, 0x55}},
        AbortCase{"LDM with the base listed", "ldmia r4, {r1, r4, r5}",
                  {0x08000000, 0x5a5a5a5a, 0x22, 0x33, 0x10001ffc, 0x55}},
        AbortCase{"SWP", "swp r5, r1, [r0]", {0x08000000, 0x11, 0x22, 0x33, 0x10001ffc, 0x55}}),
    [](const auto &info) { return test_name(info.param.what); });

// The watchdog's reset restarts the board: devices, the image as loaded, the
// core from the boot ROM.
TEST_F(ArmProgram, WatchdogResetReloadsTheImageAndRestartsFromTheRom) {
    load_program(R"(
_start:
    ldr r0, =counter
    ldr r1, [r0]
    add r1, r1, #1
    str r1, [r0]                @ 1 after every start from the image as loaded
    ldr r2, =RESULTS
    str r1, [r2]
    ldr r0, =WTCNT
    mov r1, #0x1000
    str r1, [r0]
    ldr r0, =WTCON
    ldr r1, =0x0021             @ prescaler 0, divider 16, timer and reset on
    str r1, [r0]
spin:
    b spin
    .data
counter:
    .word 0
)");
    auto out = run_for(vboard::millis(10));
    ASSERT_EQ(out.stop, Stop::Reset) << out.detail;
    EXPECT_EQ(arm.resets(), 1u);
    EXPECT_EQ(peek(sym("counter")), 0u) << "image reloaded";
    EXPECT_EQ(arm.pc(), rom::kResetVector);
    EXPECT_EQ(arm.cpsr() & 0xff, kSvcMode | kIrqDisable | kFiqDisable);
    EXPECT_EQ(peek(0x01d30000), 0x8021u) << "watchdog back at its reset value";

    // The boot ROM takes about 2000 cycles (at 64 MHz once it has set the
    // PLL: some 35 us); the program arms the watchdog for 0x1000 x 16 cycles
    // (1 ms) after that.
    const vboard::Picos restart = board.clock.now();
    out = arm.run(restart + vboard::micros(500));
    EXPECT_EQ(out.stop, Stop::Deadline) << out.detail;
    EXPECT_EQ(peek(sym("counter")), 1u);
}

// A load of bytes nothing has written since power-on: the instruction at
// `load` (r0 = 0x0c300000, where `before` ran first; 0x0c300100 written by a
// bus master before the run; `zeros` the image's .bss, which the loader
// leaves to the start-up code) is a guest error naming it, once however
// often it runs.
struct UnwrittenCase {
    const char *what;
    const char *before;
    const char *load;
    bool reported;
};

class ArmUnwritten : public ArmProgram, public ::testing::WithParamInterface<UnwrittenCase> {};

TEST_P(ArmUnwritten, LoadIsAGuestErrorOnceAnInstruction) {
    const UnwrittenCase &c = GetParam();
    board.bus.power_on_memory({});
    board.bus.store(0x0c300100, 4, 0x55);  // as DMA or a debugger write it
    load_program(std::string(R"(
_start:
    ldr r0, =0x0c300000
    ldr r1, =0x11223344
    ldr r4, =zeros
    )") + c.before + R"(
    mov r3, #2
again:
load:
    )" + c.load + R"(
    subs r3, r3, #1
    bne again
    ldr pc, =TRAP
    .bss
zeros:
    .space 16
)");
    ASSERT_EQ(run_for(vboard::millis(1)).stop, Stop::Returned);
    std::vector<std::string> reports;
    for (const auto &e : board.log.entries()) {
        if (e.device == "memory") reports.push_back(e.text);
    }
    if (!c.reported) {
        EXPECT_TRUE(reports.empty()) << reports.front();
        return;
    }
    ASSERT_EQ(reports.size(), 1u) << "one report for the instruction, which ran twice";
    EXPECT_NE(reports[0].find("nothing has written since power-on, by the instruction at " + vboard::hex(sym("load"))),
              std::string::npos)
        << reports[0];
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ArmUnwritten,
    ::testing::Values(UnwrittenCase{"word stored then loaded", "str r1, [r0]", "ldr r2, [r0]", false},
                      UnwrittenCase{"word never stored", "str r1, [r0]", "ldr r2, [r0, #4]", true},
                      UnwrittenCase{"byte stored, byte loaded", "strb r1, [r0, #1]", "ldrb r2, [r0, #1]", false},
                      UnwrittenCase{"byte stored, its word loaded", "strb r1, [r0, #1]", "ldr r2, [r0]", true},
                      UnwrittenCase{"halfword stored, other half loaded", "strh r1, [r0]", "ldrh r2, [r0, #2]", true},
                      UnwrittenCase{"written by another bus master", "", "ldr r2, [r0, #0x100]", false},
                      UnwrittenCase{"block of words, one never stored", "stmia r0, {r1, r2}", "ldmia r0, {r5, r6, r7}", true},
                      UnwrittenCase{"the image's .bss", "", "ldr r2, [r4]", true},
                      UnwrittenCase{"the image's .bss once cleared", "str r1, [r4]", "ldr r2, [r4]", false}),
    [](const auto &info) { return test_name(info.param.what); });

TEST_F(ArmProgram, SegmentOutsideRamIsRejectedWithoutWritingAnything) {
    vboard::ElfImage bad;
    bad.entry = kEntry;
    bad.segments.push_back(vboard::ElfSegment{kEntry, kEntry, 4, {1, 2, 3, 4}});
    // Starts inside RAM, but its 0x20 bytes run to 0x0c800010, past the end. It comes after a
    // valid segment on purpose: a loader that checked each segment just before writing it would
    // already have stored the first one at kEntry.
    bad.segments.push_back(vboard::ElfSegment{0x0c7ffff0, 0x0c7ffff0, 0x20, {}});
    EXPECT_THROW(arm.load(bad), vboard::ElfError);
    EXPECT_EQ(peek(kEntry), 0u);
}

// ---- the board image ---------------------------------------------------------

class ArmBoardImage : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string path = board_elf();
        // A missing image is a failure, not a skip. FAIL leaves SetUp, and gtest then does not run
        // the test body.
        if (!std::ifstream(path)) {
            FAIL() << path << " is missing: build the board image first (make board), or point KUVO_BOARD_ELF at one";
        }
        image = vboard::read_elf(path);
        arm.load(image);
    }
    uint32_t sym(const std::string &name) const {
        auto v = image.symbol(name);
        EXPECT_TRUE(v.has_value()) << name;
        return v.value_or(0);
    }
    // Runs in slices until `done` or `limit` of virtual time.
    void run_until(const std::function<bool()> &done, vboard::Picos limit) {
        const vboard::Picos end = board.clock.now() + limit;
        while (!done() && board.clock.now() < end) {
            auto out = arm.run(std::min(end, board.clock.now() + vboard::millis(20)));
            ASSERT_EQ(out.stop, Stop::Deadline) << out.detail << "\nUART:\n" << board.uart.output();
        }
    }

    vboard::Board board;
    ArmCpu arm{board};
    vboard::ElfImage image;
};

TEST_F(ArmBoardImage, BootsToTheBannerAndTheTouchCalibration) {
    const std::string banner = "*******************************************\n\nKuvo Firmware 0.01";
    // The target counts as drawn when the four corners of the 4 x 4 square at the top left are at
    // level 15. The frame is tested first because the panel has no picture until the firmware
    // switches it on.
    auto lcd_target_drawn = [&] {
        auto frame = board.lcd.frame();
        return frame && frame->at(0, 0) == 15 && frame->at(3, 3) == 15 && frame->at(0, 3) == 15 &&
               frame->at(3, 0) == 15;
    };
    run_until(lcd_target_drawn, vboard::seconds(5));
    EXPECT_EQ(board.uart.output().substr(0, banner.size()), banner) << board.uart.output();
    EXPECT_NE(board.uart.output().find("\n- Reloj .............. 64 MHz\n"), std::string::npos);
    EXPECT_TRUE(lcd_target_drawn()) << "calibration target at the top left";
    // The track table runs from the SRAM, copied there from its load address.
    const uint32_t table = sym("_spdata_end") - sym("_spdata_start");
    // Reads the table's initial bytes from the image at their load address, to compare them with
    // the copy that the start-up code made in SRAM.
    const std::vector<uint8_t> initial = image.load_bytes(sym("_spdata_load"), table);
    EXPECT_TRUE(std::equal(initial.begin(), initial.end(), board.bus.sram().host(0x10000000)));
    // Guards the comparison above, which would pass trivially for an empty table, or for a table
    // of zeros against SRAM that was never written.
    EXPECT_NE(std::count(initial.begin(), initial.end(), uint8_t{1}), 0) << "the table has set steps";
    // Waiting for the first touch: the mixer is not installed yet.
    EXPECT_EQ(board.bus.load(rom::pisr_word(kTimer0), 4), sym("_Z16isr_TIMER0_dummyv"));
    EXPECT_NE(board.intc.mask() & (1u << kTimer0), 0u);
}

// A data abort from a program run in place of the control loop lands in the
// firmware's default handler, which reports it on the console.
TEST_F(ArmBoardImage, DataAbortEndsInTheFatalErrorReport) {
    const std::string banner_end = "\n*******************************************\n";
    // The condition holds only while the closing line is the last thing printed, so the firmware
    // is caught after its banner and before its next output.
    run_until([&] { return board.uart.output().ends_with(banner_end); }, vboard::seconds(2));
    ASSERT_TRUE(board.uart.output().ends_with(banner_end)) << board.uart.output();

    constexpr uint32_t kStray = 0x0c200000;
    board.bus.store(kStray, 4, 0xe3a00302);      // mov r0, #0x08000000
    board.bus.store(kStray + 4, 4, 0xe5901000);  // ldr r1, [r0]
    board.bus.store(kStray + 8, 4, 0xeafffffe);  // b .
    // Moves the program counter into the three words just stored, in whatever mode the firmware
    // was running. The load from 0x08000000, where no device answers, raises the abort, and the
    // final branch to itself keeps the core from running on into whatever follows.
    arm.set_reg(15, kStray);
    // Drops the banner so that the comparison below covers the error report alone, character for
    // character.
    board.uart.clear_output();
    auto out = arm.run(board.clock.now() + vboard::millis(50));
    EXPECT_EQ(out.stop, Stop::Deadline) << out.detail;
    EXPECT_EQ(board.uart.output(), "\n\n*** ERROR FATAL: ejecutando isr_DABORT_dummy");
}

}  // namespace
