// The ARM7TDMI core where Unicorn cannot be the reference (the ARM7TDMI's own
// behaviour at unaligned addresses, with the PC, empty lists, aborts,
// undefined encodings), and what the core adds: predecoded code that follows
// writes, countdown loops run at once, breakpoints, watchpoints, halt, step.
#include "core_machine.h"
#include "test_name.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace vboard::arm7tdmi;

// Assembles short programs, runs them on the core inside a small machine and checks registers,
// memory, cycle counts and the machine's records of exceptions, accesses and traps. Most tests go
// through run_program, which stops at the done label or at an exception vector; the others load
// their own code and set the status register, PC and breakpoints by hand. Breakpoints and register
// values persist in the machine within a test, so a second run starts from what the first left
// unless it is set again. This start state is Supervisor mode with both interrupts masked.
constexpr uint32_t kSvc = mode::kSvc | psr::kIrqOff | psr::kFiqOff;

class CoreTest : public ::testing::Test {
protected:
    // Loads `body` after `_start:` in ARM state (SDRAM), a `done:` label
    // ending it, and runs from _start to `done` in Supervisor mode.
    vboard::ElfImage run_program(const std::string &body, uint32_t cpsr = kSvc) {
        // The done label follows the body directly, so a body with a literal pool must branch to
        // done before its .ltorg, or the core would run into the constants as code.
        image = m.load(tmp, "    .text\n_start:\n" + body + "\ndone:\n    b done\n");
        m.core.set_cpsr(cpsr);
        m.core.set_reg(15, sym("_start"));
        m.core.add_breakpoint(sym("done"));
        // These are the eight vectors from 0 to 0x1c. A stop at one also gives Exit::Breakpoint,
        // so a test that expects an exception looks at r15 to see where the run ended.
        for (uint32_t v = 0; v < 0x20; v += 4) m.core.add_breakpoint(v);  // stop at an exception's vector
        // There is no practical cycle limit, so a program that reaches neither done nor a vector
        // keeps this call from returning.
        exit = m.core.run(UINT64_MAX);
        return image;
    }
    // Looks in the image loaded last; a test that loads another program must assign it to image
    // before it asks for labels.
    uint32_t sym(const std::string &name) const { return image.symbol(name).value(); }
    // Gives the register as the current mode sees it: after an exception, r(14) is the link
    // register of the mode entered.
    uint32_t r(unsigned n) const { return m.core.reg(n); }

    TempDir tmp;
    CoreMachine m;
    vboard::ElfImage image;
    Exit exit = Exit::Limit;
};

// ---- the ARM7TDMI's own ways ------------------------------------------------------

struct LoadCase {
    const char *what;
    const char *code;  // r1 = data (bytes 11 82 33 c4 55 66 77 88 at an aligned address)
    uint32_t r0;
};

class UnalignedLoad : public CoreTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(UnalignedLoad, RotatesAsTheArm7tdmi) {
    const LoadCase &c = GetParam();
    // Little-endian, the first word is 0xc4338211. Rotated right by 8, its low byte 0x11 moves to
    // the top, which gives the 0x11c43382 expected at +1.
    m.poke(CoreMachine::kData, {0x11, 0x82, 0x33, 0xc4, 0x55, 0x66, 0x77, 0x88});
    run_program(std::string("    ldr r1, =") + std::to_string(CoreMachine::kData) + "\n" + c.code +
                "\n    b done\n    .ltorg\n");
    ASSERT_EQ(exit, Exit::Breakpoint);
    EXPECT_EQ(r(0), c.r0);
}

// The Thumb case enters by adding 1 to the PC, which reads as the address just after the bx, so
// bit 0 selects Thumb. Its first nop puts bx pc on a word boundary; the PC then reads 4 bytes
// further on with bit 0 clear, and execution goes on in ARM state after the second nop.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnalignedLoad,
    ::testing::Values(LoadCase{"LDR at +1 rotates the word by 8", "ldr r0, [r1, #1]", 0x11c43382},
                      LoadCase{"LDR at +2 rotates by 16", "ldr r0, [r1, #2]", 0x8211c433},
                      LoadCase{"LDR at +3 rotates by 24", "ldr r0, [r1, #3]", 0x338211c4},
                      LoadCase{"LDRH at an odd address rotates the halfword", "ldrh r0, [r1, #1]", 0x11000082},
                      LoadCase{"LDRSH at an odd address is LDRSB", "ldrsh r0, [r1, #1]", 0xffffff82},
                      LoadCase{"SWP at +1 reads rotated", "mov r2, #7\n    add r3, r1, #1\n    swp r0, r2, [r3]", 0x11c43382},
                      LoadCase{"LDM ignores the low address bits", "add r3, r1, #6\n    ldmia r3, {r0, r4}", 0x88776655},
                      LoadCase{"Thumb LDR at +2 rotates by 16",
                               "add r2, pc, #1\n    bx r2\n    .thumb\n    ldr r0, [r1, #0]\n    add r1, #2\n"
                               "    ldr r0, [r1, #0]\n    nop\n    bx pc\n    nop\n    .arm",
                               0x8211c433}),
    [](const auto &info) { return test_name(info.param.what); });

TEST_F(CoreTest, StoresOfThePcAreTheInstructionPlus12AndStoresAreAligned) {
    run_program(R"(
    ldr r1, =0x0c080000
store:
    str pc, [r1]
stm:
    stmia r1, {r0, pc}
    mov r2, #0
    mov r3, #0
shift:
    add r5, pc, r2, lsl r3
    ldr r6, =0x55667788
    str r6, [r1, #11]
    b done
    .ltorg
)");
    ASSERT_EQ(exit, Exit::Breakpoint);
    // The list holds r0 and pc, and the lower register goes to the lower address, so the PC's word
    // is at +4.
    EXPECT_EQ(m.peek32(CoreMachine::kData + 4), sym("stm") + 12) << "STM of the PC";
    EXPECT_EQ(m.peek32(CoreMachine::kData + 8), 0x55667788u) << "STR at +11 stores at +8";
    // Both r2 and r3 are 0, so the shifted operand adds nothing and r5 is the PC as the
    // instruction read it, 12 ahead instead of the usual 8.
    EXPECT_EQ(r(5), sym("shift") + 12) << "the PC read by a register-specified shift";
    // The first store was overwritten by STM's r0; STR's value is in the log of the run.
    m.poke32(CoreMachine::kData, 0);
    m.core.set_reg(15, sym("store"));
    // One step runs the store alone, before the STM could overwrite its word again; r1 still holds
    // the data address from the run.
    m.core.step();
    EXPECT_EQ(m.peek32(CoreMachine::kData), sym("store") + 12) << "STR of the PC";
}

TEST_F(CoreTest, EmptyRegisterListsTransferThePcAndMoveTheBaseBy0x40) {
    // The two empty-list instructions are given as words because their encodings are what matters.
    // The base moves by 0x40, the size of all 16 registers, although one word is transferred: up
    // from 0x0c080000 to 0x0c080040, and down from 0x0c080100 to 0x0c0800c0, where the PC is
    // stored.
    run_program(R"(
    ldr r1, =0x0c080000
    ldr r2, =back
    str r2, [r1]
    .word 0xe8b10000            @ ldmia r1!, {}: loads the PC
    b done
back:
    mov r4, r1
    ldr r1, =0x0c080100
stm_empty:
    .word 0xe9210000            @ stmdb r1!, {}: stores the PC at r1 - 0x40
    mov r5, r1
    b done
    .ltorg
)");
    ASSERT_EQ(exit, Exit::Breakpoint);
    EXPECT_EQ(r(4), CoreMachine::kData + 0x40);
    EXPECT_EQ(r(5), CoreMachine::kData + 0x100 - 0x40);
    EXPECT_EQ(m.peek32(CoreMachine::kData + 0x100 - 0x40), sym("stm_empty") + 12);
}

TEST_F(CoreTest, ThumbPopWithAnEmptyListLoadsThePcAndStaysInThumb) {
    // The popped word is the address of back with bit 0 clear. The code at back is Thumb code, so
    // it works only if the pop leaves the state alone, unlike a bx to the same address. From there
    // bx pc returns to ARM state, with the nop before it keeping it on a word boundary.
    run_program(R"(
    ldr r1, =0x0c080000
    ldr r2, =back
    str r2, [r1]
    mov sp, r1
    ldr r2, =thumb + 1
    bx r2
    .thumb
thumb:
    .hword 0xbc00               @ pop {}
    b .
    .align 2
back:
    mov r4, sp
    nop
    bx pc
    nop
    .arm
    b done
    .ltorg
)");
    ASSERT_EQ(exit, Exit::Breakpoint);
    EXPECT_EQ(r(4), CoreMachine::kData + 0x40);
}

// ---- exceptions ---------------------------------------------------------------------

TEST_F(CoreTest, PrefetchAbortsAtTheFetchOfNothingInEitherState) {
    // Nothing answers at 0x08000000, so the jump itself succeeds and the abort comes at the fetch
    // from the target: the link register is that address plus 4, not an address near the jump.
    run_program(R"(
    ldr r0, =0x08000000
    mov pc, r0
exchange:
    bx r0
    .ltorg
)");
    EXPECT_EQ(r(15), vector_of(Exception::PrefetchAbort));
    EXPECT_EQ(m.core.cpsr() & psr::kMode, mode::kAbort);
    EXPECT_EQ(r(14), 0x08000004u);
    ASSERT_FALSE(m.entered.empty());
    EXPECT_EQ(m.entered.back(), std::make_pair(Exception::PrefetchAbort, 0x08000000u));

    m.entered.clear();
    // The first abort left the core in Abort mode, so the mode is put back before the second run.
    m.core.set_cpsr(kSvc);
    // Bit 0 selects Thumb and is not part of the address, so the fetch is from 0x08000100 and the
    // link register is again 4 more.
    m.core.set_reg(0, 0x08000101);  // Thumb
    m.core.set_reg(15, sym("exchange"));
    m.core.run(UINT64_MAX);
    EXPECT_EQ(r(14), 0x08000104u);
    EXPECT_EQ(m.core.cpsr() & (psr::kMode | psr::kThumb), mode::kAbort) << "entered in ARM state";
}

// Encodings of ARMv5 and later, and coprocessor instructions (the chip's
// ARM7TDMI has no coprocessor), are undefined instructions.
struct UndefinedCase {
    const char *what;
    uint32_t encoding;
    bool thumb;
};

class Undefined : public CoreTest, public ::testing::WithParamInterface<UndefinedCase> {};

TEST_P(Undefined, EntersUndefinedModeWithTheNextInstructionInLr) {
    const UndefinedCase &c = GetParam();
    // The word after the nop is overwritten with the encoding under test. A 16-bit Thumb encoding
    // lands in the lower halfword, which is the one at that address.
    image = m.load(tmp, "    .text\n_start:\n    nop\n    .word 0\n");
    const uint32_t at = sym("_start") + 4;
    m.poke32(at, c.encoding);
    m.core.set_cpsr(mode::kUser | (c.thumb ? psr::kThumb : 0) | psr::kZ);
    m.core.set_reg(15, at);
    m.core.step();
    EXPECT_EQ(r(15), vector_of(Exception::Undefined));
    EXPECT_EQ(m.core.cpsr() & 0xff, mode::kUndef | psr::kIrqOff);
    EXPECT_EQ(r(14), at + (c.thumb ? 2 : 4));
    EXPECT_EQ(m.core.spsr(), mode::kUser | (c.thumb ? psr::kThumb : 0) | psr::kZ);
    ASSERT_EQ(m.entered.size(), 1u);
    EXPECT_EQ(m.entered[0], std::make_pair(Exception::Undefined, at));
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, Undefined,
    ::testing::Values(UndefinedCase{"CLZ", 0xe16f1f12, false}, UndefinedCase{"BLX register", 0xe12fff32, false},
                      UndefinedCase{"BLX immediate", 0xfa000000, false}, UndefinedCase{"BKPT", 0xe1200070, false},
                      UndefinedCase{"QADD", 0xe1012050, false}, UndefinedCase{"SMLABB", 0xe1000080, false},
                      UndefinedCase{"LDRD", 0xe1c840d0, false}, UndefinedCase{"STRD", 0xe1c840f0, false},
                      UndefinedCase{"MCR p15", 0xee010f10, false}, UndefinedCase{"MRC p15", 0xee110f10, false},
                      UndefinedCase{"CDP", 0xee000000, false}, UndefinedCase{"LDC", 0xed900100, false},
                      UndefinedCase{"MCRR", 0xec400000, false}, UndefinedCase{"the NV condition", 0xf0000000, false},
                      UndefinedCase{"permanently undefined", 0xe7f000f0, false},
                      UndefinedCase{"MUL into the PC", 0xe00f0291, false},
                      UndefinedCase{"Thumb BKPT", 0xbe00, true}, UndefinedCase{"Thumb BLX suffix", 0xe800, true},
                      UndefinedCase{"Thumb BLX register", 0x4788, true}, UndefinedCase{"Thumb CBZ", 0xb100, true},
                      UndefinedCase{"Thumb SXTH", 0xb200, true}, UndefinedCase{"Thumb REV", 0xba00, true},
                      UndefinedCase{"Thumb branch on condition 1110", 0xde00, true}),
    [](const auto &info) { return test_name(info.param.what); });

TEST_F(CoreTest, ThumbDataAbortLinksTheFaultingInstructionPlus8) {
    // The load from 0x08000004 aborts. The link register is 8 past the load although Thumb
    // instructions are 2 bytes long: a data abort uses the same distance in both states.
    run_program(R"(
    ldr r1, =0x08000000
    ldr r2, =thumb + 1
    bx r2
    .thumb
thumb:
    mov r3, #0
fault:
    ldr r0, [r1, #4]
    b .
    .align 2
    .ltorg
)");
    EXPECT_EQ(r(15), vector_of(Exception::DataAbort));
    EXPECT_EQ(r(14), sym("fault") + 8);
    EXPECT_EQ(m.core.spsr() & psr::kThumb, psr::kThumb);
}

TEST_F(CoreTest, FiqWinsOverIrqAndMasksBoth) {
    // This run only loads the code and sets the breakpoints; the interrupt lines are raised after
    // it, and the PC goes back to the start.
    run_program("    nop\n", mode::kSvc);
    m.core.set_reg(15, sym("_start"));
    m.irq_to = 0x60;
    m.core.set_interrupt_lines(true, true);
    // With an interrupt pending and unmasked, the step is spent on the entry: the nop at _start
    // has not run, and the link register is its address plus 4.
    EXPECT_EQ(m.core.step(), Exit::Stepped);
    EXPECT_EQ(r(15), vector_of(Exception::Fiq));
    EXPECT_EQ(r(14), sym("_start") + 4);
    EXPECT_EQ(m.core.cpsr() & 0xff, mode::kFiq | psr::kIrqOff | psr::kFiqOff);
    m.core.step();  // the instruction at the vector: the IRQ stays masked
    EXPECT_EQ(m.core.cpsr() & psr::kMode, mode::kFiq);

    m.core.set_cpsr(mode::kSvc | psr::kFiqOff);
    m.core.set_reg(15, sym("_start"));
    m.core.step();
    EXPECT_EQ(r(15), 0x60u) << "the IRQ goes where the interrupt controller sends it";
    EXPECT_EQ(m.core.cpsr() & 0xff, mode::kIrq | psr::kIrqOff | psr::kFiqOff);
}

TEST_F(CoreTest, UnmaskingAPendingIrqTakesItAtTheNextBoundary) {
    image = m.load(tmp, R"(
    .text
_start:
    msr cpsr_c, #0x13
after:
    nop
    nop
)");
    m.core.set_cpsr(kSvc);
    m.core.set_reg(15, sym("_start"));
    m.core.add_breakpoint(0x18);
    m.core.set_interrupt_lines(true, false);
    // The line is already raised but masked when the run starts. The msr opens the mask and is the
    // one instruction counted; the IRQ is taken before the nop at after, so the link register is
    // after + 4.
    EXPECT_EQ(m.core.run(UINT64_MAX), Exit::Breakpoint);
    EXPECT_EQ(r(15), 0x18u);
    EXPECT_EQ(r(14), sym("after") + 4);
    EXPECT_EQ(m.core.instructions(), 1u);
}

// ---- status registers --------------------------------------------------------------

TEST_F(CoreTest, MsrKeepsToWhatTheModeAllows) {
    run_program(R"(
    msr cpsr_c, #0x10           @ to User mode
    msr cpsr_c, #0x13           @ ignored in User mode
    msr cpsr_f, #0x40000000     @ the flags are allowed
    mrs r4, cpsr
    swi 0
)");
    // 0x40000010 is the Z flag with User mode: the flag write took effect, while the write of mode
    // 0x13 before it did not.
    EXPECT_EQ(r(4), 0x40000010u);
    // The swi ended the first program in an exception, so Supervisor mode is set afresh for the
    // second one, whose writes need a privileged mode.
    m.core.set_cpsr(kSvc);
    m.core.set_reg(15, sym("_start"));
    image = m.load(tmp, R"(
    .text
_start:
    msr cpsr_c, #0xd5           @ no mode 0x15: the mode stays
    mrs r4, cpsr
    msr cpsr_c, #0xf3           @ the T bit does not change by MSR
    mrs r5, cpsr
    msr spsr_fc, #0x1f
    mrs r6, spsr
)");
    m.core.set_reg(15, sym("_start"));
    // One step for each of the six instructions; the program has no branch at its end to stop on.
    for (int i = 0; i < 6; ++i) m.core.step();
    EXPECT_EQ(r(4) & 0x1f, mode::kSvc);
    EXPECT_EQ(r(5) & (psr::kThumb | psr::kMode), mode::kSvc);
    EXPECT_EQ(r(6), 0x1fu);
}

// ---- memory ----------------------------------------------------------------------

TEST_F(CoreTest, WritesToRomGoToTheSystemAndChangeNothing) {
    run_program(R"(
    mov r1, #0x100
    mov r2, #0x5a
    str r2, [r1]
)");
    ASSERT_EQ(exit, Exit::Breakpoint);
    EXPECT_EQ(m.peek32(0x100), 0u);
    // The one record is the store to ROM: the fetches from SDRAM do not show up in this list.
    ASSERT_EQ(m.accesses.size(), 1u);
    EXPECT_TRUE(m.accesses[0].write);
    EXPECT_EQ(m.accesses[0].addr, 0x100u);
}

TEST_F(CoreTest, ATrappedRegionReportsItsFirstAccessesFetchesIncluded) {
    image = m.load(tmp, "    .text\n_start:\n    ldr r0, [r1]\ndone:\n    b done\n");
    m.core.trap(CoreMachine::kSdram, true);
    m.core.set_cpsr(kSvc);
    m.core.set_reg(1, CoreMachine::kData);
    m.core.set_reg(15, sym("_start"));
    m.core.add_breakpoint(sym("done"));
    m.core.run(UINT64_MAX);
    // The fetch at _start is the first access to the trapped region. The load that follows reads
    // the same region, but by then the trap is off, so it adds no second record.
    ASSERT_EQ(m.traps.size(), 1u) << "untrapped by the system at the first";
    EXPECT_EQ(m.traps[0], std::make_pair(sym("_start"), false));
}

// Code written while it runs: the next execution runs what is there now.
TEST_F(CoreTest, PredecodedCodeFollowsWritesToIt) {
    run_program(R"(
    mov r4, #0
    ldr r1, =patched
    ldr r2, =0xe2844010         @ add r4, r4, #16
loop:
patched:
    add r4, r4, #1
    str r2, [r1]
    cmp r4, #17
    bne loop
    b done
    .ltorg
)");
    ASSERT_EQ(exit, Exit::Breakpoint);
    EXPECT_EQ(r(4), 17u);

    // And a write by someone else, told to the core.
    m.core.set_reg(15, sym("patched"));
    m.poke32(sym("patched"), 0xe3a04007);  // mov r4, #7
    // The word at patched was last add r4, r4, #16 and r4 is 17, so running stale predecoded code
    // here would give 33 instead of 7.
    m.core.step();
    EXPECT_EQ(r(4), 7u);
}

// A countdown loop is run a whole number of passes at once, ending at the
// same instruction boundary, with the cycles and instructions it takes one
// at a time. From SDRAM: subs S = 2, bne taken N + 2S = 9, not taken S = 2.
TEST_F(CoreTest, CountdownLoopsTakeTheirExactCyclesAtOnce) {
    image = m.load(tmp, R"(
    .text
_start:
    ldr r0, =1000
loop:
    subs r0, r0, #1
    bne loop
done:
    b done
twice:
    subs r0, r0, #1             @ the firmware's delay loop, unrolled twice
    bxeq lr
    subs r0, r0, #1
    bne twice
    bx lr
    .ltorg
)");
    m.core.set_cpsr(kSvc);
    // Starts at the loop with r0 set by hand, which keeps the literal load before it out of the
    // cycle and instruction counts.
    m.core.set_reg(15, sym("loop"));
    m.core.set_reg(0, 1000);
    m.core.add_breakpoint(sym("done"));
    uint64_t c0 = m.core.cycles(), i0 = m.core.instructions();
    ASSERT_EQ(m.core.run(UINT64_MAX), Exit::Breakpoint);
    // That is 2000 + 8991 + 2 = 10993 cycles. The counters run on through the test, so each part
    // measures from its own starting values.
    EXPECT_EQ(m.core.cycles() - c0, 1000u * 2 + 999u * 9 + 2) << "subs each pass, bne taken 999 times";
    EXPECT_EQ(m.core.instructions() - i0, 2000u);
    EXPECT_EQ(m.core.cpsr() & psr::kZ, psr::kZ);

    // The limit falls inside a pass: the run ends at the first boundary at
    // or after it, 455 passes in (11 cycles each, 5000 = 11 x 454 + 6).
    m.core.set_reg(15, sym("loop"));
    m.core.set_reg(0, 1000);
    c0 = m.core.cycles();
    EXPECT_EQ(m.core.run(c0 + 5000), Exit::Limit);
    // After 454 passes 4994 cycles are used. The next subs ends at 4996, still below the limit,
    // and the bne at 5005, the first boundary past it; r0 is then 1000 - 455 = 545.
    EXPECT_EQ(m.core.cycles() - c0, 5005u);
    EXPECT_EQ(r(0), 545u);
    EXPECT_EQ(r(15), sym("loop"));

    // Unrolled: 15 cycles a pass (subs, bxeq not taken, subs: S each; bne 9),
    // the last one 8 (bne not taken), then bx lr: N + 2S = 9.
    m.core.set_cpsr(kSvc);
    m.core.set_reg(15, sym("twice"));
    m.core.set_reg(0, 1000);
    // r14 is banked by mode, so it is set after the status register. It makes the final bx lr land
    // on the breakpoint at done.
    m.core.set_reg(14, sym("done"));
    c0 = m.core.cycles();
    i0 = m.core.instructions();
    ASSERT_EQ(m.core.run(UINT64_MAX), Exit::Breakpoint);
    // Each pass subtracts 2, so 1000 takes 500 passes and reaches zero at the second subs; the
    // bxeq is never taken. The total is 7485 + 8 + 9 = 7502 cycles.
    EXPECT_EQ(m.core.cycles() - c0, 499u * 15 + 8 + 9);
    EXPECT_EQ(m.core.instructions() - i0, 4u * 500 + 1);
}

// ---- debugging ---------------------------------------------------------------------

TEST_F(CoreTest, BreakpointsStopBeforeTheirInstructionInEitherState) {
    image = m.load(tmp, R"(
    .text
_start:
    mov r4, #1
arm_bp:
    add r4, r4, #1
    ldr r2, =thumb + 1
    bx r2
    .thumb
thumb:
    add r4, #4
thumb_bp:
    add r4, #8
    b .
    .align 2
    .ltorg
)");
    m.core.set_cpsr(kSvc);
    m.core.set_reg(15, sym("_start"));
    m.core.add_breakpoint(sym("arm_bp"));
    m.core.add_breakpoint(sym("thumb_bp"));
    ASSERT_EQ(m.core.run(UINT64_MAX), Exit::Breakpoint);
    EXPECT_EQ(m.core.breakpoint_hit(), sym("arm_bp"));
    EXPECT_EQ(r(15), sym("arm_bp"));
    EXPECT_EQ(r(4), 1u);
    EXPECT_EQ(m.core.instructions(), 1u);
    EXPECT_EQ(m.core.run(UINT64_MAX), Exit::Breakpoint) << "a run from a breakpoint stops at it...";
    EXPECT_EQ(r(4), 1u);
    EXPECT_EQ(m.core.step(), Exit::Stepped) << "a step runs its instruction";
    EXPECT_EQ(r(4), 2u);
    m.core.pass_breakpoint();
    ASSERT_EQ(m.core.run(UINT64_MAX), Exit::Breakpoint);
    EXPECT_EQ(m.core.breakpoint_hit(), sym("thumb_bp"));
    // The step made r4 2, and the Thumb add before the breakpoint adds 4; the add of 8 at the
    // breakpoint has not run.
    EXPECT_EQ(r(4), 6u);
    // A run that ends at a breakpoint for another reason stops there when it goes on.
    m.core.set_cpsr(kSvc);
    m.core.set_reg(15, sym("_start"));
    // The limit and the breakpoint fall on the same boundary. The run reports the limit, and the
    // breakpoint is reported by the next run.
    ASSERT_EQ(m.core.run(m.core.cycles() + 2), Exit::Limit) << "mov r4, #1: S = 2";
    EXPECT_EQ(r(15), sym("arm_bp"));
    EXPECT_EQ(m.core.run(UINT64_MAX), Exit::Breakpoint);
    EXPECT_EQ(r(15), sym("arm_bp"));
    m.core.remove_breakpoint(sym("thumb_bp"));
    m.core.remove_breakpoint(sym("arm_bp"));
    m.core.set_reg(15, sym("_start"));
    m.core.set_cpsr(kSvc);
    // With both breakpoints gone the program ends in a Thumb branch to itself, so a cycle limit
    // has to end the run. By then r4 is 1 + 1 + 4 + 8 = 14.
    EXPECT_EQ(m.core.run(m.core.cycles() + 200), Exit::Limit) << "removed: no stop";
    EXPECT_EQ(r(4), 14u);
}

// kind is what the watchpoint asks for and access is what the hit must report; they differ for an
// Access watch, which reports the read or write that hit it. addr goes to the core unchanged, as
// an absolute address.
struct WatchCase {
    const char *what;
    WatchKind kind;
    uint32_t addr, size;  // relative to the SRAM
    const char *stops_at;  // the label of the instruction that hits, or "" for none
    WatchKind access;
};

class Watch : public CoreTest, public ::testing::WithParamInterface<WatchCase> {};

TEST_P(Watch, StopsAfterTheAccessThatHitsIt) {
    const WatchCase &c = GetParam();
    // The first load reads 0x10000014 to 0x10000017, beside the watched ranges, and must not stop
    // the run. The strh covers 0x10000012 and 0x10000013, and the word load at read covers
    // 0x10000010 to 0x10000013, so a one-byte watch at 0x10000011 is hit by that load alone.
    image = m.load(tmp, R"(
    .text
_start:
    ldr r1, =0x10000010
    mov r2, #0x77
    ldr r3, [r1, #4]
write:
    strh r2, [r1, #2]
read:
    ldr r4, [r1]
    ldr r5, =0x01d00000
device:
    str r2, [r5]
done:
    b done
    .ltorg
)");
    m.core.set_cpsr(kSvc);
    m.core.set_reg(15, sym("_start"));
    m.core.add_breakpoint(sym("done"));
    m.core.add_watchpoint({c.addr, c.size, c.kind});
    const Exit e = m.core.run(UINT64_MAX);
    if (std::string(c.stops_at).empty()) {
        EXPECT_EQ(e, Exit::Breakpoint);
        return;
    }
    ASSERT_EQ(e, Exit::Watchpoint);
    EXPECT_EQ(m.core.watch_hit().pc, sym(c.stops_at));
    EXPECT_EQ(m.core.watch_hit().kind, c.access);
    EXPECT_EQ(r(15), sym(c.stops_at) + 4) << "the instruction completed";
    // The strh went to the upper halfword of the word, hence the shift by 16. The device register
    // lies below the SRAM and is left out of this memory check.
    if (c.access == WatchKind::Write && c.addr >= CoreMachine::kSram) {
        EXPECT_EQ(m.peek32(0x10000010) >> 16, 0x77u);
    }
    // Removal takes the same address, size and kind as the watchpoint was added with.
    m.core.remove_watchpoint({c.addr, c.size, c.kind});
    EXPECT_EQ(m.core.run(UINT64_MAX), Exit::Breakpoint) << "removed: the run goes to its end";
    EXPECT_EQ(r(15), sym("done"));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, Watch,
    ::testing::Values(WatchCase{"write of a halfword inside the range", WatchKind::Write, 0x10000012, 2, "write",
                                WatchKind::Write},
                      WatchCase{"read by a word load over the range", WatchKind::Read, 0x10000011, 1, "read",
                                WatchKind::Read},
                      WatchCase{"access: the first that hits", WatchKind::Access, 0x10000013, 1, "write",
                                WatchKind::Write},
                      WatchCase{"write of a device register", WatchKind::Write, 0x01d00000, 4, "device",
                                WatchKind::Write},
                      WatchCase{"a read watch ignores writes", WatchKind::Read, 0x10000012, 2, "read", WatchKind::Read},
                      WatchCase{"next to the range: no stop", WatchKind::Access, 0x10000018, 4, "", WatchKind::Read}),
    [](const auto &info) { return test_name(info.param.what); });

// The halt comes once the loop has gone round (its store to a device
// register is seen on the core's thread), however slowly this machine runs it.
class SignallingMachine : public CoreMachine {
public:
    void write(uint32_t addr, unsigned size, uint32_t value, bool &fault) override {
        // The base handles the write before the flag is raised, so a thread that sees the flag
        // knows the store has been dealt with. The flag is atomic because the halting thread polls
        // it while the core runs.
        CoreMachine::write(addr, size, value, fault);
        wrote.store(true);
    }
    std::atomic<bool> wrote{false};
};

TEST(CoreHalt, FromAnotherThreadStopsAnEndlessRun) {
    TempDir tmp;
    SignallingMachine m;
    // The loop has no exit and no breakpoint, so only the halt can end the run.
    const vboard::ElfImage image = m.load(
        tmp, "    .text\n_start:\n    ldr r5, =0x01d00000\nloop:\n    add r4, r4, #1\n    str r4, [r5]\n    b loop\n");
    const uint32_t loop = image.symbol("loop").value();
    m.core.set_cpsr(kSvc);
    m.core.set_reg(15, image.symbol("_start").value());
    // A plain bool is enough: the halting thread writes it, and this thread reads it only after
    // the join.
    bool gave_up = false;
    std::thread halter([&m, &gave_up] {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!m.wrote.load() && !gave_up) {
            gave_up = std::chrono::steady_clock::now() > give_up;
            std::this_thread::yield();
        }
        // Called even after giving up, since otherwise the run would never return and the join
        // would never be reached.
        m.core.halt();
    });
    const Exit e = m.core.run(UINT64_MAX);
    halter.join();
    ASSERT_FALSE(gave_up) << "the loop stored nothing in 60 s of wall time";
    EXPECT_EQ(e, Exit::Halted);
    EXPECT_GT(m.core.reg(4), 0u);
    const uint32_t pc = m.core.reg(15);
    // The halt may take effect before any of the loop's three instructions, at loop, loop + 4 or
    // loop + 8.
    EXPECT_TRUE(pc >= loop && pc <= loop + 8) << std::hex << pc;
}

}  // namespace
