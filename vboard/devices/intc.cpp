/*
 * Collects interrupt requests in one pending word and derives the two CPU lines from it. request()
 * sets a bit, the mask and mode registers decide whether it shows on IRQ or FIQ, and
 * acknowledge_irq() picks one source by priority and marks it in service. The pending bit stays
 * set until the guest clears it through I_ISPC or F_ISPC or the controller is reset, so a line can
 * remain active after the acknowledge.
 */
#include "devices/intc.h"

#include <array>

namespace vboard {

namespace {

constexpr uint32_t kIntcon = 0x00, kIntpnd = 0x04, kIntmod = 0x08, kIntmsk = 0x0c, kIpslv = 0x10, kIpmst = 0x14,
                   kIcslv = 0x18, kIcmst = 0x1c, kIispr = 0x20, kIispc = 0x24, kFispr = 0x38, kFispc = 0x3c;
constexpr uint32_t kGlobal = 1u << 26;
constexpr uint32_t kSourceMask = (1u << 26) - 1;

// Slave groups A..D: four programmable members (in the order of their rank
// fields, bits 7:6 first) followed by two fixed ones.
constexpr std::array<std::array<int, 6>, 4> kGroups = {{
    {25, 24, 23, 22, 21, 20},  // A: EINT0..3, EINT4567, TICK
    {19, 18, 17, 16, 15, 14},  // B: ZDMA0, ZDMA1, BDMA0, BDMA1, WDT, UERR
    {13, 12, 11, 10, 9, 8},    // C: TIMER0..3, TIMER4, TIMER5
    {7, 6, 5, 4, 3, 2},        // D: URXD0, URXD1, IIC, SIO, UTXD0, UTXD1
}};

}  // namespace

void Intc::reset() {
    intcon_ = 0x7;
    pnd_ = 0;
    mod_ = 0;
    msk_ = 0x07ffffff;
    // 0x1b is 00 01 10 11 in binary, so each group's four programmable members rank in the order
    // listed in kGroups.
    pslv_ = 0x1b1b1b1b;
    pmst_ = 0x1f1b;
    ispr_ = 0;
    fispr_ = 0;
}

uint32_t Intc::read(uint32_t offset, unsigned) {
    switch (offset) {
        case kIntcon: return intcon_;
        case kIntpnd: return pnd_;
        case kIntmod: return mod_;
        case kIntmsk: return msk_;
        case kIpslv: return pslv_;
        case kIpmst: return pmst_;
        case kIcslv: return pslv_;  // fixed mode: current = programmed
        case kIcmst: return pmst_ & 0xff;
        case kIispr: return ispr_;
        case kFispr: return fispr_;
        case kIispc:
        case kFispc:
            log_.guest_error("intc", "read of write-only " + hex(kBase + offset));
            return 0;
        default:
            log_.guest_error("intc", "read of undefined register " + hex(kBase + offset));
            return 0;
    }
}

void Intc::write(uint32_t offset, unsigned, uint32_t v) {
    switch (offset) {
        case kIntcon: intcon_ = v & 0x7; break;
        case kIntpnd: log_.guest_error("intc", "write to read-only INTPND ignored"); break;
        case kIntmod: mod_ = v & kSourceMask; break;
        case kIntmsk: msk_ = v & 0x07ffffff; break;
        case kIpslv: pslv_ = v; break;
        case kIpmst:
            pmst_ = v & 0x1fff;
            // Bits 12:8 all set select fixed order; other values are stored but served the same
            // way.
            if ((pmst_ & 0x1f00) != 0x1f00) {
                log_.unimplemented("intc", "rotating priority (I_PMST " + hex(v) + "): served as fixed");
            }
            break;
        case kIispc:
            // Ones clear, zeros leave a source alone, and one write ends both the request and the
            // service.
            pnd_ &= ~(v & kSourceMask);
            ispr_ &= ~(v & kSourceMask);
            break;
        case kFispc:
            pnd_ &= ~(v & kSourceMask);
            fispr_ &= ~(v & kSourceMask);
            break;
        default: log_.guest_error("intc", "write to undefined register " + hex(kBase + offset)); break;
    }
}

// Masked sources are recorded too and show up once unmasked. A second request before the clear
// merges with the first.
void Intc::request(int bit) { pnd_ |= 1u << bit; }

uint32_t Intc::irq_candidates() const {
    if ((msk_ & kGlobal) != 0) return 0;
    // A mode bit of 1 moves the source to fiq_line(), so no source drives both lines.
    return pnd_ & ~msk_ & ~mod_ & kSourceMask;
}

bool Intc::irq_line() const { return (intcon_ & 0x2) == 0 && irq_candidates() != 0; }

bool Intc::fiq_line() const {
    if ((intcon_ & 0x1) != 0 || (msk_ & kGlobal) != 0) return false;
    return (pnd_ & ~msk_ & mod_ & kSourceMask) != 0;
}

std::optional<int> Intc::winner(uint32_t candidates) const {
    if (candidates == 0) return std::nullopt;
    // Master ranks of groups A..D from I_PMST bits 7:0, then RTC and ADC.
    for (int rank = 0; rank < 4; ++rank) {
        for (int g = 0; g < 4; ++g) {
            // A low byte of 0x1b tries the groups as A, B, C, D. Groups sharing a rank are tried
            // in that order too, and none is left out.
            if (((pmst_ >> (6 - 2 * g)) & 3u) != static_cast<uint32_t>(rank)) continue;
            const uint32_t slave = (pslv_ >> (24 - 8 * g)) & 0xffu;
            const auto &members = kGroups[static_cast<size_t>(g)];
            for (int r = 0; r < 4; ++r) {
                for (int m = 0; m < 4; ++m) {
                    // A group A byte of 0x4b, 01 00 10 11 in binary, puts bit 24 ahead of bit 25.
                    if (((slave >> (6 - 2 * m)) & 3u) == static_cast<uint32_t>(r) &&
                        (candidates & (1u << members[static_cast<size_t>(m)])) != 0) {
                        return members[static_cast<size_t>(m)];
                    }
                }
            }
            for (int m = 4; m < 6; ++m) {
                if ((candidates & (1u << members[static_cast<size_t>(m)])) != 0) return members[static_cast<size_t>(m)];
            }
        }
    }
    if ((candidates & (1u << 1)) != 0) return 1;  // RTC alarm
    if ((candidates & 1u) != 0) return 0;         // ADC
    return std::nullopt;
}

std::optional<int> Intc::acknowledge_irq() {
    auto w = winner(irq_candidates());
    if (w) {
        // Replaces the whole register, so I_ISPR shows just the latest source acknowledged.
        ispr_ = 1u << *w;
        ++served_[static_cast<size_t>(*w)];
    }
    return w;
}

}  // namespace vboard
