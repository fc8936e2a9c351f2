/*
 * Moves units between memory and the IIS FIFOs with ordinary bus loads and stores, inside the call
 * that asks for them and without a clock event of its own. A BDICNT write with the enable bit goes
 * to start(), which loads the current registers and tries service() at once; after that the IIS
 * calls service() back when a FIFO requests. service() repeats move_unit(), which hands over to
 * terminal_count() when the count runs out. The enable bit in BDICNT and the status in BDCON must
 * both allow a transfer, so the paths that stop a channel update both.
 */
#include "devices/bdma.h"

#include "machine/bus.h"

#include <string>

namespace vboard {

namespace {

// Each channel: BDCON (status bits 5:4 read-only, set by the channel; the
// command bits 1:0 an action), the initial registers, and the read-only
// current ones, which the channel sets.
constexpr Register kCon{.name = "BDCON", .offset = 0x00, .writable = 0xc};
constexpr Register kIsrc{.name = "BDISRC", .offset = 0x04};
constexpr Register kIdes{.name = "BDIDES", .offset = 0x08};
constexpr Register kIcnt{.name = "BDICNT", .offset = 0x0c};
constexpr Register kCsrc{.name = "BDCSRC", .offset = 0x10, .access = Access::ReadOnly};
constexpr Register kCdes{.name = "BDCDES", .offset = 0x14, .access = Access::ReadOnly};
constexpr Register kCcnt{.name = "BDCCNT", .offset = 0x18, .access = Access::ReadOnly};
// Turns a channel-relative register into a placed one: BDICNT at 0x0c becomes 0x2c for channel 1.
constexpr Register in_channel(const Register &r, std::string_view name, uint32_t channel) {
    Register c = r;
    c.name = name;
    c.offset += channel * Bdma::kChannelStride;
    return c;
}
// The order within each group of seven must match the members of Bdma::Channel, because channel()
// picks registers by position.
constexpr std::array kRegisters = {
    in_channel(kCon, "BDCON0", 0),  in_channel(kIsrc, "BDISRC0", 0), in_channel(kIdes, "BDIDES0", 0),
    in_channel(kIcnt, "BDICNT0", 0), in_channel(kCsrc, "BDCSRC0", 0), in_channel(kCdes, "BDCDES0", 0),
    in_channel(kCcnt, "BDCCNT0", 0), in_channel(kCon, "BDCON1", 1),  in_channel(kIsrc, "BDISRC1", 1),
    in_channel(kIdes, "BDIDES1", 1), in_channel(kIcnt, "BDICNT1", 1), in_channel(kCsrc, "BDCSRC1", 1),
    in_channel(kCdes, "BDCDES1", 1), in_channel(kCcnt, "BDCCNT1", 1),
};
constexpr size_t kChannelRegisters = 7;

// BDCON
constexpr Field kStatus = bits(5, 4), kCommand = bits(1, 0);
constexpr uint32_t kCancel = 3;
// BDISRC, BDIDES: unit size (BDISRC) or direction (BDIDES), address step, address.
constexpr Field kUnit = bits(31, 30), kDirection = bits(31, 30), kStep = bits(29, 28), kAddress = bits(27, 0);
constexpr uint32_t kMemoryToIo = 1, kIoToMemory = 2;
constexpr uint32_t kStepUp = 1, kStepDown = 2;  // else fixed
// BDICNT
constexpr Field kRequestSource = bits(31, 30), kInterruptMode = bits(23, 22), kAutoReload = bit(21), kEnable = bit(20),
                kCount = bits(19, 0);
constexpr uint32_t kIisRequests = 1;                // request source of channel 0
constexpr uint32_t kIntPerUnit = 2, kIntAtEnd = 3;  // interrupt modes

// Codes 0, 1 and 2 give 1, 2 and 4 bytes. Code 3 is reserved, and service() turns it away before a
// unit is moved.
unsigned unit_bytes(const uint32_t isrc) { return 1u << kUnit.of(isrc); }

// Addresses wrap within their 28 bits, which keeps a carry out of the fields above: a word step up
// from 0x0ffffffc gives 0.
uint32_t stepped(uint32_t addr, uint32_t code, unsigned bytes) {
    if (code == kStepUp) return (addr + bytes) & kAddress.mask();
    if (code == kStepDown) return (addr - bytes) & kAddress.mask();
    return addr;
}

std::string channel_name(int n) { return "BDMA" + std::to_string(n); }

}  // namespace

Bdma::Bdma(MemoryView &memory, Iis &iis, SysCtl &sysctl, Log &log)
    : memory_(memory), iis_(iis), sysctl_(sysctl), log_(log), regs_(kRegisters), ch_{channel(0), channel(1)} {
    iis_.set_dma_service([this] { service(); });
    reset();
}

// Binds references into regs_, so regs_ has to be constructed before ch_, as the member order in
// the class ensures. For n = 1, k = 3 the index is 10, BDICNT1.
Bdma::Channel Bdma::channel(size_t n) {
    const auto reg = [&](size_t k) -> uint32_t & { return regs_[kRegisters[kChannelRegisters * n + k]]; };
    return {reg(0), reg(1), reg(2), reg(3), reg(4), reg(5), reg(6)};
}

std::span<const Register> Bdma::registers() const { return kRegisters; }

void Bdma::reset() {
    regs_.reset();
    for (Channel &c : ch_) c.misaligned_logged = false;
    units_ = 0;
}

Bdma::Status Bdma::status(const Channel &c) { return static_cast<Status>(kStatus.of(c.con)); }
void Bdma::set_status(Channel &c, Status s) { c.con = kStatus.with(c.con, static_cast<uint32_t>(s)); }

bool Bdma::enabled(int n) const { return kEnable.in(ch_.at(static_cast<size_t>(n)).icnt); }

uint32_t Bdma::read(uint32_t offset, unsigned) { return regs_.read(offset); }

void Bdma::write(uint32_t offset, unsigned, uint32_t value) {
    // Stored first, because start() reads the new BDICNT through the channel's references. Offset
    // 0x2c then splits into channel 1 and register 0x0c.
    regs_.write(offset, value);
    const int n = static_cast<int>(offset / kChannelStride);
    Channel &c = ch_[static_cast<size_t>(n)];
    switch (offset % kChannelStride) {
        case kCon.offset:
            // The command is taken from the written value, as its bits are not writable in BDCON.
            // A cancel leaves the current registers where the transfer stopped.
            if (kCommand.of(value) == kCancel) {
                c.icnt = kEnable.with(c.icnt, 0);
                set_status(c, Status::Ready);
            } else if (kCommand.of(value) != 0) {
                log_.unimplemented("bdma", channel_name(n) + " command " + std::to_string(kCommand.of(value)) + " ignored");
            }
            break;
        case kIcnt.offset:
            if (kEnable.in(value)) {
                // Writing the enable bit again while the channel runs restarts it from the initial
                // registers.
                start(n);
            } else {
                set_status(c, Status::Ready);
            }
            break;
        default: break;  // BDISRC, BDIDES: held
    }
}

void Bdma::load_current(Channel &c) {
    c.csrc = kAddress.of(c.isrc);
    c.cdes = kAddress.of(c.ides);
    c.ccnt = kCount.of(c.icnt);
}

void Bdma::start(int n) {
    Channel &c = ch_[static_cast<size_t>(n)];
    load_current(c);
    c.misaligned_logged = false;
    if (c.ccnt == 0) {
        log_.guest_error("bdma", channel_name(n) + " enabled with a count of 0: not started");
        c.icnt = kEnable.with(c.icnt, 0);
        set_status(c, Status::Ready);
        return;
    }
    set_status(c, Status::Running);
    // A refused channel still reads as Running with its current registers loaded, but none of its
    // units move.
    if (!can_run(n)) return;
    // The interface may be requesting already, for instance with room in the transmit FIFO;
    // without this call the first units would wait for its next callback.
    service();
}

// Whether the model moves this channel's units; logs what it does not cover.
bool Bdma::can_run(int n) const {
    const Channel &c = ch_[static_cast<size_t>(n)];
    const std::string who = channel_name(n);
    if (n != 0) {
        log_.unimplemented("bdma", who + " transfers are not modelled");
        return false;
    }
    if (kRequestSource.of(c.icnt) != kIisRequests) {
        log_.unimplemented("bdma", who + " request source " + std::to_string(kRequestSource.of(c.icnt)) + ": only the IIS is modelled");
        return false;
    }
    const uint32_t dir = kDirection.of(c.ides);
    if (dir != kMemoryToIo && dir != kIoToMemory) {
        log_.unimplemented("bdma", who + " transfer direction " + std::to_string(dir) + " is not modelled");
        return false;
    }
    if (kUnit.of(c.isrc) == 3) {
        log_.guest_error("bdma", who + " reserved unit size 11");
        return false;
    }
    if (kStep.of(c.isrc) == 0 || kStep.of(c.ides) == 0) {
        // Only logged, not refused: stepped() leaves the address unchanged for this code.
        log_.guest_error("bdma", who + " address step 00 is not defined: the address stays fixed");
    }
    return true;
}

void Bdma::service() {
    Channel &c = ch_[0];
    if (status(c) != Status::Running || !kEnable.in(c.icnt) || !sysctl_.clock_on(kClockBit)) return;
    // Repeats checks of can_run() without its logging, since this runs at each callback and would
    // flood the log.
    if (kRequestSource.of(c.icnt) != kIisRequests || kUnit.of(c.isrc) == 3) return;
    const uint32_t dir = kDirection.of(c.ides);
    // A FIFO side never asks for more than its depth; the bound also stops a
    // channel whose addresses miss the FIFO from spinning.
    for (size_t i = 0; i < Iis::kFifoDepth; ++i) {
        // Asked again before each unit, because the unit just moved changed the FIFO level.
        // Directions other than the two modelled ones count as no request. The IISFIF accesses do
        // not call the DMA service themselves, so this loop is not re-entered through them.
        const bool requested = dir == kMemoryToIo ? iis_.tx_dma_requesting() : dir == kIoToMemory && iis_.rx_dma_requesting();
        if (!requested || !move_unit(c)) return;
    }
}

bool Bdma::move_unit(Channel &c) {
    const unsigned bytes = unit_bytes(c.isrc);
    // Only the bus addresses are aligned; the current registers keep their low bits as they step.
    // A halfword at 0x0c000101 is accessed at 0x0c000100, and the register goes on to 0x0c000103.
    const uint32_t src = c.csrc & ~(bytes - 1), dst = c.cdes & ~(bytes - 1);
    if ((src != c.csrc || dst != c.cdes) && !c.misaligned_logged) {
        log_.guest_error("bdma", "BDMA0 " + std::to_string(bytes) + "-byte units at " + hex(c.csrc) + " -> " + hex(c.cdes) +
                                     ": the low address bits are ignored");
        c.misaligned_logged = true;
    }
    try {
        // The load runs first, so a fault there stores nothing. On either fault the current
        // registers still name the failing unit, it is not counted, and no interrupt is raised.
        memory_.store(dst, bytes, memory_.load(src, bytes));
    } catch (const BusFault &fault) {
        log_.guest_error("bdma", std::string("BDMA0 stopped: ") + fault.what());
        c.icnt = kEnable.with(c.icnt, 0);
        set_status(c, Status::Ready);
        return false;
    }
    ++units_;
    c.csrc = stepped(c.csrc, kStep.of(c.isrc), bytes);
    c.cdes = stepped(c.cdes, kStep.of(c.ides), bytes);
    // The count is in bytes and stops at 0 instead of wrapping. A count of 6 with word units goes
    // 6, 2, 0: two units, 8 bytes moved.
    c.ccnt = c.ccnt > bytes ? c.ccnt - bytes : 0;
    if (kInterruptMode.of(c.icnt) == kIntPerUnit) lines_[0].pulse();
    if (c.ccnt == 0) terminal_count(c);
    // terminal_count() may have cleared the enable bit, which ends the loop in service(). With
    // auto-reload it stays set, and the next block can begin in the same call.
    return kEnable.in(c.icnt);
}

void Bdma::terminal_count(Channel &c) {
    if (kInterruptMode.of(c.icnt) == kIntAtEnd) lines_[0].pulse();
    if (kAutoReload.in(c.icnt)) {
        // Reads the initial registers afresh, so a BDISRC or BDIDES written during one block takes
        // effect in the next.
        load_current(c);
        set_status(c, Status::Running);
    } else {
        c.icnt = kEnable.with(c.icnt, 0);
        set_status(c, Status::Terminal);
    }
}

void Bdma::state(StateIo &io) {
    io.mark("bdma");
    regs_.state(io);
    // The other members of a channel are references into regs_, which is already covered above.
    for (Channel &c : ch_) io(c.misaligned_logged);
    io(units_);
}

}  // namespace vboard
