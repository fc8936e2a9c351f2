// Interrupt controller, window 0x01e00000..0x01e0003f.
//
// Registers: INTCON, INTPND (read only), INTMOD, INTMSK, I_PSLV, I_PMST,
// I_CSLV, I_CMST, I_ISPR (read only), I_ISPC (write only), F_ISPR, F_ISPC.
// Inputs: one request input per source (Source below), driven by the
// devices' IrqLines as the board's wiring table connects them.
// Models: INTPND latching a source's request while its input is high, masked
// or not (served once, when unmasked), and keeping it until I_ISPC/F_ISPC
// clears it; an input still high pends again right after the clear (a level
// source); the IRQ/FIQ lines to the core; the fixed-priority arbiter as
// I_PSLV/I_PMST program it; the winner's bit in I_ISPR from IRQ entry until
// I_ISPC clears it; vectored and non-vectored dispatch.
// Not modelled: rotating priority (I_PMST fixed bits 0 are logged as
// unimplemented); nesting of IRQs.
#pragma once

#include "machine/device.h"
#include "machine/log.h"

#include <array>
#include <cstdint>
#include <optional>

namespace vboard {

class Intc : public Device, public IrqInputs {
public:
    static constexpr uint32_t kBase = 0x01e00000;
    static constexpr uint32_t kSize = 0x40;
    static constexpr int kSources = 26;

    // The sources, by their INTPND / INTMSK bit.
    enum Source : int {
        ADC = 0, RTC, UTXD1, UTXD0, SIO, IIC, URXD1, URXD0,
        TIMER5, TIMER4, TIMER3, TIMER2, TIMER1, TIMER0,
        UERR01, WDT, BDMA1, BDMA0, ZDMA1, ZDMA0, TICK,
        EINT4567, EINT3, EINT2, EINT1, EINT0,
    };
    static constexpr uint32_t bit(int source) { return 1u << source; }
    static std::string_view source_name(int source);

    explicit Intc(Log &log);

    std::string_view name() const override { return "intc"; }
    std::span<const Register> registers() const override;
    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, unsigned size, uint32_t value) override;
    void reset() override;
    void state(StateIo &io) override;

    // One request of `source` (an edge): latched in INTPND.
    void request(int source) override;
    // The input of `source` held high or let low (what IrqLine drives).
    void set_input(int source, bool high) override;

    bool irq_line() const { return irq_line_; }  // nIRQ active
    bool fiq_line() const { return fiq_line_; }
    // IRQ entry: the winner among the unmasked pending IRQ sources, latched
    // into I_ISPR. Empty when the request vanished before the entry.
    std::optional<int> acknowledge_irq();
    bool vectored() const;

    uint32_t pending() const { return pnd_; }
    uint32_t mask() const { return msk_; }
    uint32_t in_service() const { return ispr_; }
    uint32_t inputs() const { return inputs_; }  // sources held high now
    // IRQ entries won by `source` since the board was made (an observer's count).
    uint64_t served(int source) const { return served_.at(static_cast<size_t>(source)); }

    // The source that would win now, by the programmed priorities.
    std::optional<int> winner(uint32_t candidates) const;

private:
    uint32_t irq_candidates() const;
    void clear_pending(uint32_t bits);
    // nIRQ and nFIQ after a change of the registers or the inputs.
    void update_lines();

    Log &log_;
    std::array<uint64_t, kSources> served_{};
    RegisterFile regs_;
    uint32_t &intcon_, &pnd_, &mod_, &msk_, &pslv_, &pmst_, &ispr_, &fispr_;
    uint32_t inputs_ = 0;
    bool irq_line_ = false, fiq_line_ = false;
};

}  // namespace vboard
