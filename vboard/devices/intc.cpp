/*
 * Pending, mask and mode bits live in the register file, and the levels the devices hold are kept
 * apart in inputs_. Register writes, requests, input changes and reset all end in update_lines(),
 * which works out both core lines afresh, so no line can lag behind the registers. On IRQ entry
 * acknowledge_irq() passes the unmasked IRQ sources to winner() and records the choice in I_ISPR.
 * The pending bit outlives that entry: it goes when software writes I_ISPC, unless the source's
 * input is still high.
 */
#include "devices/intc.h"

#include <array>
#include <bit>

namespace vboard {

std::string_view Intc::source_name(int source) {
    // Indexed by INTPND bit, so the order must follow the Source enum: entry 13 is TIMER0, as in
    // Intc::TIMER0.
    static constexpr std::string_view kNames[kSources] = {
        "ADC",   "RTC",   "UTXD1", "UTXD0", "SIO",  "IIC",  "URXD1",    "URXD0", "TIMER5", "TIMER4", "TIMER3", "TIMER2", "TIMER1",
        "TIMER0", "UERR01", "WDT", "BDMA1", "BDMA0", "ZDMA1", "ZDMA0", "TICK", "EINT4567", "EINT3", "EINT2", "EINT1", "EINT0"};
    return source >= 0 && source < kSources ? kNames[source] : "IRQ";
}

namespace {

// Works out to 0x03ffffff, which leaves out bit 26, INTMSK's global mask, so that bit can never
// pass for a source.
constexpr uint32_t kSourceBits = (1u << Intc::kSources) - 1;

constexpr Register kIntcon{.name = "INTCON", .offset = 0x00, .writable = 0x7, .reset = 0x7};
constexpr Register kIntpnd{.name = "INTPND", .offset = 0x04, .access = Access::ReadOnly};
constexpr Register kIntmod{.name = "INTMOD", .offset = 0x08, .writable = kSourceBits};
constexpr Register kIntmsk{.name = "INTMSK", .offset = 0x0c, .writable = 0x07ffffff, .reset = 0x07ffffff};
constexpr Register kIpslv{.name = "I_PSLV", .offset = 0x10, .reset = 0x1b1b1b1b};
// The reset ranks 0x1b are 00 01 10 11 in binary, read from bits 7:6 down: group A has rank 0, B
// 1, C 2 and D 3.
constexpr Register kIpmst{.name = "I_PMST", .offset = 0x14, .writable = 0x1fff, .reset = 0x1f1b};
constexpr Register kIcslv{.name = "I_CSLV", .offset = 0x18, .access = Access::ReadOnly, .reset = 0x1b1b1b1b};
constexpr Register kIcmst{.name = "I_CMST", .offset = 0x1c, .access = Access::ReadOnly, .reset = 0x1b};
constexpr Register kIispr{.name = "I_ISPR", .offset = 0x20, .access = Access::ReadOnly};
constexpr Register kIispc{.name = "I_ISPC", .offset = 0x24, .access = Access::WriteOnly, .writable = kSourceBits};
constexpr Register kFispr{.name = "F_ISPR", .offset = 0x38, .access = Access::ReadOnly};
constexpr Register kFispc{.name = "F_ISPC", .offset = 0x3c, .access = Access::WriteOnly, .writable = kSourceBits};
constexpr std::array kRegisters = {kIntcon, kIntpnd, kIntmod, kIntmsk, kIpslv, kIpmst,
                                   kIcslv,  kIcmst,  kIispr, kIispc, kFispr, kFispc};

// INTCON
constexpr Field kNonVectored = bit(2), kIrqOff = bit(1), kFiqOff = bit(0);
// INTMSK
constexpr Field kGlobalMask = bit(26);
// I_PMST: the fixed-order bits of the master and of each slave group.
constexpr Field kFixedOrder = bits(12, 8);
constexpr Field kMasterRanks = bits(7, 0);
// I_PSLV: the ranks of the programmable members of groups A..D.
constexpr std::array<Field, 4> kSlaveRanks = {bits(31, 24), bits(23, 16), bits(15, 8), bits(7, 0)};

// Slave groups A..D: four programmable members (in the order of their rank
// fields, bits 7:6 first) followed by two fixed ones.
constexpr std::array<std::array<int, 6>, 4> kGroups = {{
    {Intc::EINT0, Intc::EINT1, Intc::EINT2, Intc::EINT3, Intc::EINT4567, Intc::TICK},
    {Intc::ZDMA0, Intc::ZDMA1, Intc::BDMA0, Intc::BDMA1, Intc::WDT, Intc::UERR01},
    {Intc::TIMER0, Intc::TIMER1, Intc::TIMER2, Intc::TIMER3, Intc::TIMER4, Intc::TIMER5},
    {Intc::URXD0, Intc::URXD1, Intc::IIC, Intc::SIO, Intc::UTXD0, Intc::UTXD1},
}};

// The 2-bit rank of member m (0..3) in a byte of rank fields.
constexpr uint32_t rank_of(uint32_t ranks, int m) { return (ranks >> (6 - 2 * m)) & 3u; }

}  // namespace

// The register members are references into regs_, so regs_ must stay declared before them in the
// class: members are initialised in declaration order, not in the order of this list.
Intc::Intc(Log &log)
    : log_(log),
      regs_(kRegisters),
      intcon_(regs_[kIntcon]),
      pnd_(regs_[kIntpnd]),
      mod_(regs_[kIntmod]),
      msk_(regs_[kIntmsk]),
      pslv_(regs_[kIpslv]),
      pmst_(regs_[kIpmst]),
      ispr_(regs_[kIispr]),
      fispr_(regs_[kFispr]) {
    reset();
}

std::span<const Register> Intc::registers() const { return kRegisters; }

void Intc::reset() {
    regs_.reset();
    // A level held through the reset is forgotten as well; its source pends again at the next
    // request() or set_input(source, true).
    inputs_ = 0;
    update_lines();
}

uint32_t Intc::read(uint32_t offset, unsigned) {
    switch (offset) {
        case kIcslv.offset: return pslv_;  // fixed mode: current = programmed
        case kIcmst.offset: return kMasterRanks.of(pmst_);
        default: return regs_.read(offset);
    }
}

void Intc::write(uint32_t offset, unsigned, uint32_t v) {
    // The store comes first because the I_PMST case below tests the new value through pmst_.
    regs_.write(offset, v);
    switch (offset) {
        case kIpmst.offset:
            // A single cleared bit is enough to log: 0x1e1b has 0x1e in bits 12..8 instead of
            // 0x1f. winner() never looks at these bits.
            if ((pmst_ & kFixedOrder.mask()) != kFixedOrder.mask()) {
                log_.unimplemented("intc", "rotating priority (I_PMST " + hex(v) + "): served as fixed");
            }
            break;
        case kIispc.offset:
            // Writing a 1 ends both the request and the service of that source, and zeros leave
            // theirs alone. With INTPND 0x2080, writing 0x2000 leaves 0x0080, or 0x2080 if the
            // input of source 13 is still high.
            clear_pending(v & kIispc.writable);
            ispr_ &= ~(v & kIispc.writable);
            break;
        case kFispc.offset:
            clear_pending(v & kFispc.writable);
            fispr_ &= ~(v & kFispc.writable);
            break;
        default: break;
    }
    update_lines();
}

// Only I_ISPC and F_ISPC clear INTPND; a source whose input is still high
// requests again at once.
void Intc::clear_pending(uint32_t bits) { pnd_ = (pnd_ & ~bits) | inputs_; }

void Intc::request(int source) {
    // Leaves inputs_ alone, so a later clear really removes the request; repeated requests before
    // that clear merge into one.
    pnd_ |= bit(source);
    update_lines();
}

void Intc::set_input(int source, bool high) {
    if (high) {
        inputs_ |= bit(source);
        pnd_ |= bit(source);
    } else {
        // INTPND keeps its bit: a request that has been latched survives the fall of its input.
        inputs_ &= ~bit(source);
    }
    update_lines();
}

bool Intc::vectored() const { return !kNonVectored.in(intcon_); }

// INTCON's IRQ-off bit plays no part here; it gates only the line. With INTPND 0x2080, INTMSK 0x80
// and INTMOD 0 the result is 0x2000.
uint32_t Intc::irq_candidates() const {
    if (kGlobalMask.in(msk_)) return 0;
    return pnd_ & ~msk_ & ~mod_ & kSourceBits;
}

void Intc::update_lines() {
    irq_line_ = !kIrqOff.in(intcon_) && irq_candidates() != 0;
    fiq_line_ = !kFiqOff.in(intcon_) && !kGlobalMask.in(msk_) && (pnd_ & ~msk_ & mod_ & kSourceBits) != 0;
}

// Searches groups by master rank, then members by slave rank. With the reset ranks, EINT4567 and
// ZDMA0 together (0x00280000) give EINT4567: group A is searched to its end before B, even though
// ZDMA0 is first in its own group.
std::optional<int> Intc::winner(uint32_t candidates) const {
    if (candidates == 0) return std::nullopt;
    // A lone candidate wins whatever the ranks (every source is in the order below).
    if ((candidates & (candidates - 1)) == 0) return std::countr_zero(candidates);
    // Master ranks of groups A..D from I_PMST bits 7:0, then RTC and ADC.
    for (uint32_t rank = 0; rank < 4; ++rank) {
        for (int g = 0; g < 4; ++g) {
            // Ranks may repeat: groups of equal rank are taken in the order A to D, and none is
            // skipped, since a 2-bit rank is always one that the outer loop reaches. Members tie
            // in the same way, by their order in kGroups.
            if (rank_of(pmst_, g) != rank) continue;
            const uint32_t slave = kSlaveRanks[static_cast<size_t>(g)].of(pslv_);
            const auto &members = kGroups[static_cast<size_t>(g)];
            for (uint32_t r = 0; r < 4; ++r) {
                for (int m = 0; m < 4; ++m) {
                    const int source = members[static_cast<size_t>(m)];
                    if (rank_of(slave, m) == r && (candidates & bit(source)) != 0) return source;
                }
            }
            for (size_t m = 4; m < 6; ++m) {
                if ((candidates & bit(members[m])) != 0) return members[m];
            }
        }
    }
    if ((candidates & bit(RTC)) != 0) return RTC;
    if ((candidates & bit(ADC)) != 0) return ADC;
    return std::nullopt;
}

std::optional<int> Intc::acknowledge_irq() {
    auto w = winner(irq_candidates());
    if (w) {
        // Assigned, not ORed in, so I_ISPR holds one source at a time. INTPND is untouched, so the
        // line stays active until the handler clears or masks the source.
        ispr_ = bit(*w);
        ++served_[static_cast<size_t>(*w)];
    }
    return w;
}

void Intc::state(StateIo &io) {
    io.mark("intc");
    io(served_);
    regs_.state(io);
    // Both lines are part of the state, so nothing here has to call update_lines().
    io(inputs_); io(irq_line_); io(fiq_line_);
}

}  // namespace vboard
