#include "cpu/arm_cpu.h"

#include "board.h"
#include "cpu/boot_rom.h"
#include "log.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace vboard {

namespace {

constexpr uint32_t kModeMask = 0x1f, kThumb = 0x20, kFiqDisable = 0x40, kIrqDisable = 0x80;
constexpr uint32_t kFiqMode = 0x11, kIrqMode = 0x12, kSvcMode = 0x13, kAbortMode = 0x17, kUndefMode = 0x1b;
constexpr uint32_t kResetCpsr = kSvcMode | kIrqDisable | kFiqDisable;

constexpr uint32_t kEngineSwi = 2;          // the engine's exception number for SWI
constexpr uint64_t kNeverStop = 0xffffffff;  // odd: never the address of an ARM block

// Address ranges with nothing on them, besides the device windows the bus does
// not decode: between ROM and the devices, after SDRAM, after the SRAM.
struct Span {
    uint32_t base;
    uint64_t size;
};
constexpr std::array<Span, 3> kNothing = {{
    {Bus::kRomBase + Bus::kRomSize, Bus::kDevicesStart - (Bus::kRomBase + Bus::kRomSize)},
    {Bus::kSdramBase + Bus::kSdramSize, Bus::kSramBase - (Bus::kSdramBase + Bus::kSdramSize)},
    {Bus::kSramBase + Bus::kSramSize, (1ull << 32) - (Bus::kSramBase + Bus::kSramSize)},
}};

void check(uc_err err, const std::string &what) {
    if (err != UC_ERR_OK) throw std::runtime_error("Unicorn engine: " + what + ": " + uc_strerror(err));
}

int reg_id(unsigned n) {
    switch (n) {
        case 13: return UC_ARM_REG_SP;
        case 14: return UC_ARM_REG_LR;
        case 15: return UC_ARM_REG_PC;
        default:
            if (n > 15) throw std::out_of_range("ARM register r" + std::to_string(n) + " does not exist");
            return UC_ARM_REG_R0 + static_cast<int>(n);
    }
}

}  // namespace

// The engine and the address ranges its MMIO callbacks serve.
struct ArmCpu::Engine {
    struct Range {
        ArmCpu *cpu;
        uint32_t base;
    };
    uc_engine *uc = nullptr;
    std::array<Range, 1 + kNothing.size()> ranges{};  // the device space, then kNothing

    Engine() = default;
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;
    ~Engine() {
        if (uc != nullptr) uc_close(uc);
    }
};

// C callbacks of the engine. Nothing may unwind through the engine: an
// exception is kept and rethrown by run().
struct EngineHooks {
    template <typename F>
    static auto guarded(ArmCpu *cpu, F &&f) -> decltype(f()) {
        try {
            return f();
        } catch (...) {
            cpu->error_ = std::current_exception();
            cpu->attention();
            return decltype(f())();
        }
    }
    static void block(uc_engine *, uint64_t address, uint32_t size, void *user) {
        auto *cpu = static_cast<ArmCpu *>(user);
        guarded(cpu, [&] { cpu->on_block(address, size); });
    }
    static uint64_t device_read(uc_engine *, uint64_t offset, unsigned size, void *user) {
        auto *r = static_cast<ArmCpu::Engine::Range *>(user);
        return guarded(r->cpu, [&] { return r->cpu->device_read(r->base + static_cast<uint32_t>(offset), size); });
    }
    static void device_write(uc_engine *, uint64_t offset, unsigned size, uint64_t value, void *user) {
        auto *r = static_cast<ArmCpu::Engine::Range *>(user);
        guarded(r->cpu, [&] {
            r->cpu->device_write(r->base + static_cast<uint32_t>(offset), size, static_cast<uint32_t>(value));
        });
    }
    static uint64_t nothing_read(uc_engine *, uint64_t offset, unsigned size, void *user) {
        auto *r = static_cast<ArmCpu::Engine::Range *>(user);
        return guarded(r->cpu, [&] { return r->cpu->nothing_read(r->base + static_cast<uint32_t>(offset), size); });
    }
    static void nothing_write(uc_engine *, uint64_t offset, unsigned size, uint64_t, void *user) {
        auto *r = static_cast<ArmCpu::Engine::Range *>(user);
        guarded(r->cpu, [&] { r->cpu->nothing_write(r->base + static_cast<uint32_t>(offset), size); });
    }
    static bool rom_write(uc_engine *, uc_mem_type, uint64_t address, int size, int64_t, void *user) {
        auto *cpu = static_cast<ArmCpu *>(user);
        guarded(cpu, [&] { cpu->on_rom_write(static_cast<uint32_t>(address), static_cast<unsigned>(size)); });
        return true;  // go on; the ROM is put back at the next block boundary
    }
    static void interrupt(uc_engine *, uint32_t intno, void *user) {
        auto *cpu = static_cast<ArmCpu *>(user);
        guarded(cpu, [&] { cpu->on_interrupt(intno); });
    }
};

ArmCpu::ArmCpu(Board &board)
    : board_(board), clock_(board.clock), bus_(board.bus), intc_(board.intc), log_(board.log) {
    restart_engine();
    bus_.set_pc_source([this] { return pc(); });
}

ArmCpu::~ArmCpu() { bus_.set_pc_source({}); }

void ArmCpu::open_engine() {
    auto e = std::make_unique<Engine>();
    check(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &e->uc), "open");
    uc_engine *uc = e->uc;
    check(uc_ctl_set_cpu_model(uc, UC_CPU_ARM_TI925T), "CPU model TI925T");
    check(uc_mem_map_ptr(uc, Bus::kRomBase, Bus::kRomSize, UC_PROT_READ | UC_PROT_EXEC, bus_.rom().bytes().data()),
          "map ROM");
    check(uc_mem_map_ptr(uc, Bus::kSdramBase, Bus::kSdramSize, UC_PROT_ALL, bus_.sdram().bytes().data()), "map SDRAM");
    check(uc_mem_map_ptr(uc, Bus::kSramBase, Bus::kSramSize, UC_PROT_ALL, bus_.sram().bytes().data()), "map SRAM");
    e->ranges[0] = {this, Bus::kDevicesStart};
    check(uc_mmio_map(uc, Bus::kDevicesStart, Bus::kDevicesEnd - Bus::kDevicesStart + 1, EngineHooks::device_read,
                      &e->ranges[0], EngineHooks::device_write, &e->ranges[0]),
          "map the device space");
    for (size_t i = 0; i < kNothing.size(); ++i) {
        e->ranges[i + 1] = {this, kNothing[i].base};
        check(uc_mmio_map(uc, kNothing[i].base, kNothing[i].size, EngineHooks::nothing_read, &e->ranges[i + 1],
                          EngineHooks::nothing_write, &e->ranges[i + 1]),
              "map " + hex(kNothing[i].base));
    }
    uc_hook hook;
    check(uc_hook_add(uc, &hook, UC_HOOK_BLOCK, reinterpret_cast<void *>(EngineHooks::block), this, 1, 0),
          "block hook");
    check(uc_hook_add(uc, &hook, UC_HOOK_INTR, reinterpret_cast<void *>(EngineHooks::interrupt), this, 1, 0),
          "exception hook");
    check(uc_hook_add(uc, &hook, UC_HOOK_MEM_WRITE_PROT, reinterpret_cast<void *>(EngineHooks::rom_write), this,
                      Bus::kRomBase, Bus::kRomBase + Bus::kRomSize - 1),
          "ROM write hook");
    engine_ = std::move(e);
}

void ArmCpu::restart_engine() {
    const std::vector<uint32_t> rom = boot_rom::build(entry_);
    std::memcpy(bus_.rom().host(Bus::kRomBase), rom.data(), rom.size() * 4);
    rom_patches_.clear();
    open_engine();  // a fresh engine: nothing translated from what memory held before
    reset_core();
}

void ArmCpu::load(const ElfImage &image) {
    for (const ElfSegment &s : image.segments) {
        const auto bytes = static_cast<uint32_t>(std::max<size_t>(s.memsz, s.data.size()));
        if (bytes == 0) continue;
        const Ram *ram = bus_.ram_at(s.paddr, bytes);
        if (ram == nullptr || ram == &bus_.rom()) {
            throw ElfError("segment loaded at " + hex(s.paddr) + " (" + std::to_string(bytes) +
                           " bytes) does not fit the board's SDRAM (" + hex(Bus::kSdramBase) + ", 8 MB) or SRAM (" +
                           hex(Bus::kSramBase) + ", 8 KB)");
        }
    }
    image_ = image.segments;
    entry_ = image.entry;
    write_image();
    restart_engine();
}

void ArmCpu::write_image() {
    for (const ElfSegment &s : image_) {
        if (s.memsz == 0 && s.data.empty()) continue;
        uint8_t *dst = bus_.ram_at(s.paddr, 1)->host(s.paddr);
        std::copy(s.data.begin(), s.data.end(), dst);
        if (s.memsz > s.data.size()) std::fill(dst + s.data.size(), dst + s.memsz, uint8_t{0});
    }
}

void ArmCpu::reset_core() {
    set_cpsr(kResetCpsr);
    set_reg(15, boot_rom::kResetVector);
    data_abort_ = false;
    interrupt_.reset();
    hang_.reset();
    poll_ = PollDetector{};
}

void ArmCpu::reset() {
    board_.reset();
    write_image();
    restart_engine();
}

Cpu::Stats ArmCpu::stats() const { return Stats{instructions_, cycles(), irqs_taken_, resets_}; }

void ArmCpu::request_stop() {
    stop_requested_ = true;
    attention();
}

uint32_t ArmCpu::reg(unsigned n) {
    uint32_t v = 0;
    check(uc_reg_read(engine_->uc, reg_id(n), &v), "read r" + std::to_string(n));
    return v;
}

void ArmCpu::set_reg(unsigned n, uint32_t value) {
    check(uc_reg_write(engine_->uc, reg_id(n), &value), "write r" + std::to_string(n));
}

uint32_t ArmCpu::cpsr() {
    uint32_t v = 0;
    check(uc_reg_read(engine_->uc, UC_ARM_REG_CPSR, &v), "read CPSR");
    return v;
}

void ArmCpu::set_cpsr(uint32_t value) { check(uc_reg_write(engine_->uc, UC_ARM_REG_CPSR, &value), "write CPSR"); }

uint32_t ArmCpu::spsr() {
    uint32_t v = 0;
    check(uc_reg_read(engine_->uc, UC_ARM_REG_SPSR, &v), "read SPSR");
    return v;
}

void ArmCpu::set_spsr(uint32_t value) { check(uc_reg_write(engine_->uc, UC_ARM_REG_SPSR, &value), "write SPSR"); }

// ---- time ------------------------------------------------------------------

void ArmCpu::sync_time(uint32_t extra_cycles) {
    half_cycles_ += 2ull * extra_cycles;
    total_half_cycles_ += 2ull * extra_cycles;
    const uint64_t cycles = half_cycles_ / 2;
    // Clock::cycles() in 64 bits while it cannot overflow (any sync but the longest).
    const Picos span = cycles <= UINT64_MAX / kPicosPerSecond ? cycles * kPicosPerSecond / clock_.mclk()
                                                               : clock_.cycles(cycles);
    Picos target = base_time_ + span;
    if (target > deadline_) target = deadline_;
    clock_.run_until(target);  // also what fell due at this very instant
    base_time_ = clock_.now();
    half_cycles_ &= 1;
}

void ArmCpu::set_budget() {
    const Picos now = clock_.now();
    const Picos next = std::min(clock_.next_event(), deadline_);
    if (next == UINT64_MAX) {
        time_budget_ = UINT64_MAX;
    } else if (next <= now) {
        time_budget_ = half_cycles_;
    } else {
        // Whole cycles until `next`, rounded up; in 64 bits unless that could overflow.
        const uint64_t span = next - now, hz = clock_.mclk();
        const uint64_t cycles =
            span <= (UINT64_MAX - kPicosPerSecond) / hz
                ? (span * hz + kPicosPerSecond - 1) / kPicosPerSecond
                : static_cast<uint64_t>((static_cast<unsigned __int128>(span) * hz + kPicosPerSecond - 1) /
                                        kPicosPerSecond);
        time_budget_ = half_cycles_ + 2 * cycles;
    }
    watching_ = intc_.irq_line() || intc_.fiq_line();
    budget_ = watching_ || flagged() ? 0 : time_budget_;
}

// ---- engine callbacks --------------------------------------------------------

void ArmCpu::on_block(uint64_t, uint32_t size) {
    const uint64_t insns = size / 4;
    const uint64_t cost = insns * kHalfCyclesPerInstruction;
    half_cycles_ += cost;
    if (half_cycles_ < budget_) {
        instructions_ += insns;
        total_half_cycles_ += cost;
        return;
    }
    // Look around before the block: if the core stops here, it has not run it.
    const bool time_due = half_cycles_ >= time_budget_;
    half_cycles_ -= cost;
    if (time_due) sync_time(0);
    if (stop_due() || interrupt_due()) {
        uc_emu_stop(engine_->uc);
        budget_ = 0;
        return;
    }
    half_cycles_ += cost;
    instructions_ += insns;
    total_half_cycles_ += cost;
    if (time_due) {
        set_budget();
    } else {
        budget_ = watching_ ? 0 : time_budget_;  // nothing has changed since the last device access
    }
}

uint32_t ArmCpu::device_read(uint32_t addr, unsigned size) {
    sync_time(kDeviceWaitCycles);
    uint32_t value = 0;
    try {
        value = bus_.load(addr, size);
    } catch (const BusFault &) {
        bus_fault();
        return 0;
    }
    if (poll_.read(addr, value, instructions_)) skip_to_next_event(addr);
    set_budget();
    return value;
}

void ArmCpu::device_write(uint32_t addr, unsigned size, uint32_t value) {
    sync_time(kDeviceWaitCycles);
    poll_.interrupt();
    try {
        bus_.store(addr, size, value);
    } catch (const BusFault &) {
        bus_fault();
        return;
    }
    set_budget();
}

uint32_t ArmCpu::nothing_read(uint32_t addr, unsigned size) {
    log_.guest_error("bus", "read of " + std::to_string(size) + " bytes at " + hex(addr) + ": nothing there");
    bus_fault();
    return 0;
}

void ArmCpu::nothing_write(uint32_t addr, unsigned size) {
    log_.guest_error("bus", "write of " + std::to_string(size) + " bytes at " + hex(addr) + ": nothing there");
    bus_fault();
}

void ArmCpu::on_rom_write(uint32_t addr, unsigned size) {
    log_.guest_error("bus", "write to ROM at " + hex(addr) + " ignored");
    RomPatch patch{addr, {}, std::min(size, 4u)};
    std::memcpy(patch.bytes.data(), bus_.rom().host(addr), patch.size);
    rom_patches_.push_back(patch);
    attention();
}

void ArmCpu::on_interrupt(uint32_t intno) {
    interrupt_ = intno;
    uc_emu_stop(engine_->uc);
}

void ArmCpu::bus_fault() {
    data_abort_ = true;
    attention();
}

// ---- between blocks ----------------------------------------------------------

bool ArmCpu::flagged() const {
    return stop_requested_ || board_.watchdog.reset_requested() || board_.sysctl.idle() || data_abort_ || interrupt_ ||
           hang_ || error_ || !rom_patches_.empty();
}

bool ArmCpu::stop_due() const { return flagged() || clock_.now() >= deadline_; }

bool ArmCpu::interrupt_due() {
    const bool irq = intc_.irq_line(), fiq = intc_.fiq_line();
    if (!irq && !fiq) return false;
    const uint32_t status = cpsr();
    return (fiq && (status & kFiqDisable) == 0) || (irq && (status & kIrqDisable) == 0);
}

void ArmCpu::enter(uint32_t mode, uint32_t vector, uint32_t lr, bool mask_fiq) {
    const uint32_t old = cpsr();
    set_cpsr((old & ~(kModeMask | kThumb)) | mode | kIrqDisable | (mask_fiq ? kFiqDisable : 0));
    set_spsr(old);
    set_reg(14, lr);
    set_reg(15, vector);
    poll_.interrupt();
}

void ArmCpu::take_exceptions() {
    if (data_abort_) {
        data_abort_ = false;
        enter(kAbortMode, boot_rom::kDabortVector, pc() + 8, false);
    }
    if ((cpsr() & kFiqDisable) == 0 && intc_.fiq_line()) {
        enter(kFiqMode, boot_rom::kFiqVector, pc() + 4, true);
    }
    if ((cpsr() & kIrqDisable) == 0 && intc_.irq_line()) {
        const bool vectored = intc_.vectored();
        uint32_t vector = boot_rom::kIrqVector;  // also where an IRQ that no source won goes
        if (auto source = intc_.acknowledge_irq()) {
            ++irqs_taken_;
            if (vectored) vector = boot_rom::source_vector(*source);
        }
        enter(kIrqMode, vector, pc() + 4, false);
    }
}

void ArmCpu::wait_for_interrupt() {
    while (!intc_.irq_line() && !intc_.fiq_line()) {
        if (stop_requested_ || board_.watchdog.reset_requested() || clock_.now() >= deadline_) return;
        if (auto hang = wait_for_event(clock_, deadline_, "idles")) {
            hang_ = hang;
            return;
        }
    }
    board_.sysctl.wake();
}

void ArmCpu::skip_to_next_event(uint32_t addr) {
    if (auto hang = wait_for_event(clock_, deadline_, "polls " + hex(addr))) hang_ = hang;
    base_time_ = clock_.now();
}

void ArmCpu::restore_rom() {
    for (auto it = rom_patches_.rbegin(); it != rom_patches_.rend(); ++it) {
        std::memcpy(bus_.rom().host(it->addr), it->bytes.data(), it->size);
        check(uc_ctl_remove_cache(engine_->uc, it->addr, it->addr + it->size), "drop translations of the ROM");
    }
    rom_patches_.clear();
}

std::optional<Outcome> ArmCpu::finished() {
    if (error_) {
        std::exception_ptr e = error_;
        error_ = nullptr;
        std::rethrow_exception(e);
    }
    if (board_.watchdog.reset_requested()) {
        reset();
        ++resets_;
        return Outcome{Stop::Reset, "board reset by the watchdog: the core starts again from the boot ROM"};
    }
    if (stop_requested_) return Outcome{Stop::Requested, "stopped"};
    if (hang_) {
        Outcome o = *hang_;
        hang_.reset();
        return o;
    }
    if (clock_.now() >= deadline_) return Outcome{Stop::Deadline, "deadline reached"};
    return std::nullopt;
}

// ---- the run loop -------------------------------------------------------------

Outcome ArmCpu::run(Picos deadline) {
    deadline_ = deadline;
    stop_requested_ = false;
    base_time_ = clock_.now();
    half_cycles_ = 0;
    for (;;) {
        restore_rom();
        if (board_.sysctl.idle()) wait_for_interrupt();
        if (auto outcome = finished()) {
            deadline_ = UINT64_MAX;
            return *outcome;
        }
        if (board_.sysctl.idle()) continue;
        take_exceptions();
        base_time_ = clock_.now();
        set_budget();
        const bool thumb = (cpsr() & kThumb) != 0;
        const uc_err err = uc_emu_start(engine_->uc, pc() | (thumb ? 1u : 0u), kNeverStop, 0, 0);
        sync_time(0);
        const uint32_t at = pc();
        switch (err) {
            case UC_ERR_OK:
                if (interrupt_) {
                    const uint32_t intno = *interrupt_;
                    interrupt_.reset();
                    if (intno == kEngineSwi) {
                        enter(kSvcMode, boot_rom::kSwiVector, at, false);
                    } else {
                        hang_ = Outcome{Stop::Hang, "core exception " + std::to_string(intno) + " at " + hex(at) +
                                                        " is not modelled"};
                    }
                }
                break;
            case UC_ERR_INSN_INVALID: {
                const bool thumb_now = (cpsr() & kThumb) != 0;
                if (at == boot_rom::kReturnTrap && !thumb_now) {
                    deadline_ = UINT64_MAX;
                    return Outcome{Stop::Returned, {}};
                }
                log_.guest_error("cpu", "undefined instruction at " + hex(at));
                enter(kUndefMode, boot_rom::kUndefVector, at + (thumb_now ? 2 : 4), false);
                break;
            }
            case UC_ERR_FETCH_PROT:
            case UC_ERR_FETCH_UNMAPPED:
                log_.guest_error("cpu", "instruction fetch at " + hex(at) + ": no memory there");
                enter(kAbortMode, boot_rom::kPabortVector, at + 4, false);
                break;
            default:
                hang_ = Outcome{Stop::Hang, "the engine stopped at " + hex(at) + ": " + uc_strerror(err)};
                break;
        }
    }
}

}  // namespace vboard
