// The board image's first million instructions on the ARM7TDMI core and on
// Unicorn 2.0.1 (its TI925T model) in lockstep: registers and flags after
// every instruction, all of the memory at the end. The core runs on the
// board; every device access it makes is recorded, and Unicorn's device
// space answers from that record (and checks its writes against it), so the
// devices' timing does not matter. An interrupt the core enters would be
// entered on Unicorn as the core did it (Unicorn has no interrupt input);
// the image enables none in its first million instructions (start-up, then
// the wait for the touch calibration).
#include "built_board.h"
#include "board/board.h"
#include "run/boot.h"
#include "cpu/arm_cpu.h"
#include "board/elf.h"

#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <array>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using vboard::Bus;

constexpr uint64_t kInstructions = 1'000'000;
constexpr uint32_t kPsrMask = 0xf00000ff;  // the bits ARMv4T defines
constexpr uint32_t kDevices = Bus::kDevicesStart, kDevicesSize = Bus::kDevicesEnd - Bus::kDevicesStart + 1;

std::string hex(uint32_t v) {
    std::ostringstream s;
    s << "0x" << std::hex << v;
    return s.str();
}

struct Access {
    uint32_t addr;
    bool write;
    uint32_t value;
};

class Replay {
public:
    Replay(vboard::Board &board, vboard::ArmCpu &arm)
        : arm_(arm), rom_(copy(board.bus.rom())), sdram_(copy(board.bus.sdram())), sram_(copy(board.bus.sram())) {
        check(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc_));
        check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_TI925T));
        check(uc_mem_map_ptr(uc_, Bus::kRomBase, Bus::kRomSize, UC_PROT_ALL, rom_.data()));
        check(uc_mem_map_ptr(uc_, Bus::kSdramBase, Bus::kSdramSize, UC_PROT_ALL, sdram_.data()));
        check(uc_mem_map_ptr(uc_, Bus::kSramBase, Bus::kSramSize, UC_PROT_ALL, sram_.data()));
        check(uc_mmio_map(uc_, kDevices, kDevicesSize, &Replay::device_read, this, &Replay::device_write, this));
        uc_hook hook;
        check(uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void *>(&Replay::on_code), this, 1, 0));
        arm_.set_access_hook([this](uint32_t addr, bool write, uint32_t value) { record_.push_back({addr, write, value}); });
        set(UC_ARM_REG_CPSR, arm_.cpsr());
    }
    ~Replay() {
        arm_.set_access_hook({});
        uc_close(uc_);
    }
    Replay(const Replay &) = delete;
    Replay &operator=(const Replay &) = delete;

    // Runs both until `n` instructions agreed or the first difference.
    void run(uint64_t n) {
        limit_ = n;
        const uc_err err = uc_emu_start(uc_, arm_.pc(), 0xfffffff0u, 0, 0);
        if (failure_.empty() && err != UC_ERR_OK) failure_ = std::string("Unicorn stopped: ") + uc_strerror(err);
    }
    const std::string &failure() const { return failure_; }
    uint64_t steps() const { return steps_; }
    uint64_t device_accesses() const { return accesses_; }
    std::vector<uint8_t> &unicorn_sdram() { return sdram_; }
    std::vector<uint8_t> &unicorn_sram() { return sram_; }

private:
    static std::vector<uint8_t> copy(vboard::Ram &ram) { return {ram.bytes().begin(), ram.bytes().end()}; }
    static void check(uc_err e) {
        if (e != UC_ERR_OK) throw std::runtime_error(std::string("Unicorn: ") + uc_strerror(e));
    }
    uint32_t get(int id) {
        uint32_t v = 0;
        uc_reg_read(uc_, id, &v);
        return v;
    }
    void set(int id, uint32_t v) { uc_reg_write(uc_, id, &v); }
    static int reg_id(unsigned n) {
        return n == 13 ? UC_ARM_REG_SP : n == 14 ? UC_ARM_REG_LR : n == 15 ? UC_ARM_REG_PC : UC_ARM_REG_R0 + static_cast<int>(n);
    }
    void fail(std::string what) {
        failure_ = "after " + std::to_string(steps_) + " instructions (next at " + hex(arm_.pc()) + "): " + what;
        uc_emu_stop(uc_);
    }

    // Before Unicorn runs the instruction at its PC: both have run the same
    // ones so far; the core runs this one now.
    void before_instruction() {
        if (!failure_.empty()) return;
        for (unsigned n = 0; n < 16; ++n) {
            if (get(reg_id(n)) != arm_.reg(n)) {
                return fail("r" + std::to_string(n) + " is " + hex(arm_.reg(n)) + " here, " + hex(get(reg_id(n))) +
                            " on Unicorn");
            }
        }
        if ((get(UC_ARM_REG_CPSR) & kPsrMask) != (arm_.cpsr() & kPsrMask)) {
            return fail("CPSR is " + hex(arm_.cpsr()) + " here, " + hex(get(UC_ARM_REG_CPSR)) + " on Unicorn");
        }
        if (!replay_.empty()) return fail("the core's device accesses were not all made on Unicorn");
        if (steps_ == limit_) {
            uc_emu_stop(uc_);
            return;
        }
        const uint64_t irqs = arm_.irqs_taken();
        const uint32_t mode = arm_.cpsr() & 0x1f;
        const vboard::Outcome o = arm_.step();
        if (o.stop != vboard::Stop::Stepped) return fail("the core's step ended with " + o.detail);
        ++steps_;
        replay_.insert(replay_.end(), record_.begin(), record_.end());
        accesses_ += record_.size();
        record_.clear();
        const bool fiq = (arm_.cpsr() & 0x1f) == 0x11 && mode != 0x11 && arm_.pc() == 0x1c;
        if (arm_.irqs_taken() != irqs || fiq) {
            // Entered as the core did: the mode (and its banks), SPSR, LR, the vector.
            set(UC_ARM_REG_CPSR, arm_.cpsr());
            set(UC_ARM_REG_SPSR, arm_.spsr());
            set(UC_ARM_REG_LR, arm_.reg(14));
            set(UC_ARM_REG_PC, arm_.pc());
        }
    }
    Access next(uint32_t addr, bool write) {
        if (replay_.empty()) {
            fail(std::string("Unicorn ") + (write ? "wrote " : "read ") + hex(addr) + ", the core did not");
            return {addr, write, 0};
        }
        const Access a = replay_.front();
        replay_.pop_front();
        if (a.addr != addr || a.write != write) {
            fail(std::string("Unicorn ") + (write ? "wrote " : "read ") + hex(addr) + ", the core " +
                 (a.write ? "wrote " : "read ") + hex(a.addr));
        }
        return a;
    }
    static void on_code(uc_engine *, uint64_t, uint32_t, void *self) { static_cast<Replay *>(self)->before_instruction(); }
    static uint64_t device_read(uc_engine *, uint64_t offset, unsigned, void *self) {
        auto *r = static_cast<Replay *>(self);
        return r->next(kDevices + static_cast<uint32_t>(offset), false).value;
    }
    static void device_write(uc_engine *, uint64_t offset, unsigned, uint64_t value, void *self) {
        auto *r = static_cast<Replay *>(self);
        const Access a = r->next(kDevices + static_cast<uint32_t>(offset), true);
        if (r->failure_.empty() && a.value != static_cast<uint32_t>(value)) {
            r->fail("Unicorn wrote " + hex(static_cast<uint32_t>(value)) + " to " + hex(a.addr) + ", the core " +
                    hex(a.value));
        }
    }

    vboard::ArmCpu &arm_;
    std::vector<uint8_t> rom_, sdram_, sram_;
    uc_engine *uc_ = nullptr;
    std::vector<Access> record_;
    std::deque<Access> replay_;
    uint64_t limit_ = 0, steps_ = 0, accesses_ = 0;
    std::string failure_;
};

TEST(ArmImageDiff, TheFirstMillionInstructionsOfTheImageAgreeWithUnicorn) {
    const std::filesystem::path elf = built::board_elf();
    if (!std::ifstream(elf)) {
        FAIL() << elf << " is missing: build the board image first (make board), or point KUVO_BOARD_ELF at one";
    }
    vboard::Board board;
    vboard::ArmCpu arm(board);
    arm.load(vboard::read_elf(elf));
    Replay replay(board, arm);
    replay.run(kInstructions);
    ASSERT_TRUE(replay.failure().empty()) << replay.failure();
    EXPECT_EQ(replay.steps(), kInstructions);
    EXPECT_GT(replay.device_accesses(), 1000u) << "the image's start-up talks to its devices";
    const auto sdram = board.bus.sdram().bytes(), sram = board.bus.sram().bytes();
    EXPECT_TRUE(std::equal(sdram.begin(), sdram.end(), replay.unicorn_sdram().begin())) << "SDRAM differs";
    EXPECT_TRUE(std::equal(sram.begin(), sram.end(), replay.unicorn_sram().begin())) << "SRAM differs";
}

}  // namespace
