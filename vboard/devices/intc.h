// Interrupt controller, window 0x01e00000..0x01e0003f.
//
// Registers: INTCON, INTPND (read only), INTMOD, INTMSK, I_PSLV, I_PMST,
// I_CSLV, I_CMST, I_ISPR, I_ISPC, F_ISPR, F_ISPC.
// Models: requests latched in INTPND whether masked or not (served once, when
// unmasked); the IRQ/FIQ lines to the core; the fixed-priority arbiter as
// I_PSLV/I_PMST program it; the winner's bit in I_ISPR from IRQ entry until
// I_ISPC clears it; vectored and non-vectored dispatch.
// Not modelled: rotating priority (I_PMST fixed bits 0 are logged as
// unimplemented); nesting of IRQs; level-triggered re-pending is the job of
// the requesting device (it requests again while its condition holds).
#pragma once

#include "device.h"
#include "log.h"

#include <array>
#include <cstdint>
#include <optional>

namespace vboard {

class Intc : public Device {
public:
    static constexpr uint32_t kBase = 0x01e00000;
    static constexpr uint32_t kSize = 0x40;
    static constexpr int kSources = 26;

    explicit Intc(Log &log) : log_(log) { reset(); }

    std::string_view name() const override { return "intc"; }
    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, unsigned size, uint32_t value) override;
    void reset() override;

    // A device requests source `bit` (0..25): latches it in INTPND.
    void request(int bit);

    bool irq_line() const;  // nIRQ active
    bool fiq_line() const;
    // IRQ entry: the winner among the unmasked pending IRQ sources, latched
    // into I_ISPR. Empty when the request vanished before the entry.
    std::optional<int> acknowledge_irq();
    bool vectored() const { return (intcon_ & 0x4) == 0; }

    uint32_t pending() const { return pnd_; }
    uint32_t mask() const { return msk_; }
    uint32_t in_service() const { return ispr_; }
    // IRQ entries won by `source` since the board was made (an observer's count).
    uint64_t served(int source) const { return served_.at(static_cast<size_t>(source)); }

    // The source that would win now, by the programmed priorities.
    std::optional<int> winner(uint32_t candidates) const;

private:
    uint32_t irq_candidates() const;

    Log &log_;
    std::array<uint64_t, kSources> served_{};
    uint32_t intcon_ = 0, pnd_ = 0, mod_ = 0, msk_ = 0, pslv_ = 0, pmst_ = 0, ispr_ = 0, fispr_ = 0;
};

}  // namespace vboard
