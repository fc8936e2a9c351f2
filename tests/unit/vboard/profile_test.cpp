// The profile of a small program on the board's core, against hand counts
// (SDRAM as the boot set-up leaves it: an ARM fetch S 2, a word read N 5, a
// branch's refill 9; one cycle an access without wait states): what each
// instruction cost, the calls with their inclusive cost, an exception
// handler as a root of its own, and the outputs' lines and functions.
#include "arm_assembler.h"
#include "board/board.h"
#include "cpu/arm_cpu.h"
#include "cpu/boot_rom.h"
#include "run/profile.h"
#include "board/symbols.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using vboard::Profile;

// work runs its loop 10 times a call: from _start twice and from the SWI
// handler, which interrupts outer.
const char *const kProgram = R"(
    .syntax unified
    .arm
    .global _start
    .type _start, %function
_start:
    ldr r0, =0x0c7fff08
    adr r1, swi_handler
    str r1, [r0]
    ldr r4, =0x0c080000
call1:
    bl work
call2:
    bl work
call3:
    bl outer
    ldr pc, =0xfc
    .size _start, . - _start
    .type outer, %function
outer:
    stmfd sp!, {lr}
    swi 0
    ldmfd sp!, {pc}
    .size outer, . - outer
    .type work, %function
work:
    mov r0, #10
loop_add:
    add r1, r1, #1
loop_ldr:
    ldr r2, [r4]
    subs r0, r0, #1
loop_bne:
    bne loop_add
    bx lr
    .size work, . - work
    .type swi_handler, %function
swi_handler:
    stmfd sp!, {r0, lr}
call_in_handler:
    bl work
    ldmfd sp!, {r0, pc}^
    .size swi_handler, . - swi_handler
    .ltorg
)";

struct Profiled : ::testing::Test {
    TempDir tmp;
    vboard::ElfImage image = assemble_arm(tmp, kProgram, 0x0c000000, "-g");
    vboard::Board board;
    vboard::ArmCpu cpu{board};
    std::unique_ptr<Profile> profile;
    uint64_t instructions = 0, cycles = 0;

    void SetUp() override {
        cpu.load(image);
        profile = std::make_unique<Profile>(cpu, board.bus);
        const uint64_t i0 = cpu.instructions(), c0 = cpu.cycles();
        ASSERT_EQ(cpu.run(vboard::seconds(1)).stop, vboard::Stop::Returned);
        profile->finish();
        instructions = cpu.instructions() - i0;
        cycles = cpu.cycles() - c0;
    }
    uint32_t at(const char *label) const { return image.symbol(label).value(); }
    Profile::Costs self(uint32_t from, uint32_t to) const {
        Profile::Costs sum{};
        for (auto it = profile->by_address().lower_bound(from); it != profile->by_address().end() && it->first < to; ++it) {
            for (unsigned e = 0; e < Profile::kEvents; ++e) sum[e] += it->second[e];
        }
        return sum;
    }
    Profile::Costs self(const char *label) const { return self(at(label), at(label) + 4); }
    const Profile::Call &call(const char *site, const char *target) const {
        return profile->calls().at({at(site), at(target)});
    }
};

TEST_F(Profiled, EveryInstructionAndCycleOfTheRunIsSomewhere) {
    const Profile::Costs t = profile->total();
    EXPECT_EQ(t[Profile::kInstructions], instructions);
    EXPECT_EQ(t[Profile::kCycles], cycles);
    EXPECT_LT(t[Profile::kWaits], t[Profile::kCycles]);
}

TEST_F(Profiled, InstructionCostsAndWaitsByHand) {
    struct Row {
        const char *label;
        Profile::Costs expected;
    } rows[] = {
        // 30 runs: S 2, waits 1 (the fetch)
        {"loop_add", {30, 30 * 2, 30 * 1}},
        // 30 runs: N 5 + I + S 2 = 8, without waits 3
        {"loop_ldr", {30, 30 * 8, 30 * 5}},
        // 27 taken: 9 (3 without waits); 3 not: S 2, waits 1
        {"loop_bne", {30, 27 * 9 + 3 * 2, 27 * 6 + 3 * 1}},
    };
    for (const Row &r : rows) EXPECT_EQ(self(r.label), r.expected) << r.label;
}

TEST_F(Profiled, CallsCarryTheirCalleesCostAndTheHandlerIsItsOwnRoot) {
    const Profile::Costs work = self(at("work"), at("swi_handler"));
    for (const char *site : {"call1", "call2", "call_in_handler"}) {
        const Profile::Call &c = call(site, "work");
        EXPECT_EQ(c.count, 1u) << site;
        EXPECT_EQ(c.inclusive[Profile::kCycles] * 3, work[Profile::kCycles]) << site;
    }
    // outer's inclusive cost is its own: the SWI handler's (and its call of
    // work) stay out of it.
    EXPECT_EQ(call("call3", "outer").inclusive, self(at("outer"), at("work")));
    for (const auto &[key, c] : profile->calls()) EXPECT_NE(key.second, at("swi_handler"));
}

TEST_F(Profiled, OutputsNameLinesAndFunctions) {
    const vboard::Symbols symbols = vboard::Symbols::read(tmp / "prog.elf");
    const std::string source = (tmp / "prog.s").string();
    // The line of a label's instruction in the source (the line after it).
    const auto line_of = [](const char *label) {
        std::istringstream in(kProgram);
        std::string text;
        for (int n = 1; std::getline(in, text); ++n) {
            if (text == std::string(label) + ":") return n + 1;
        }
        return 0;
    };
    const std::string lcov = profile->lcov(symbols);
    EXPECT_NE(lcov.find("SF:" + source + "\n"), std::string::npos) << lcov;
    EXPECT_NE(lcov.find("DA:" + std::to_string(line_of("loop_add")) + ",30\n"), std::string::npos) << lcov;
    EXPECT_NE(lcov.find("DA:" + std::to_string(line_of("call3")) + ",1\n"), std::string::npos) << lcov;
    EXPECT_NE(lcov.find("FNDA:3,work\n"), std::string::npos) << lcov;
    EXPECT_NE(lcov.find("FNH:4\n"), std::string::npos) << lcov;

    const std::string cg = profile->callgrind(symbols, "test");
    const Profile::Costs t = profile->total();
    const std::string totals = std::to_string(t[0]) + " " + std::to_string(t[1]) + " " + std::to_string(t[2]);
    EXPECT_NE(cg.find("summary: " + totals + "\n"), std::string::npos);
    EXPECT_NE(cg.find("fn=outer\n"), std::string::npos);
    EXPECT_NE(cg.find("cfn=work\ncalls=1 " + std::to_string(line_of("work")) + "\n" +
                      std::to_string(line_of("call1")) + " "),
              std::string::npos)
        << cg;
    EXPECT_NE(profile->top10(symbols).find("work"), std::string::npos);
}

}  // namespace
