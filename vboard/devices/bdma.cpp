/*
 * Moves data between memory and the IIS FIFOs whenever the interface asks for it. A BDICNT write
 * with the enable bit goes through start(), which loads the current registers and tries a first
 * burst; later bursts come from the callback given to the IIS. Both end in service(), which calls
 * move_unit() until the request drops, the channel stops or the burst bound is reached. The
 * guest's initial registers stay as written, apart from the enable bit, while the current ones
 * advance.
 */
#include "devices/bdma.h"

#include "bus.h"

#include <string>

namespace vboard {

namespace {

constexpr uint32_t kCon = 0x00, kIsrc = 0x04, kIdes = 0x08, kIcnt = 0x0c, kCsrc = 0x10, kCdes = 0x14, kCcnt = 0x18;
// The top four bits of BDISRC and BDIDES carry codes, so addresses are 28 bits wide.
constexpr uint32_t kAddressMask = 0x0fffffff;
constexpr uint32_t kCountMask = 0xfffff;
constexpr uint32_t kEnable = 1u << 20, kAutoReload = 1u << 21;
constexpr uint32_t kCancel = 3;
constexpr uint32_t kIisRequests = 1;          // BDICNT 31:30 of channel 0
constexpr uint32_t kMemoryToIo = 1, kIoToMemory = 2;  // BDIDES 31:30
constexpr uint32_t kIntPerUnit = 2, kIntAtEnd = 3;    // BDICNT 23:22
constexpr uint32_t kStepUp = 1, kStepDown = 2;  // else fixed

uint32_t unit_code(const uint32_t isrc) { return isrc >> 30; }
uint32_t direction(const uint32_t ides) { return ides >> 30; }
uint32_t step_code(const uint32_t reg) { return (reg >> 28) & 3u; }
uint32_t request_source(const uint32_t icnt) { return icnt >> 30; }
uint32_t interrupt_mode(const uint32_t icnt) { return (icnt >> 22) & 3u; }
// Codes 0, 1 and 2 give 1, 2 and 4 bytes; code 3 would give 8, so service() refuses it before a
// unit moves.
unsigned unit_bytes(const uint32_t isrc) { return 1u << unit_code(isrc); }

// Wraps within 28 bits: stepping 0x0ffffffe up by 2 gives 0.
uint32_t stepped(uint32_t addr, uint32_t code, unsigned bytes) {
    if (code == kStepUp) return (addr + bytes) & kAddressMask;
    if (code == kStepDown) return (addr - bytes) & kAddressMask;
    return addr;
}

std::string channel_name(int n) { return "BDMA" + std::to_string(n); }

}  // namespace

Bdma::Bdma(MemoryView &memory, Iis &iis, Intc &intc, SysCtl &sysctl, Log &log)
    : memory_(memory), iis_(iis), intc_(intc), sysctl_(sysctl), log_(log) {
    iis_.set_dma_service([this] { service(); });
    reset();
}

void Bdma::reset() {
    ch_ = {};
    units_ = 0;
}

bool Bdma::enabled(int n) const { return (ch_.at(static_cast<size_t>(n)).icnt & kEnable) != 0; }

uint32_t Bdma::read(uint32_t offset, unsigned) {
    const int n = static_cast<int>(offset / kChannelStride);
    const Channel &c = ch_[static_cast<size_t>(n & 1)];
    switch (offset % kChannelStride) {
        case kCon: return (static_cast<uint32_t>(c.status) << 4) | (c.con & 0xcu);
        case kIsrc: return c.isrc;
        case kIdes: return c.ides;
        case kIcnt: return c.icnt;
        case kCsrc: return c.csrc;
        case kCdes: return c.cdes;
        case kCcnt: return c.ccnt;
        default:
            log_.guest_error("bdma", "read of undefined register " + hex(kBase + offset));
            return 0;
    }
}

void Bdma::write(uint32_t offset, unsigned, uint32_t value) {
    const int n = static_cast<int>(offset / kChannelStride);
    Channel &c = ch_[static_cast<size_t>(n & 1)];
    switch (offset % kChannelStride) {
        case kCon:
            c.con = value & 0xcu;
            if ((value & 3u) == kCancel) {
                // Cancelling leaves the current registers where the transfer stopped, so the guest
                // can still read how far it got.
                c.icnt &= ~kEnable;
                c.status = Status::Ready;
            } else if ((value & 3u) != 0) {
                log_.unimplemented("bdma", channel_name(n) + " command " + std::to_string(value & 3u) + " ignored");
            }
            break;
        case kIsrc: c.isrc = value; break;
        case kIdes: c.ides = value; break;
        case kIcnt:
            // Writing the enable bit again while the channel runs restarts it from the initial
            // registers; writing it as 0 stops it.
            c.icnt = value;
            if ((value & kEnable) != 0) {
                start(n);
            } else {
                c.status = Status::Ready;
            }
            break;
        case kCsrc:
        case kCdes:
        case kCcnt: log_.guest_error("bdma", "write to read-only " + hex(kBase + offset) + " ignored"); break;
        default: log_.guest_error("bdma", "write to undefined register " + hex(kBase + offset)); break;
    }
}

void Bdma::load_current(Channel &c) {
    c.csrc = c.isrc & kAddressMask;
    c.cdes = c.ides & kAddressMask;
    c.ccnt = c.icnt & kCountMask;
}

void Bdma::start(int n) {
    Channel &c = ch_[static_cast<size_t>(n)];
    load_current(c);
    c.misaligned_logged = false;
    if (c.ccnt == 0) {
        log_.guest_error("bdma", channel_name(n) + " enabled with a count of 0: not started");
        c.icnt &= ~kEnable;
        c.status = Status::Ready;
        return;
    }
    // service() moves nothing unless the status is Running, so it is set first. A channel that
    // can_run() turns down keeps its enable bit and this status.
    c.status = Status::Running;
    if (!can_run(n)) return;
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
    if (request_source(c.icnt) != kIisRequests) {
        log_.unimplemented("bdma", who + " request source " + std::to_string(request_source(c.icnt)) + ": only the IIS is modelled");
        return false;
    }
    const uint32_t dir = direction(c.ides);
    if (dir != kMemoryToIo && dir != kIoToMemory) {
        log_.unimplemented("bdma", who + " transfer direction " + std::to_string(dir) + " is not modelled");
        return false;
    }
    if (unit_code(c.isrc) == 3) {
        log_.guest_error("bdma", who + " reserved unit size 11");
        return false;
    }
    // Only logged: stepped() treats code 0 as fixed, so the channel still runs.
    if (step_code(c.isrc) == 0 || step_code(c.ides) == 0) {
        log_.guest_error("bdma", who + " address step 00 is not defined: the address stays fixed");
    }
    return true;
}

void Bdma::service() {
    Channel &c = ch_[0];
    // Tested on each call, since the guest can rewrite BDISRC or BDIDES or switch the clock off
    // after start() made its checks.
    if (c.status != Status::Running || (c.icnt & kEnable) == 0 || !sysctl_.clock_on(kClockBit)) return;
    if (request_source(c.icnt) != kIisRequests || unit_code(c.isrc) == 3) return;
    const uint32_t dir = direction(c.ides);
    // A FIFO side never asks for more than its depth; the bound also stops a
    // channel whose addresses miss the FIFO from spinning.
    for (size_t i = 0; i < Iis::kFifoDepth; ++i) {
        const bool requested = dir == kMemoryToIo ? iis_.tx_dma_requesting() : dir == kIoToMemory && iis_.rx_dma_requesting();
        if (!requested || !move_unit(c)) return;
    }
}

bool Bdma::move_unit(Channel &c) {
    const unsigned bytes = unit_bytes(c.isrc);
    // For 4-byte units 0x1003 is accessed as 0x1000, while the current register keeps its low bits
    // and steps up to 0x1007.
    const uint32_t src = c.csrc & ~(bytes - 1), dst = c.cdes & ~(bytes - 1);
    if ((src != c.csrc || dst != c.cdes) && !c.misaligned_logged) {
        log_.guest_error("bdma", "BDMA0 " + std::to_string(bytes) + "-byte units at " + hex(c.csrc) + " -> " + hex(c.cdes) +
                                     ": the low address bits are ignored");
        c.misaligned_logged = true;
    }
    try {
        // The current registers advance only after the access succeeds, so a fault leaves them
        // pointing at the unit that failed.
        memory_.store(dst, bytes, memory_.load(src, bytes));
    } catch (const BusFault &fault) {
        log_.guest_error("bdma", std::string("BDMA0 stopped: ") + fault.what());
        c.icnt &= ~kEnable;
        c.status = Status::Ready;
        return false;
    }
    ++units_;
    c.csrc = stepped(c.csrc, step_code(c.isrc), bytes);
    c.cdes = stepped(c.cdes, step_code(c.ides), bytes);
    // A count that is no multiple of the unit size ends at 0 instead of wrapping: 6 bytes in words
    // go 6, 2, 0.
    c.ccnt = c.ccnt > bytes ? c.ccnt - bytes : 0;
    if (interrupt_mode(c.icnt) == kIntPerUnit) intc_.request(kIrqBit0);
    if (c.ccnt == 0) terminal_count(c);
    // False once a terminal count has cleared the enable bit, which ends the loop in service();
    // with auto-reload the burst can go on.
    return (c.icnt & kEnable) != 0;
}

void Bdma::terminal_count(Channel &c) {
    if (interrupt_mode(c.icnt) == kIntAtEnd) intc_.request(kIrqBit0);
    if ((c.icnt & kAutoReload) != 0) {
        // Takes the initial registers as they stand now, so addresses written during the transfer
        // take effect at this point. The count cannot be 0 here because start() refuses that.
        load_current(c);
        c.status = Status::Running;
    } else {
        c.icnt &= ~kEnable;
        c.status = Status::Terminal;
    }
}

}  // namespace vboard
