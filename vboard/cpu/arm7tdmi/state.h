// The ARM7TDMI's programmer's model: sixteen registers of the current mode,
// the banked registers of the other modes, CPSR and the SPSRs, and how an
// exception enters its mode.
//
// Modes: User, FIQ, IRQ, Supervisor, Abort, Undefined, System. FIQ banks
// r8..r14, the other exception modes r13 and r14, System shares User's
// registers; every exception mode has an SPSR. The CPSR holds only the bits
// ARMv4T defines (N Z C V, I F T, the mode); the reserved bits read as 0. A
// write of a mode that does not exist leaves the mode as it was.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace vboard::arm7tdmi {

namespace mode {
inline constexpr uint32_t kUser = 0x10, kFiq = 0x11, kIrq = 0x12, kSvc = 0x13, kAbort = 0x17, kUndef = 0x1b,
                          kSystem = 0x1f;
}  // namespace mode

namespace psr {
inline constexpr uint32_t kN = 1u << 31, kZ = 1u << 30, kC = 1u << 29, kV = 1u << 28;
inline constexpr uint32_t kFlags = kN | kZ | kC | kV;
inline constexpr uint32_t kIrqOff = 1u << 7, kFiqOff = 1u << 6, kThumb = 1u << 5, kMode = 0x1f;
inline constexpr uint32_t kControl = kIrqOff | kFiqOff | kThumb | kMode;
}  // namespace psr

enum class Exception : uint8_t { Reset, Undefined, Swi, PrefetchAbort, DataAbort, Irq, Fiq };

constexpr std::string_view exception_name(Exception e) {
    switch (e) {
        case Exception::Reset: return "reset";
        case Exception::Undefined: return "undefined instruction";
        case Exception::Swi: return "SWI";
        case Exception::PrefetchAbort: return "prefetch abort";
        case Exception::DataAbort: return "data abort";
        case Exception::Irq: return "IRQ";
        case Exception::Fiq: return "FIQ";
    }
    return "exception";
}

// Vector address of each exception.
constexpr uint32_t vector_of(Exception e) {
    switch (e) {
        case Exception::Reset: return 0x00;
        case Exception::Undefined: return 0x04;
        case Exception::Swi: return 0x08;
        case Exception::PrefetchAbort: return 0x0c;
        case Exception::DataAbort: return 0x10;
        case Exception::Irq: return 0x18;
        case Exception::Fiq: return 0x1c;
    }
    return 0;
}

class State {
public:
    State() { reset(); }

    // The current mode's registers; r[15] reads as the executing instruction
    // + 8 (ARM) or + 4 (Thumb), as the pipeline presents it.
    std::array<uint32_t, 16> r{};
    uint32_t flags = 0;    // N Z C V in bits 31..28, nothing else
    uint32_t control = 0;  // I F T and the mode, bits 7..0

    uint32_t cpsr() const { return flags | control; }
    uint32_t mode() const { return control & psr::kMode; }
    bool thumb() const { return (control & psr::kThumb) != 0; }
    bool privileged() const { return mode() != mode::kUser; }
    // All of CPSR, the banks following the mode.
    void set_cpsr(uint32_t value);
    // The control byte only (I F T mode), the banks following the mode.
    void set_control(uint32_t value);

    bool has_spsr() const { return bank_of(mode()) != kUserBank; }
    // The current mode's SPSR; User and System have none (reads give CPSR,
    // writes are ignored).
    uint32_t spsr() const { return has_spsr() ? spsr_[bank_of(mode())] : cpsr(); }
    void set_spsr(uint32_t value);

    // User-mode registers whatever the current mode (LDM/STM with the S bit).
    uint32_t user_reg(unsigned n) const;
    void set_user_reg(unsigned n, uint32_t value);

    // Exception entry: the mode's banks, SPSR = CPSR, LR = `link`, ARM state,
    // IRQ disabled (and FIQ for FIQ and reset). Returns the vector address.
    uint32_t enter(Exception e, uint32_t link);

    // Power-on: Supervisor mode, IRQ and FIQ disabled, ARM state, registers 0.
    void reset();

    static bool valid_mode(uint32_t m);

private:
    static constexpr int kUserBank = 0, kFiqBank = 1;
    static int bank_of(uint32_t m);
    void switch_mode(uint32_t new_mode);

    std::array<uint32_t, 5> user_r8_{}, fiq_r8_{};        // r8..r12 of User/System and FIQ
    std::array<std::array<uint32_t, 2>, 6> sp_lr_{};     // r13, r14 per bank
    std::array<uint32_t, 6> spsr_{};
};

}  // namespace vboard::arm7tdmi
