/*
 * Keeps the visible registers and the saved banks in step with the mode bits of the CPSR. Outside
 * reset, mode changes here go through set_control, which swaps the banks and then stores the
 * control byte; set_cpsr and exception entry build on it. While a mode runs, its live r13 and r14
 * are in r and its bank copy is stale.
 */
#include "cpu/arm7tdmi/state.h"

namespace vboard::arm7tdmi {

bool State::valid_mode(uint32_t m) {
    switch (m) {
        case mode::kUser:
        case mode::kFiq:
        case mode::kIrq:
        case mode::kSvc:
        case mode::kAbort:
        case mode::kUndef:
        case mode::kSystem: return true;
        default: return false;
    }
}

int State::bank_of(uint32_t m) {
    switch (m) {
        case mode::kFiq: return kFiqBank;
        case mode::kIrq: return 2;
        case mode::kSvc: return 3;
        case mode::kAbort: return 4;
        case mode::kUndef: return 5;
        default: return kUserBank;
    }
}

void State::switch_mode(uint32_t new_mode) {
    const int from = bank_of(mode()), to = bank_of(new_mode);
    // User and System share bank 0, so moving between them leaves r untouched.
    if (from == to) return;
    sp_lr_[from] = {r[13], r[14]};
    // r8..r12 move only when FIQ is on one side; from IRQ to Supervisor they stay in r as they
    // are.
    if (from == kFiqBank || to == kFiqBank) {
        std::array<uint32_t, 5> &out = from == kFiqBank ? fiq_r8_ : user_r8_;
        const std::array<uint32_t, 5> &in = to == kFiqBank ? fiq_r8_ : user_r8_;
        for (unsigned i = 0; i < 5; ++i) out[i] = r[8 + i];
        for (unsigned i = 0; i < 5; ++i) r[8 + i] = in[i];
    }
    r[13] = sp_lr_[to][0];
    r[14] = sp_lr_[to][1];
}

void State::set_control(uint32_t value) {
    uint32_t m = value & psr::kMode;
    if (!valid_mode(m)) m = mode();
    // Must come before control is written, as switch_mode finds the bank to save from the old mode
    // bits.
    switch_mode(m);
    control = (value & (psr::kIrqOff | psr::kFiqOff | psr::kThumb)) | m;
}

void State::set_cpsr(uint32_t value) {
    flags = value & psr::kFlags;
    set_control(value);
}

void State::set_spsr(uint32_t value) {
    if (has_spsr()) spsr_[bank_of(mode())] = value & (psr::kFlags | psr::kControl);
}

uint32_t State::user_reg(unsigned n) const {
    const int bank = bank_of(mode());
    if (n >= 8 && n <= 12 && bank == kFiqBank) return user_r8_[n - 8];
    if (n >= 13 && n <= 14 && bank != kUserBank) return sp_lr_[kUserBank][n - 13];
    return r[n];
}

void State::set_user_reg(unsigned n, uint32_t value) {
    const int bank = bank_of(mode());
    if (n >= 8 && n <= 12 && bank == kFiqBank) {
        user_r8_[n - 8] = value;
    } else if (n >= 13 && n <= 14 && bank != kUserBank) {
        sp_lr_[kUserBank][n - 13] = value;
    } else {
        r[n] = value;
    }
}

uint32_t State::enter(Exception e, uint32_t link) {
    uint32_t m = mode::kSvc, off = psr::kIrqOff;
    switch (e) {
        case Exception::Reset: off |= psr::kFiqOff; break;
        case Exception::Undefined: m = mode::kUndef; break;
        case Exception::Swi: break;
        case Exception::PrefetchAbort:
        case Exception::DataAbort: m = mode::kAbort; break;
        case Exception::Irq: m = mode::kIrq; break;
        case Exception::Fiq:
            m = mode::kFiq;
            off |= psr::kFiqOff;
            break;
    }
    // Taken before set_control replaces the mode and clears T, so the SPSR records the interrupted
    // state.
    const uint32_t saved = cpsr();
    set_control((control & (psr::kIrqOff | psr::kFiqOff)) | off | m);
    spsr_[bank_of(m)] = saved;
    // Written after the switch, so the link lands in the r14 of the mode being entered.
    r[14] = link;
    return vector_of(e);
}

void State::reset() {
    r = {};
    user_r8_ = {};
    fiq_r8_ = {};
    sp_lr_ = {};
    spsr_ = {};
    flags = 0;
    control = mode::kSvc | psr::kIrqOff | psr::kFiqOff;
}

}  // namespace vboard::arm7tdmi
