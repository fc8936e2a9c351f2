// The ARM7TDMI core against Unicorn 2.0.1 (QEMU's ARMv4T, its TI925T model):
// the same instruction streams on both, registers, flags, the SPSR and the
// data memory compared after every instruction. Streams are random (a fixed
// seed) per instruction class in both states, plus hand-picked sequences for
// what random streams rarely build (interworking, exception returns, banks).
//
// Excluded by construction, because Unicorn differs from the ARM7TDMI there
// or the architecture leaves them unpredictable: unaligned word loads and
// halfword loads at odd addresses (Unicorn does not rotate), stores of the PC
// (the ARM7TDMI stores PC + 12), empty register lists, data aborts (the
// ARM7TDMI updates the base register), coprocessor 15 (the TI925T has one),
// writes of reserved PSR bits, the T bit or invalid modes, multiplies with
// overlapping registers, and writeback to a listed base. Those are tested
// against hand-written expectations in arm7tdmi_core_test.cpp. Unicorn does
// not enter exceptions: the test performs the entry there as the ARM
// architecture defines it and compares the result.
#include "arm_assembler.h"
#include "cpu/arm7tdmi/core.h"

#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <array>
#include <cstring>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace vboard::arm7tdmi;

// Code starts at address 0, so the exception vectors 0x04 and 0x08 lie inside the code area and
// addresses there serve directly as indices into Lockstep's code buffer.
constexpr uint32_t kCodeBase = 0x00000000, kCodeSize = 0x10000;
constexpr uint32_t kDataBase = 0x00100000, kDataSize = 0x10000;
constexpr uint32_t kStart = 0x1000;  // where a stream is placed
// Keeps the N, Z, C and V flags in bits 31..28 and the I, F, T and mode bits in 7..0; the bits
// between them are left out of the PSR comparisons.
constexpr uint32_t kPsrMask = 0xf00000ff;

// run_random_streams takes the start mode by index modulo 7, and reset_state draws the SPSR's mode
// from here, so an entry must be a valid mode.
constexpr std::array<uint32_t, 7> kModes = {mode::kUser,  mode::kFiq,   mode::kIrq,   mode::kSvc,
                                            mode::kAbort, mode::kUndef, mode::kSystem};

// User and System have no SPSR. Callers ask this before they touch one, because the access is
// unpredictable in those two modes.
bool has_spsr(uint32_t m) { return m != mode::kUser && m != mode::kSystem; }

std::string hex(uint32_t v) {
    std::ostringstream s;
    s << "0x" << std::hex << v;
    return s.str();
}

using NoDevices = vboard::arm7tdmi::EmptyBus;

// Unicorn as the reference core.
class Reference {
public:
    // Swi means that the interrupt hook fired, Undefined that Unicorn refused the instruction, and
    // Failed stands for any other error. The first two are exceptions which Lockstep completes by
    // hand; Failed ends the stream with a test failure.
    enum class Step { Done, Swi, Undefined, Failed };

    Reference() {
        check(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc_));
        // The model has to be chosen right after uc_open, before the calls below make Unicorn set
        // up its CPU.
        check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_TI925T));
        check(uc_mem_map(uc_, kCodeBase, kCodeSize, UC_PROT_ALL));
        check(uc_mem_map(uc_, kDataBase, kDataSize, UC_PROT_ALL));
        // The handle is overwritten by each uc_hook_add and not kept, since the hooks stay in
        // place until uc_close.
        uc_hook hook;
        // A begin address of 1 above an end of 0 is Unicorn's way to hook the whole address space.
        check(uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void *>(&Reference::on_interrupt), this, 1, 0));
        check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_WRITE, reinterpret_cast<void *>(&Reference::on_write), this, 1, 0));
        // One instruction per run: stopped before the second (faster than a count, which retranslates).
        check(uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void *>(&Reference::on_code), this, 1, 0));
    }
    // What the last step wrote: address and size of each store.
    std::vector<std::pair<uint32_t, uint32_t>> writes;
    ~Reference() { uc_close(uc_); }
    // The hooks hold this object's address and the destructor closes the engine, so a copy would
    // get no callbacks and would close the same engine a second time.
    Reference(const Reference &) = delete;
    Reference &operator=(const Reference &) = delete;

    void write(uint32_t addr, const std::vector<uint8_t> &bytes) {
        check(uc_mem_write(uc_, addr, bytes.data(), bytes.size()));
        // Streams are loaded over one another at the same address, so translations of the old code
        // have to be dropped or Unicorn could go on running them. The data area is not executed
        // and needs no such call.
        if (addr < kCodeBase + kCodeSize) check(uc_ctl_remove_cache(uc_, addr, addr + bytes.size()));
    }
    std::vector<uint8_t> read(uint32_t addr, uint32_t size) {
        std::vector<uint8_t> out(size);
        check(uc_mem_read(uc_, addr, out.data(), size));
        return out;
    }
    uint32_t reg(int id) {
        uint32_t v = 0;
        check(uc_reg_read(uc_, id, &v));
        return v;
    }
    void set_reg(int id, uint32_t v) { check(uc_reg_write(uc_, id, &v)); }
    // r0..r12 are consecutive in Unicorn's numbering, but SP, LR and PC have numbers of their own
    // and need the explicit cases.
    static int id(unsigned n) {
        if (n == 13) return UC_ARM_REG_SP;
        if (n == 14) return UC_ARM_REG_LR;
        if (n == 15) return UC_ARM_REG_PC;
        return UC_ARM_REG_R0 + static_cast<int>(n);
    }

    // Runs one instruction at `pc`. The end address is not meant to be reached and the zero count
    // sets no limit; on_code does the stopping. The flags and the store list are cleared first
    // because the hooks fill them during the run. `interrupted_` is tested before the error code,
    // so an interrupt is reported as Swi whatever uc_emu_start returned.
    Step step(uint32_t pc, bool thumb) {
        interrupted_ = false;
        started_ = false;
        writes.clear();
        const uc_err err = uc_emu_start(uc_, pc | (thumb ? 1u : 0u), 0xfffffff0u, 0, 0);
        if (interrupted_) return Step::Swi;
        if (err == UC_ERR_INSN_INVALID) return Step::Undefined;
        return err == UC_ERR_OK ? Step::Done : Step::Failed;
    }

private:
    // The interrupt number is ignored: whichever interrupt arrives is reported as Swi by step().
    static void on_interrupt(uc_engine *uc, uint32_t, void *user) {
        static_cast<Reference *>(user)->interrupted_ = true;
        uc_emu_stop(uc);
    }
    // Called before an instruction runs. The first call after step() cleared `started_` only sets
    // it; the second asks for the stop, so the second instruction does not execute and the PC is
    // left at it.
    static void on_code(uc_engine *uc, uint64_t, uint32_t, void *user) {
        auto *self = static_cast<Reference *>(user);
        if (self->started_) uc_emu_stop(uc);
        self->started_ = true;
    }
    // A block store can add several entries here, which is why the stores are kept as a list.
    static void on_write(uc_engine *, uc_mem_type, uint64_t addr, int size, int64_t, void *user) {
        static_cast<Reference *>(user)->writes.emplace_back(static_cast<uint32_t>(addr), static_cast<uint32_t>(size));
    }
    // Throws instead of recording a failure, so that no comparison is made against a reference
    // whose set-up or access went wrong.
    static void check(uc_err e) {
        if (e != UC_ERR_OK) throw std::runtime_error(std::string("Unicorn: ") + uc_strerror(e));
    }
    uc_engine *uc_ = nullptr;
    bool interrupted_ = false;
    bool started_ = false;
};

// Both cores with the same memory and registers.
class Lockstep {
public:
    // The core is mapped onto the two vectors themselves, so its stores appear in `data_` and
    // compare_memory can read them there without asking the core.
    Lockstep() : code_(kCodeSize), data_(kDataSize), core_(devices_) {
        core_.map(kCodeBase, code_, true);
        core_.map(kDataBase, data_, true);
        std::mt19937 rng(0x64617461);
        for (size_t i = 0; i < data_.size(); i += 4) {
            const uint32_t v = static_cast<uint32_t>(rng());
            std::memcpy(&data_[i], &v, 4);
        }
        // The reference gets the very bytes the core sees; from here on, equal stores are what
        // keeps the two areas equal.
        ref_.write(kDataBase, data_);
    }

    // Puts the code into both cores' memory. The bytes change behind the core's back, so
    // memory_written reports the range to it, as Reference::write drops Unicorn's translations.
    // The caller must keep addr plus the size within kCodeSize, as the copy has no check.
    void load_code(uint32_t addr, const std::vector<uint8_t> &bytes) {
        std::copy(bytes.begin(), bytes.end(), code_.begin() + addr);
        core_.memory_written(addr, static_cast<uint32_t>(bytes.size()));
        ref_.write(addr, bytes);
    }

    // Fresh registers in every mode from `rng` (the data stay as the last
    // stream left them, the same on both); the core starts in
    // `start_mode` at `pc`. Registers r0..r3 hold small word-multiple
    // offsets, r8..r11 and r13 point into the data area, the rest is random.
    void reset_state(std::mt19937 &rng, uint32_t start_mode, uint32_t pc, bool thumb, bool thumb_roles) {
        // A draw of 0..128 becomes a multiple of 4 from -256 to 256: 0 gives -64 * 4 = -256, 128
        // gives 256.
        auto offset = [&] { return static_cast<uint32_t>((static_cast<int>(rng() % 129) - 64) * 4); };
        // Lands on a word between 0x107800 and 0x1087fc, near the middle of the data area. An ARM
        // instruction moves a base by at most 1024 bytes, so 24 of them shift it by no more than
        // 0x6000 and it still stays inside the 64 KiB.
        auto pointer = [&] { return kDataBase + 0x8000 + static_cast<uint32_t>(static_cast<int>(rng() % 1024) - 512) * 4; };
        // Mixes small numbers, small negative ones, the four combinations of bit 31 and bit 0, and
        // full 32-bit values, so that carries, overflows and short shift amounts turn up far more
        // often than in uniform numbers.
        auto value = [&]() -> uint32_t {
            switch (rng() % 4) {
                case 0: return rng() % 64;
                case 1: return 0u - rng() % 64;
                case 2: return (rng() % 2) << 31 | (rng() % 2);
                default: return static_cast<uint32_t>(rng());
            }
        };
        // System is not in the list because it shares User's registers. User comes last, so r0..r7
        // end with the values of its pass and those written in the FIQ pass are replaced.
        for (uint32_t m : {mode::kFiq, mode::kIrq, mode::kSvc, mode::kAbort, mode::kUndef, mode::kUser}) {
            set_cpsr_both(m | psr::kIrqOff | psr::kFiqOff);
            // FIQ has its own r8..r14 and User holds the common registers, so these two passes
            // write from r0. The other modes bank just r13 and r14.
            const unsigned first = m == mode::kUser || m == mode::kFiq ? 0 : 13;
            for (unsigned n = first; n < 15; ++n) {
                uint32_t v = value();
                // These roles have to agree with the registers the stream generators use as bases
                // and offsets; otherwise loads and stores would leave the data area. The
                // hand-picked sequences use the ARM roles even when they start in Thumb state.
                if (thumb_roles) {
                    if (n <= 1) v = offset();
                    if (n == 2 || n == 3 || n == 13) v = pointer();
                } else {
                    if (n <= 3) v = offset();
                    if ((n >= 8 && n <= 11) || n == 13) v = pointer();
                }
                set_reg_both(n, v);
            }
            if (has_spsr(m)) {
                // The mode is drawn from the valid ones and T stays clear, since a reserved mode
                // in the SPSR would make a return from it unpredictable.
                const uint32_t spsr = (static_cast<uint32_t>(rng()) & psr::kFlags) | kModes[rng() % kModes.size()] |
                                      (rng() % 2 != 0 ? psr::kIrqOff : 0);
                core_.set_spsr(spsr);
                ref_.set_reg(UC_ARM_REG_SPSR, spsr);
            }
        }
        const uint32_t flags = static_cast<uint32_t>(rng()) & psr::kFlags;
        const uint32_t masks = (rng() % 2 != 0 ? psr::kIrqOff : 0) | psr::kFiqOff;
        // Set after the banks are filled, because writing the CPSR selects the bank that the
        // stream starts with.
        set_cpsr_both(start_mode | flags | masks | (thumb ? psr::kThumb : 0));
        // The PC goes to the core alone; the reference is handed its address at each step.
        core_.set_reg(15, pc);
        thumb_ = thumb;
        pc_ = pc;
    }

    // One instruction on both; false when the stream ended in an exception.
    // Fails the test at the first difference, naming the instruction.
    bool step(const std::string &where) {
        // Address, state, opcode and CPSR are taken before the core runs, because its step changes
        // them while the reference still has to run the same instruction, and an exception entry
        // needs the old CPSR and address.
        const uint32_t addr = core_.pc();
        const bool thumb = core_.thumb();
        uint32_t op = 0;
        std::memcpy(&op, &code_[addr], thumb ? 2 : 4);
        if (thumb) op &= 0xffff;
        const uint32_t before = core_.cpsr();
        core_.step();
        // Unicorn runs a Thumb BL prefix and suffix as one instruction.
        const bool bl_pair = thumb && (op & 0xf800) == 0xf000 && core_.pc() == addr + 2;
        // 0xf000 in the top five bits marks the prefix, which leaves the core at addr + 2. The
        // second step runs the suffix, so both sides have finished the whole call when they are
        // compared.
        if (bl_pair) core_.step();
        const Reference::Step r = ref_.step(addr, thumb);
        // Named only when something differs.
        auto insn = [&] { return where + ": " + (thumb ? "Thumb " : "ARM ") + hex(op) + " at " + hex(addr); };
        bool entered = false;
        if (r == Reference::Step::Swi || r == Reference::Step::Undefined) {
            // LR is the address of the following instruction for both exceptions: a Thumb SWI at
            // 0x1002 gives 0x1004, an ARM one at 0x1000 gives 0x1004. The entry is made before
            // compare(), so the core's own entry is checked against it.
            enter_on_reference(r == Reference::Step::Swi ? mode::kSvc : mode::kUndef,
                               r == Reference::Step::Swi ? 0x08 : 0x04, before, addr + (thumb ? 2 : 4));
            entered = true;
        } else if (r == Reference::Step::Failed) {
            ADD_FAILURE() << insn() << ": Unicorn failed to run it";
            return false;
        }
        compare(insn);
        // An exception ends the stream, because the PC now stands at a vector and no longer in the
        // stream's code. compare() returns nothing, so its outcome is read from the test's failure
        // state.
        return !entered && !::testing::Test::HasFailure();
    }

    // `insn` is a callable, so the text is built only when a check fails. The function must return
    // void because the ASSERT macros and FAIL leave it with a plain return; the caller then has to
    // look at HasFailure.
    template <class Name>
    void compare(const Name &insn) {
        const uint32_t cpsr = core_.cpsr(), ref_cpsr = ref_.reg(UC_ARM_REG_CPSR);
        ASSERT_EQ(cpsr & kPsrMask, ref_cpsr & kPsrMask) << insn() << ": CPSR";
        // Reads the registers of the current mode. A wrong value in another bank shows once an
        // instruction switches to that mode.
        for (unsigned n = 0; n < 16; ++n) {
            ASSERT_EQ(core_.reg(n), ref_.reg(Reference::id(n))) << insn() << ": r" << n;
        }
        if (has_spsr(cpsr & psr::kMode)) {
            ASSERT_EQ(core_.spsr() & kPsrMask, ref_.reg(UC_ARM_REG_SPSR) & kPsrMask) << insn() << ": SPSR";
        }
        // Compares just the places Unicorn stored to, which keeps a step cheap. A store made by
        // the core alone is found by the comparison of the whole area at the end of the stream.
        for (const auto &[addr, size] : ref_.writes) {
            // compare_memory indexes the data buffer with addr - kDataBase, so an address outside
            // the area has to be stopped here.
            if (addr < kDataBase || addr + size > kDataBase + kDataSize) {
                FAIL() << insn() << ": Unicorn wrote outside the data area at " << hex(addr);
            }
            compare_memory(insn, addr, size);
        }
    }
    // The whole data area (what either core may have written besides).
    template <class Name>
    void compare_memory(const Name &insn, uint32_t addr = kDataBase, uint32_t size = kDataSize) {
        const std::vector<uint8_t> ref_data = ref_.read(addr, size);
        const uint8_t *ours = &data_[addr - kDataBase];
        if (std::memcmp(ours, ref_data.data(), size) == 0) return;
        // The search needs no bound: memcmp has just found a difference within `size` bytes.
        uint32_t i = 0;
        while (ours[i] == ref_data[i]) ++i;
        FAIL() << insn() << ": data memory at " << hex(addr + i) << ": " << int(ours[i]) << " here, " << int(ref_data[i])
               << " on Unicorn";
    }

    Core &core() { return core_; }

private:
    // Writing the CPSR also selects the register bank on both sides, so a following set_reg_both
    // reaches the registers of that mode.
    void set_cpsr_both(uint32_t v) {
        core_.set_cpsr(v);
        ref_.set_reg(UC_ARM_REG_CPSR, v);
    }
    void set_reg_both(unsigned n, uint32_t v) {
        core_.set_reg(n, v);
        ref_.set_reg(Reference::id(n), v);
    }
    // SWI or undefined instruction: mode, IRQ off, ARM state, SPSR, LR, vector.
    void enter_on_reference(uint32_t m, uint32_t vector, uint32_t cpsr, uint32_t link) {
        // The CPSR must be written first, because SPSR and LR are banked and have to land in the
        // new mode's registers. Flags and the F bit are kept: a Thumb SWI in Supervisor mode with
        // CPSR 0xf3 gives CPSR 0xd3 and SPSR 0xf3.
        ref_.set_reg(UC_ARM_REG_CPSR, (cpsr & ~(psr::kMode | psr::kThumb)) | psr::kIrqOff | m);
        ref_.set_reg(UC_ARM_REG_SPSR, cpsr);
        ref_.set_reg(UC_ARM_REG_LR, link);
        ref_.set_reg(UC_ARM_REG_PC, vector);
    }

    // Declared before `core_`, which is constructed with a reference to it; members are
    // constructed in this order.
    NoDevices devices_;
    std::vector<uint8_t> code_, data_;
    Core core_;
    Reference ref_;
    bool thumb_ = false;
    uint32_t pc_ = 0;
};

// ---- random streams ------------------------------------------------------------

class Streams {
public:
    // One generator supplies the code and, through reset_state, the registers. An added or removed
    // draw therefore changes all that is drawn after it, even with the seed unchanged.
    explicit Streams(uint32_t seed) : rng(seed) {}
    std::mt19937 rng;

    uint32_t pick(std::initializer_list<uint32_t> from) { return *(from.begin() + rng() % from.size()); }
    // `n` must not be 0. The branch cases pass min(3, instructions left), which is at least 1
    // inside their loops.
    uint32_t below(uint32_t n) { return static_cast<uint32_t>(rng() % n); }
    bool coin() { return rng() % 2 != 0; }

    // ---- ARM: r0..r3 offsets, r8..r11 and r13 bases, r4..r7, r12, r14 free
    uint32_t cond() { return coin() ? 0xe0000000u : below(15) << 28; }
    // r0..r14; the PC is left out because many forms do not define it as an operand.
    uint32_t any_reg() { return below(15); }
    // The destinations for results and loads. They are disjoint from the base and offset
    // registers, so a random result cannot become an address for a later transfer.
    uint32_t free_reg() { return pick({4, 5, 6, 7, 12, 14}); }
    uint32_t base_reg() { return pick({8, 9, 10, 11, 13}); }
    uint32_t offset_reg() { return pick({0, 1, 2, 3}); }

    uint32_t arm_data() {
        const uint32_t op = below(16);
        // Opcodes 8..11 are TST, TEQ, CMP and CMN, which write no register; 13 and 15 are MOV and
        // MVN, which read no first operand.
        const bool compare = op >= 8 && op <= 11, move = op == 13 || op == 15;
        // The compares must have S set, because without it their encodings belong to MRS, MSR and
        // others. With condition AL, opcode 10 gives 0xe1500000, a CMP, while 0xe1400000 would not
        // be one.
        const uint32_t s = compare || coin() ? 1u << 20 : 0;
        const uint32_t rd = compare ? 0 : free_reg();
        // Fields that should be zero are (Unicorn refuses a MOV with Rn set).
        uint32_t w = cond() | op << 21 | s | rd << 12;
        const uint32_t rn = move ? 0 : below(16);
        // The second operand is a rotated immediate, a register shifted by a constant, or one
        // shifted by a register. A constant amount of 0 also yields LSR #32, ASR #32 and RRX. The
        // last form keeps the PC out of its registers, as the architecture leaves it unpredictable
        // there.
        switch (below(3)) {
            case 0: return w | 1u << 25 | rn << 16 | below(16) << 8 | below(256);
            case 1: return w | rn << 16 | below(32) << 7 | below(4) << 5 | below(16);
            default: return w | (move ? 0 : any_reg()) << 16 | any_reg() << 8 | below(4) << 5 | 1u << 4 | any_reg();
        }
    }
    uint32_t arm_multiply() {
        const uint32_t rs = any_reg(), rm = any_reg();
        if (coin()) {
            uint32_t rd = free_reg();
            while (rd == rm) rd = free_reg();
            const bool acc = coin();  // MUL's Rn field should be zero
            return cond() | (acc ? 1u << 21 : 0) | below(2) << 20 | rd << 16 | (acc ? any_reg() : 0) << 12 | rs << 8 |
                   0x90 | rm;
        }
        // The long forms need RdHi, RdLo and Rm to differ. The loops end because at most two of
        // the six free registers are ruled out. below(8) then fills the signed, accumulate and S
        // bits.
        uint32_t hi = free_reg(), lo = free_reg();
        while (hi == rm) hi = free_reg();
        while (lo == rm || lo == hi) lo = free_reg();
        return cond() | 1u << 23 | below(8) << 20 | hi << 16 | lo << 12 | rs << 8 | 0x90 | rm;
    }
    uint32_t arm_transfer() {
        // W is drawn only for pre-indexing; with post-indexing the same bit would select the
        // user-mode transfers LDRT and STRT.
        const bool load = coin(), byte = coin(), pre = coin(), w = pre && coin();
        // Post-indexing writes the base back without W. The loop below then keeps a stored
        // register different from the base; a load cannot clash, as its destination is a free
        // register.
        const bool writeback = !pre || w;
        const uint32_t rn = base_reg();
        uint32_t rd = load ? free_reg() : any_reg();
        while (writeback && rd == rn) rd = load ? free_reg() : any_reg();
        uint32_t word = cond() | 1u << 26 | (pre ? 1u << 24 : 0) | below(2) << 23 | (byte ? 1u << 22 : 0) |
                        (w ? 1u << 21 : 0) | (load ? 1u << 20 : 0) | rn << 16 | rd << 12;
        if (coin()) {
            uint32_t imm = below(0x100);
            // A word access needs an aligned address and a written-back base must stay aligned for
            // later words, so 0x7f becomes 0x7c. A byte access without writeback keeps its odd
            // offsets.
            if (!byte || writeback) imm &= ~3u;
            return word | imm;
        }
        // Register offset; only LSL keeps a word or a written-back base aligned.
        const uint32_t type = !byte || writeback ? 0 : pick({0, 2});  // LSL or ASR: the offset stays small
        // LSL by up to 2 turns 256 into at most 1024. ASR shrinks the offset and keeps its sign,
        // whereas LSR would turn a negative offset into a huge positive one.
        const uint32_t amount = type == 0 ? below(3) : below(32);
        return word | 1u << 25 | amount << 7 | type << 5 | offset_reg();
    }
    uint32_t arm_half() {
        // 1 is an unsigned halfword, 2 a signed byte, 3 a signed halfword. ARMv4 has a store for
        // the first alone, so the others are made loads.
        const uint32_t sh = below(3) + 1;
        const bool load = sh != 1 || coin(), pre = coin(), w = pre && coin();
        const bool writeback = !pre || w;
        const uint32_t rn = base_reg();
        uint32_t rd = load ? free_reg() : any_reg();
        while (writeback && rd == rn) rd = load ? free_reg() : any_reg();
        uint32_t word = cond() | (pre ? 1u << 24 : 0) | below(2) << 23 | (w ? 1u << 21 : 0) |
                        (load ? 1u << 20 : 0) | rn << 16 | rd << 12 | 0x90 | sh << 5;
        if (coin()) {
            uint32_t imm = below(0x100);
            // Written-back offsets are multiples of 4, because the base may serve a word transfer
            // next. Other halfword offsets are even, and a signed byte without writeback may be
            // odd.
            if (sh != 2 || writeback) imm &= writeback ? ~3u : ~1u;
            // The immediate is split into two nibbles: 0x5c puts 5 in bits 11..8 and 0xc in bits
            // 3..0.
            return word | 1u << 22 | (imm & 0xf0) << 4 | (imm & 0xf);
        }
        return word | offset_reg();
    }
    uint32_t arm_block() {
        const bool load = coin(), w = coin();
        const uint32_t rn = base_reg();
        uint32_t list = 0;
        while (list == 0) {
            // 0x50f0 is r4..r7, r12 and r14, the free registers, so a load cannot overwrite a base
            // or an offset; a store may list r0..r14. The loop draws again if the list is empty,
            // also after the base was taken out.
            list = static_cast<uint32_t>(rng()) & (load ? 0x50f0u : 0x7fffu);
            if (w) list &= ~(1u << rn);
        }
        return cond() | 4u << 25 | below(4) << 23 | (w ? 1u << 21 : 0) | (load ? 1u << 20 : 0) | rn << 16 | list;
    }
    uint32_t arm_swap() {
        // The base is aligned, since writebacks move it by multiples of 4, and so a word swap
        // reads without rotation.
        const uint32_t rn = base_reg();
        uint32_t rm = any_reg();
        while (rm == rn) rm = any_reg();
        return cond() | 0x01000090 | below(2) << 22 | rn << 16 | free_reg() << 12 | rm;
    }
    // `spsr`: the mode has an SPSR, and no earlier instruction may have changed the mode.
    uint32_t arm_status(bool spsr, bool &mode_changed) {
        switch (below(4)) {
            case 0:  // MRS
                // Bit 22 selects the SPSR in place of the CPSR.
                return cond() | 0x010f0000 | (spsr && coin() ? 1u << 22 : 0) | free_reg() << 12;
            case 1:  // MSR flags, immediate (imm8 rotated right by 4)
                return cond() | 0x0328f000 | 2u << 8 | below(16);
            case 2: {  // MSR control: a mode and the masks (ignored in User mode)
                const uint32_t m = pick({mode::kFiq, mode::kIrq, mode::kSvc, mode::kAbort, mode::kUndef,
                                         mode::kSystem, mode::kUser});
                // Set even if the condition may fail at run time: the generator cannot know the
                // mode from here on, so later status instructions in the stream keep to the CPSR.
                mode_changed = true;
                return cond() | 0x0321f000 | m | (coin() ? psr::kIrqOff : 0) | psr::kFiqOff;
            }
            default:  // MSR of the SPSR's (or CPSR's) flags from a register
                // The field mask names the flags alone, so the register's lower bits, random as
                // they are, cannot alter the mode or the T bit.
                return cond() | 0x0128f000 | (spsr ? 1u << 22 : 0) | any_reg();
        }
    }
    uint32_t arm_undefined() {
        // below(14) picks coprocessors 0..13, which leaves out 14, the ARM7TDMI's debug channel,
        // and 15.
        return pick({0xe7f000f0,                // permanently undefined
                     0xee000010 | below(14) << 8,  // MCR to an absent coprocessor
                     0xed900000 | below(14) << 8,  // LDC
                     0xe16f1f12,                // CLZ (ARMv5)
                     0xe12fff32,                // BLX r2 (ARMv5)
                     0xe1012050,                // QADD (ARMv5TE)
                     0xe1200070,                // BKPT (ARMv5)
                     0xe1c840d0,                // LDRD (ARMv5TE)
                     0xf57ff01f});              // the NV space (ARMv6 CLREX)
    }
    std::vector<uint32_t> arm_stream(uint32_t start_mode, unsigned n) {
        std::vector<uint32_t> out;
        bool mode_changed = false;
        for (unsigned i = 0; i < n; ++i) {
            // The weights favour ordinary instructions; SWI and undefined ones are rare because
            // they end the stream. Branches skip 0..2 words: the encoded offset skip - 1 counts
            // from addr + 8, so skip 0 reaches the next instruction. The limit n - i keeps the
            // target no further than the stream's end.
            const unsigned kind = below(100);
            uint32_t w;
            if (kind < 30) w = arm_data();
            else if (kind < 40) w = arm_multiply();
            else if (kind < 55) w = arm_transfer();
            else if (kind < 65) w = arm_half();
            else if (kind < 75) w = arm_block();
            else if (kind < 79) w = arm_swap();
            else if (kind < 90) w = arm_status(has_spsr(start_mode) && !mode_changed, mode_changed);
            else if (kind < 96) w = cond() | 0x0a000000 | below(2) << 24 | ((below(std::min(3u, n - i)) - 1) & 0xffffff);
            else if (kind < 98) w = cond() | 0x0f000000 | below(1u << 24);
            else w = arm_undefined();
            out.push_back(w);
        }
        return out;
    }

    // ---- Thumb: r0, r1 offsets, r2, r3 and sp bases, r4..r7 free
    uint32_t low() { return below(8); }
    // Plays the part of free_reg for Thumb: results go here so that r0..r3 keep their offsets and
    // bases.
    uint32_t tfree() { return pick({4, 5, 6, 7}); }
    uint32_t tbase() { return pick({2, 3}); }
    uint32_t toff() { return pick({0, 1}); }

    std::vector<uint16_t> thumb_stream(unsigned n) {
        std::vector<uint16_t> out;
        for (unsigned i = 0; i < n; ++i) {
            const unsigned left = n - i;
            const unsigned kind = below(100);
            uint32_t h;
            if (kind < 8) {
                // The shift type stops at 2, because 3 in these bits encodes the add and subtract
                // formats below.
                h = below(3) << 11 | below(32) << 6 | low() << 3 | tfree();
            } else if (kind < 14) {
                h = 0x1800 | below(4) << 9 | low() << 6 | low() << 3 | tfree();
            } else if (kind < 22) {
                const uint32_t op = below(4);
                // Operation 1 is CMP, which writes nothing and may therefore name the base and
                // offset registers too.
                h = 0x2000 | op << 11 | (op == 1 ? low() : tfree()) << 8 | below(256);
            } else if (kind < 36) {
                const uint32_t op = below(16);
                // 8, 10 and 11 are TST, CMP and CMN.
                const bool flags_only = op == 8 || op == 10 || op == 11;
                h = 0x4000 | op << 6 | low() << 3 | (flags_only ? low() : tfree());
            } else if (kind < 44) {  // hi registers: ADD, CMP, MOV (not into sp or pc)
                const uint32_t op = below(3);
                uint32_t rd = op == 1 ? below(15) : pick({4, 5, 6, 7, 8, 9, 10, 11, 12, 14});
                uint32_t rs = below(16);
                // With both registers low this encoding is not defined on ARMv4T, so the source is
                // moved up: r3 becomes r11.
                if (rd < 8 && rs < 8) rs += 8;
                h = 0x4400 | op << 8 | (rd & 8) << 4 | rs << 3 | (rd & 7);
            } else if (kind < 48) {
                h = 0x4800 | tfree() << 8 | below(64);  // LDR literal, within the code
            } else if (kind < 58) {  // register offset
                const uint32_t op = below(8);
                // Operations 0..2 are the stores, which may read any low register; 3..7 are loads
                // and need a free destination.
                const uint32_t rd = op >= 3 ? tfree() : low();
                h = 0x5000 | op << 9 | toff() << 6 | tbase() << 3 | rd;
            } else if (kind < 66) {  // word and byte, 5-bit offset
                const bool byte = coin(), load = coin();
                h = 0x6000 | (byte ? 1u << 12 : 0) | (load ? 1u << 11 : 0) | below(32) << 6 | tbase() << 3 |
                    (load ? tfree() : low());
            } else if (kind < 70) {
                const bool load = coin();
                h = 0x8000 | (load ? 1u << 11 : 0) | below(32) << 6 | tbase() << 3 | (load ? tfree() : low());
            } else if (kind < 74) {
                const bool load = coin();
                h = 0x9000 | (load ? 1u << 11 : 0) | (load ? tfree() : low()) << 8 | below(64);
            } else if (kind < 77) {
                h = 0xa000 | below(2) << 11 | tfree() << 8 | below(256);
            } else if (kind < 79) {
                // Moves SP by at most 31 words, 124 bytes, up or down, so a whole stream cannot
                // carry it out of the data area.
                h = 0xb000 | below(2) << 7 | below(32);
            } else if (kind < 85) {  // PUSH / POP
                const bool pop = coin();
                // POP lists r4..r7 and no PC, as a random return address would leave the stream;
                // PUSH may add LR.
                uint32_t list = 0;
                while (list == 0) list = static_cast<uint32_t>(rng()) & (pop ? 0xf0u : 0xffu);
                h = 0xb400 | (pop ? 1u << 11 : 0) | (!pop && coin() ? 1u << 8 : 0) | list;
            } else if (kind < 90) {  // STMIA / LDMIA with the base not listed
                const bool load = coin();
                const uint32_t rb = tbase();
                uint32_t list = 0;
                while (list == 0) list = static_cast<uint32_t>(rng()) & (load ? 0xf0u : 0xffu) & ~(1u << rb);
                h = 0xc000 | (load ? 1u << 11 : 0) | rb << 8 | list;
            } else if (kind < 95) {  // forward branches
                // The offset counts from addr + 4, so skip - 1 reaches the instruction `skip`
                // places after the next one. below(14) leaves out conditions 14 and 15, which
                // encode an undefined instruction and SWI.
                const uint32_t skip = below(std::min(3u, left));
                h = coin() ? 0xd000 | below(14) << 8 | ((skip - 1) & 0xff) : 0xe000 | ((skip - 1) & 0x7ff);
            } else if (kind < 97 && left >= 2) {  // BL pair to the instruction after it
                // Both halves carry offset 0, so the call goes to the prefix's address + 4. The
                // extra ++i counts the second halfword and keeps the length at n. With one place
                // left the pair does not fit, and the draw falls through to a SWI.
                out.push_back(0xf000);
                h = 0xf800;
                ++i;
            } else if (kind < 98) {
                h = 0xdf00 | below(256);
            } else {
                h = pick({0xde00, 0xbe00, 0xe800});  // undefined on ARMv4T
            }
            out.push_back(static_cast<uint16_t>(h));
        }
        // A forward branch may not land between the halves of a BL pair.
        auto suffix = [&](size_t k) { return k < out.size() && k > 0 && out[k] == 0xf800 && out[k - 1] == 0xf000; };
        // Done after generation, because a branch is drawn before the instructions it jumps over
        // exist.
        for (size_t k = 0; k < out.size(); ++k) {
            const bool cond_branch = (out[k] & 0xf000) == 0xd000 && (out[k] & 0x0e00) != 0x0e00;
            const bool branch = (out[k] & 0xf800) == 0xe000;
            if (!cond_branch && !branch) continue;
            const uint32_t mask = branch ? 0x7ff : 0xff;
            // Sign-extends the 11-bit or 8-bit offset by shifting it to the top and back. For
            // 0xe7ff the offset is -1 and the target k + 1, the next halfword.
            size_t target = k + 2 + static_cast<size_t>(static_cast<int32_t>((out[k] & mask) << (branch ? 21 : 24)) >> (branch ? 21 : 24));
            if (suffix(target)) {
                // One halfword further is the instruction after the pair, or at most the stream's
                // end, as the suffix itself is part of the stream.
                ++target;
                out[k] = static_cast<uint16_t>((out[k] & ~mask) | ((target - k - 2) & mask));
            }
        }
        return out;
    }
};

// Copies in the host's byte order, so the ARM's little-endian code needs a little-endian host. The
// overload below does the same for Thumb halfwords.
std::vector<uint8_t> bytes_of(const std::vector<uint32_t> &words) {
    std::vector<uint8_t> b(words.size() * 4);
    std::memcpy(b.data(), words.data(), b.size());
    return b;
}
std::vector<uint8_t> bytes_of(const std::vector<uint16_t> &halves) {
    std::vector<uint8_t> b(halves.size() * 2);
    std::memcpy(b.data(), halves.data(), b.size());
    return b;
}

// Runs from kStart until the stream's end, an exception or `limit` steps.
void run_stream(Lockstep &l, uint32_t end, const std::string &where, unsigned limit = 200) {
    // Random streams branch forward only and finish within their length; the limit is for a
    // sequence that loops because of a wrong jump.
    for (unsigned i = 0; i < limit && l.core().pc() != end; ++i) {
        if (!l.step(where)) break;
    }
    // Finds stores which the core made and Unicorn did not. It is skipped after a failure, so that
    // the first difference stays the one reported.
    if (!::testing::Test::HasFailure()) l.compare_memory([&] { return where + ", at its end"; });
}

// `count` streams of 24 instructions made by `make`, each from fresh
// registers in the next of the seven modes.
template <class Make>
void run_random_streams(uint32_t seed, unsigned count, bool thumb, Make make) {
    // One pair of cores serves all the streams, which saves the set-up and lets the data area
    // carry over from one stream to the next.
    Lockstep l;
    Streams gen(seed);
    constexpr unsigned kLength = 24;
    for (unsigned s = 0; s < count && !::testing::Test::HasFailure(); ++s) {
        const uint32_t m = kModes[s % kModes.size()];
        const auto code = make(gen, m, kLength);
        l.load_code(kStart, bytes_of(code));
        // `thumb` is passed twice: as the start state and as the choice of register roles, which
        // has to match the generator in use.
        l.reset_state(gen.rng, m, kStart, thumb, thumb);
        // The end is 0x1000 + 4 * 24 = 0x1060 in ARM state and 0x1030 in Thumb state.
        run_stream(l, kStart + (thumb ? 2 : 4) * kLength, (thumb ? "Thumb stream " : "ARM stream ") + std::to_string(s));
    }
}

// 1200 streams give each of the seven modes at least 171 starts.
TEST(Arm7tdmiDiff, RandomArmStreamsInEveryModeMatchUnicorn) {
    run_random_streams(0x4b55564f, 1200, false,
                       [](Streams &gen, uint32_t m, unsigned n) { return gen.arm_stream(m, n); });
}

TEST(Arm7tdmiDiff, RandomThumbStreamsMatchUnicorn) {
    run_random_streams(0x7468756d, 900, true, [](Streams &gen, uint32_t, unsigned n) { return gen.thumb_stream(n); });
}

// ---- hand-picked sequences ------------------------------------------------------

struct Sequence {
    const char *what;
    uint32_t mode;
    // The state at the start label. It must agree with the source, which has to open with .thumb
    // when this is true, because the test puts .arm before each sequence.
    bool thumb;
    const char *source;  // from its start label to `9:` (its end)
};

// The sources rely on reset_state's ARM roles: r8..r11 and, until changed, r13 point into the data
// area, and r0..r3 hold small offsets. A sequence with a literal pool jumps over it with `b 9f`,
// or the pool's words would be run as code.
const Sequence kSequences[] = {
    {"shifts by a register of 0, 31, 32, 33 and 255, and RRX", mode::kSvc, false, R"(
    ldr r4, =0x80000001
    mov r5, #0
    movs r6, r4, lsl r5
    movs r6, r4, ror r5
    mov r5, #31
    movs r6, r4, lsl r5
    movs r7, r4, asr r5
    mov r5, #32
    movs r6, r4, lsl r5
    movs r6, r4, lsr r5
    movs r6, r4, asr r5
    movs r6, r4, ror r5
    mov r5, #33
    movs r6, r4, lsl r5
    movs r6, r4, lsr r5
    movs r6, r4, asr r5
    movs r6, r4, ror r5
    mov r5, #255
    movs r6, r4, lsl r5
    movs r6, r4, asr r5
    add r5, r5, #1
    movs r6, r4, lsr r5
    movs r6, r4, rrx
    movs r6, r4, lsr #32
    movs r6, r4, asr #32
    b 9f
    .ltorg
9:
)"},
    {"carry and overflow of ADC, SBC, RSC and the compares", mode::kUser, false, R"(
    mvn r4, #0
    mov r5, #1
    adds r6, r4, r5
    adcs r6, r4, r5
    sbcs r6, r5, r4
    rscs r6, r5, r4
    mov r4, #0x80000000
    subs r6, r4, #1
    cmp r4, #1
    cmn r4, r4
    teq r4, r4
    adcs r6, r4, r4
    sbcs r6, r6, #0
9:
)"},
    {"BX into Thumb, a BL pair, a return with BX LR and BX PC back to ARM", mode::kSvc, false, R"(
    ldr r4, =1f + 1
    bx r4
    .thumb
1:  mov r5, #1
    bl 2f
    add r5, #3
    bx pc
    nop
    .arm
    mov r6, r5
    b 9f
    .thumb
2:  add r5, #2
    bx lr
    .arm
    .ltorg
9:
)"},
    {"Thumb PUSH with LR, POP with PC stays in Thumb", mode::kSvc, true, R"(
    .thumb
    mov r4, #7
    bl 1f
    add r4, #1
    b 9f
1:  push {r4, lr}
    mov r4, #0
    pop {r4, pc}
    .align 2
9:
)"},
    {"Thumb high registers with the PC and SP, ADD to PC, MOV to PC", mode::kSvc, true, R"(
    .thumb
    mov r4, pc
    add r4, pc
    mov r8, sp
    add r8, r4
    cmp r8, r4
    mov r12, r8
    add r5, pc, #8
    add r6, sp, #16
    ldr r7, 1f
    mov r1, #2
    add pc, r1
    mov r4, #1
    mov r4, #2
    mov r5, #3
    ldr r4, =2f + 1
    mov pc, r4
    nop
2:  mov r5, #9
    b 9f
    .align 2
1:  .word 0x12345678
    .ltorg
9:
)"},
    {"MOVS PC, LR returns to the mode and state in SPSR", mode::kSvc, false, R"(
    ldr r4, =0x30000010
    msr spsr_cxsf, r4
    ldr lr, =1f
    movs pc, lr
1:  mov r5, sp
    mov r6, lr
    mrs r7, cpsr
    b 9f
    .ltorg
9:
)"},
    {"SUBS PC, LR, #4 returns into Thumb", mode::kIrq, false, R"(
    ldr r4, =0x6000003f
    msr spsr_cxsf, r4
    ldr lr, =1f + 4
    subs pc, lr, #4
    .thumb
1:  mov r5, #3
    mov r6, sp
    bx pc
    nop
    .arm
    b 9f
    .ltorg
9:
)"},
    {"FIQ banks r8..r14, the other modes r13 and r14", mode::kSvc, false, R"(
    mov r8, #8
    mov r12, #12
    mov r13, #13
    mov r14, #14
    msr cpsr_c, #0xd1
    mov r8, #0x80
    mov r12, #0xc0
    mov r13, #0xd0
    msr cpsr_c, #0xd2
    mov r13, #0xd2
    mov r12, #0xc2
    msr cpsr_c, #0xd3
    add r4, r8, r12
    add r5, r13, r14
    msr cpsr_c, #0xd1
    add r6, r8, r13
    msr cpsr_c, #0xdf
    add r7, r13, r12
9:
)"},
    {"STM and LDM of the User bank with the S bit", mode::kSvc, false, R"(
    mov r13, #1
    mov r14, #2
    stmia r8, {r13, r14}^
    nop
    msr cpsr_c, #0xd1
    mov r8, #0x44
    stmia r9, {r8-r14}^
    ldmia r9, {r10-r12}^
    nop
    msr cpsr_c, #0xd3
    ldmia r8, {r13, r14}^
    nop
    msr cpsr_c, #0xdf
    mov r4, r13
    mov r5, r14
    mov r6, r10
9:
)"},
    {"LDM with the PC and the S bit restores CPSR", mode::kAbort, false, R"(
    ldr r4, =1f
    str r4, [r8, #4]
    ldr r4, =0x80000010
    msr spsr_cxsf, r4
    ldmia r8, {r5, pc}^
1:  mrs r6, cpsr
    mov r7, r5
    b 9f
    .ltorg
9:
)"},
    {"MSR field masks and MRS of CPSR and SPSR", mode::kUndef, false, R"(
    msr cpsr_f, #0x50000000
    mrs r4, cpsr
    msr cpsr_c, #0x9b
    mrs r5, cpsr
    ldr r6, =0xa00000d3
    msr spsr_fc, r6
    mrs r7, spsr
    msr spsr_f, #0x10000000
    mrs r12, spsr
    msr cpsr_fc, #0x1f
    mrs r14, cpsr
    msr cpsr_c, #0x10
    msr cpsr_c, #0x13
    mrs r4, cpsr
    b 9f
    .ltorg
9:
)"},
    {"long multiplies with negative operands and accumulate carries", mode::kUser, false, R"(
    mvn r4, #1
    ldr r5, =0x80000001
    umull r6, r7, r4, r5
    smull r6, r7, r4, r5
    umlals r6, r7, r4, r5
    smlals r6, r7, r5, r5
    mov r12, #0
    umulls r6, r7, r12, r5
    mlas r6, r4, r5, r6
    muls r6, r5, r4
    b 9f
    .ltorg
9:
)"},
    {"STM with the base first in the list, LDM writeback, SWP and SWPB", mode::kSvc, false, R"(
    stmia r8!, {r8, r9}
    ldmdb r8!, {r4, r5}
    stmib r9!, {r0-r3}
    ldmda r9, {r4-r7}
    swp r4, r5, [r10]
    swpb r6, r4, [r10]
    swp r7, r7, [r11]
    ldr r12, [r10]
9:
)"},
    {"loads and stores of bytes and halfwords with sign extension", mode::kSvc, false, R"(
    mvn r4, #0x7f
    strb r4, [r8, #1]
    strh r4, [r8, #2]
    ldrsb r5, [r8, #1]
    ldrsh r6, [r8, #2]
    ldrh r7, [r8, #2]
    ldrb r12, [r8, #3]
    ldrsb r14, [r8, #-2]!
    ldrh r4, [r9], #2
    strh r5, [r9, r0]
    ldrsh r5, [r9, -r0]
9:
)"},
    {"data processing into the PC, LDR into the PC", mode::kSvc, false, R"(
    add pc, pc, #4
    mov r4, #1
    mov r4, #2
    mov r5, #3
    ldr r6, =1f
    mov pc, r6
    mov r5, #4
1:  ldr r7, =2f
    str r7, [r8]
    ldr pc, [r8]
    mov r5, #5
2:  sub pc, pc, #-4
    mov r5, #6
    mov r5, #7
    b 9f
    .ltorg
9:
)"},
    {"SWI from Thumb", mode::kSvc, true, R"(
    .thumb
    mov r4, #1
    swi 0x42
    .align 2
9:
)"},
    {"undefined instruction in Thumb", mode::kUser, true, R"(
    .thumb
    mov r4, #1
    .hword 0xde00
    .align 2
9:
)"},
};

TEST(Arm7tdmiDiff, HandPickedSequencesMatchUnicorn) {
    std::string source = "    .text\n    .global _start\n_start:\n";
    for (size_t i = 0; i < std::size(kSequences); ++i) {
        // Numbered labels give the test the bounds of each sequence. Returning to .arm and
        // aligning puts the end label on a word boundary, and `b .` keeps a sequence from running
        // on into the next.
        source += "    .arm\n    .align 2\ncase" + std::to_string(i) + ":\n" + kSequences[i].source +
                  "    .arm\n    .align 2\nend" + std::to_string(i) + ":\n    b .\n";
    }
    TempDir tmp;
    const vboard::ElfImage image = assemble_arm(tmp, source, kStart);
    Lockstep l;
    for (const vboard::ElfSegment &seg : image.segments) {
        // The code is loaded once for all sequences, as none of them is placed over another.
        if (!seg.data.empty()) l.load_code(seg.vaddr, seg.data);
    }
    std::mt19937 rng(0x68616e64);
    for (size_t i = 0; i < std::size(kSequences); ++i) {
        const Sequence &c = kSequences[i];
        const uint32_t start = image.symbol("case" + std::to_string(i)).value();
        const uint32_t end = image.symbol("end" + std::to_string(i)).value();
        // The last argument stays false for Thumb sequences as well, since their sources do not
        // use the Thumb stream roles.
        l.reset_state(rng, c.mode, start, c.thumb, false);
        run_stream(l, end, c.what);
        // After a difference the two data areas may no longer agree, so later sequences would
        // report errors that are not their own.
        if (::testing::Test::HasFailure()) return;
        // Addresses below 0x20 are the exception vectors, where the SWI and undefined sequences
        // stop, at 0x08 and 0x04. Without this check a sequence that used up its 200 steps with
        // both cores in agreement would pass.
        EXPECT_TRUE(l.core().pc() == end || l.core().pc() < 0x20) << c.what << ": did not reach its end";
    }
}

}  // namespace
