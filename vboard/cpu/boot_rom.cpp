#include "cpu/boot_rom.h"

#include "devices/intc.h"

#include <array>
#include <stdexcept>

namespace vboard::boot_rom {

namespace {

// ARM (ARMv4) encodings of the few instructions the ROM needs.
constexpr uint32_t kAl = 0xe0000000, kEq = 0x00000000;
constexpr uint32_t kSubSp4 = 0xe24dd004;        // sub   sp, sp, #4
constexpr uint32_t kPushR0 = 0xe92d0001;        // stmfd sp!, {r0}
constexpr uint32_t kPopR0 = 0xe8bd0001;         // ldmfd sp!, {r0}
constexpr uint32_t kLoadR0FromR0 = 0xe5900000;  // ldr   r0, [r0]
constexpr uint32_t kStoreR0Above = 0xe58d0004;  // str   r0, [sp, #4]
constexpr uint32_t kPopR0Pc = 0xe8bd8001;       // ldmfd sp!, {r0, pc}
constexpr uint32_t kTestVBit = 0xe3100004;      // tst   r0, #4   (INTCON bit 2: 1 = non-vectored)
constexpr uint32_t kReturnFromIrq = 0x025ef004; // subs  pc, lr, #4 (without the condition)
constexpr uint32_t kBxR0 = 0xe12fff10;          // bx    r0
constexpr uint32_t kUndefined = 0xe7f000f0;     // permanently undefined
constexpr uint32_t kMovR3Count = 0xe3a03000;    // mov   r3, #count
constexpr uint32_t kLoadPair = 0xe8b00006;      // ldmia r0!, {r1, r2}
constexpr uint32_t kStoreR2AtR1 = 0xe5812000;   // str   r2, [r1]
constexpr uint32_t kDecR3 = 0xe2533001;         // subs  r3, r3, #1
constexpr uint32_t kNe = 0x10000000;

constexpr uint32_t msr_cpsr_c(uint32_t imm8) { return 0xe321f000 | imm8; }  // msr cpsr_c, #imm8

// Mode bits with IRQ and FIQ disabled.
constexpr uint32_t kIrqMode = 0xd2, kFiqMode = 0xd1, kAbortMode = 0xd7, kUndefMode = 0xdb, kSystemMode = 0xdf,
                   kSvcMode = 0xd3;

constexpr uint32_t kRomWords = 0x400;   // 4 KB
constexpr uint32_t kResetCode = 0x100;  // code, then its literal pool at kResetPool
constexpr uint32_t kResetPool = 0x180;
constexpr uint32_t kIrqEntry = 0x200;   // shared IRQ vector code
constexpr uint32_t kStubs = 0x280;      // one dispatch stub per vector from here
constexpr uint32_t kStubBytes = 28;
constexpr uint32_t kSetupTable = 0x800;  // kBootSetup: address, value, ...

class Rom {
public:
    Rom() : words_(kRomWords, branch(0, 0)) {}  // unused words spin where they are

    void put(uint32_t addr, uint32_t word) {
        if (addr % 4 != 0 || addr / 4 >= words_.size()) throw std::logic_error("boot ROM layout overflows");
        words_[addr / 4] = word;
    }
    // b<cond> to `to`, placed at `at`.
    void branch_at(uint32_t at, uint32_t to, uint32_t cond = kAl) { put(at, branch(at, to, cond)); }
    // ldr rd, [pc, #...] at `at`, loading the word at `literal`.
    void load_literal(uint32_t at, unsigned rd, uint32_t literal) {
        const uint32_t offset = literal - (at + 8);
        if (literal < at + 8 || offset > 0xfff) throw std::logic_error("boot ROM literal out of reach");
        put(at, 0xe59f0000 | (rd << 12) | offset);
    }
    // The jump through the pISR word at `pisr` that leaves every register as
    // it found it: room for the target on the stack, r0 kept below it, then
    // the target and r0 popped together.
    uint32_t dispatch_stub(uint32_t at, uint32_t pisr) {
        put(at, kSubSp4);
        put(at + 4, kPushR0);
        load_literal(at + 8, 0, at + 24);
        put(at + 12, kLoadR0FromR0);
        put(at + 16, kStoreR0Above);
        put(at + 20, kPopR0Pc);
        put(at + 24, pisr);
        return at + kStubBytes;
    }
    std::vector<uint32_t> take() { return std::move(words_); }

private:
    static uint32_t branch(uint32_t from, uint32_t to, uint32_t cond = kAl) {
        const int32_t delta = static_cast<int32_t>(to - (from + 8)) >> 2;
        return cond | 0x0a000000 | (static_cast<uint32_t>(delta) & 0x00ffffff);
    }
    std::vector<uint32_t> words_;
};

}  // namespace

std::vector<uint32_t> build(uint32_t entry) {
    Rom rom;

    // Reset: the boot set-up from its table, one stack per mode, supervisor
    // last, then the image.
    uint32_t at = kResetCode, pool = kResetPool;
    rom.load_literal(at, 0, pool);
    rom.put(pool, kSetupTable);
    rom.put(at + 4, kMovR3Count | static_cast<uint32_t>(kBootSetup.size()));
    rom.put(at + 8, kLoadPair);
    rom.put(at + 12, kStoreR2AtR1);
    rom.put(at + 16, kDecR3);
    rom.branch_at(at + 20, at + 8, kNe);
    for (size_t i = 0; i < kBootSetup.size(); ++i) {
        rom.put(kSetupTable + 8 * static_cast<uint32_t>(i), kBootSetup[i].address);
        rom.put(kSetupTable + 8 * static_cast<uint32_t>(i) + 4, kBootSetup[i].value);
    }
    at += 24;
    pool += 4;

    constexpr std::array<std::pair<uint32_t, uint32_t>, 6> kStacks = {{
        {kIrqMode, kIrqStack},
        {kFiqMode, kFiqStack},
        {kAbortMode, kAbortStack},
        {kUndefMode, kUndefStack},
        {kSystemMode, kSystemStack},
        {kSvcMode, kSvcStack},
    }};
    for (const auto &[mode, stack] : kStacks) {
        rom.put(at, msr_cpsr_c(mode));
        rom.load_literal(at + 4, 13, pool);
        rom.put(pool, stack);
        at += 8;
        pool += 4;
    }
    rom.load_literal(at, 0, pool);
    rom.put(pool, entry);
    rom.put(at + 4, kBxR0);
    rom.branch_at(kResetVector, kResetCode);

    // IRQ: return at once when vectored mode is on (no source won), else pISR_IRQ.
    rom.put(kIrqEntry, kPushR0);
    rom.load_literal(kIrqEntry + 4, 0, kIrqEntry + 24 + kStubBytes);
    rom.put(kIrqEntry + 8, kLoadR0FromR0);
    rom.put(kIrqEntry + 12, kTestVBit);
    rom.put(kIrqEntry + 16, kPopR0);
    rom.put(kIrqEntry + 20, kEq | kReturnFromIrq);
    rom.dispatch_stub(kIrqEntry + 24, kPisrTable + kIrqVector);
    rom.put(kIrqEntry + 24 + kStubBytes, Intc::kBase);  // INTCON
    rom.branch_at(kIrqVector, kIrqEntry);

    // The other exceptions and the sources, each through its own pISR word.
    uint32_t stub = kStubs;
    for (uint32_t vector : {kUndefVector, kSwiVector, kPabortVector, kDabortVector, kFiqVector}) {
        rom.branch_at(vector, stub);
        stub = rom.dispatch_stub(stub, kPisrTable + vector);
    }
    for (int bit = 0; bit < Intc::kSources; ++bit) {
        rom.branch_at(source_vector(bit), stub);
        stub = rom.dispatch_stub(stub, pisr_word(bit));
    }

    rom.put(kReturnTrap, kUndefined);
    return rom.take();
}

}  // namespace vboard::boot_rom
