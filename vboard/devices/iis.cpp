#include "devices/iis.h"

#include <string>

namespace vboard {

namespace {

// IISCON's FIFO ready flags (bits 7, 6) and IISFCON's counts (bits 7..0) are
// read-only, worked out from the FIFOs at the read. IISFIF holds the entry
// last written, which the transmit FIFO takes; its read takes one from the
// receive FIFO.
constexpr Register kCon{.name = "IISCON", .offset = 0x0, .writable = 0x3f};
constexpr Register kMod{.name = "IISMOD", .offset = 0x4, .writable = 0x1ff};
constexpr Register kPsr{.name = "IISPSR", .offset = 0x8, .writable = 0xff};
constexpr Register kFcon{.name = "IISFCON", .offset = 0xc, .writable = 0xf00};
// IISFIF: a halfword at +0, a byte for 8-bit samples; the register layer's words too.
constexpr Register kFif{.name = "IISFIF", .offset = 0x10, .widths = kByte | kHalf | kWord, .writable = 0xffff};
constexpr std::array kRegisters = {kCon, kMod, kPsr, kFcon, kFif};

// IISCON
constexpr Field kEnable = bit(0), kPrescalerOn = bit(1), kRxDma = bit(4), kTxDma = bit(5), kRxReady = bit(6),
                kTxReady = bit(7);
// IISMOD
constexpr Field kCodeclk384 = bit(2), kSixteenBits = bit(3), kMsbJustified = bit(4), kTransfer = bits(7, 6),
                kSlave = bit(8);
constexpr uint32_t kReceive = 1, kTransmit = 2;  // bits of the transfer mode
// IISPSR: prescaler A, the interface's master clock; B drives CODECLK.
constexpr Field kPrescalerA = bits(7, 4), kPrescalerB = bits(3, 0);
// IISFCON
constexpr Field kRxCount = bits(3, 0), kTxCount = bits(7, 4), kRxFifoOn = bit(8), kTxFifoOn = bit(9),
                kRxDmaAccess = bit(10), kTxDmaAccess = bit(11);

}  // namespace

// The S3C44B0X codes each IIS prescaler with a table: codes 0..7 divide mclk
// by 2, 4, ..., 16 and codes 8, 10, 12, 14 by 1, 3, 5, 7. The odd codes above
// 8 are not in it (a guest error, logged when written); the model ignores
// their low bit, so 9 divides like 8, 11 like 10 and so on. The S3C24xx
// relatives divide by code + 1 instead, the Linear reading: with IISPSR 0x77
// at 64 MHz the table gives CODECLK 4 MHz and 15625 frames a second, code + 1
// gives 8 MHz and 31250.
uint32_t Iis::prescaler_divisor(uint32_t code, PrescalerReading reading) {
    code &= 0xfu;
    if (reading == PrescalerReading::Linear) return code + 1;
    return code < 8 ? 2 * (code + 1) : (code & ~1u) - 7;
}

Iis::Iis(Clock &clock, SysCtl &sysctl, Log &log)
    : clock_(clock),
      sysctl_(sysctl),
      log_(log),
      frame_event_(clock, [this] { frame(); }),
      right_event_(clock, [this] { receive(rx_right_); }),
      tx_right_event_(clock, [this] { transmit_right(); }),
      regs_(kRegisters),
      con_(regs_[kCon]),
      mod_(regs_[kMod]),
      psr_(regs_[kPsr]),
      fcon_(regs_[kFcon]) {
    sysctl_.on_clock_change([this] { reschedule(); });
    reset();
}

void Iis::set_prescaler_reading(PrescalerReading reading) {
    if (reading == reading_) return;  // the frames keep their phase
    reading_ = reading;
    if (frame_event_.pending()) {
        frame_event_.cancel();
        reschedule();
    }
}

std::span<const Register> Iis::registers() const { return kRegisters; }

void Iis::reset() {
    frame_event_.cancel();
    right_event_.cancel();
    tx_right_event_.cancel();
    tx_underrun_ = false;
    regs_.reset();
    tx_.clear();
    rx_.clear();
    last_left_ = last_right_ = 0;
    tx_wait_since_.reset();
}

// In slave mode (IISMOD[8]) the interface waits for SCLK and LRCK from
// outside; on this board the codec is a slave too, so nothing drives them.
bool Iis::running() const {
    return kEnable.in(con_) && kPrescalerOn.in(con_) && sysctl_.clock_on(kClockBit) && !kSlave.in(mod_);
}

unsigned Iis::codeclk_per_frame() const { return kCodeclk384.in(mod_) ? 384 : 256; }

uint32_t Iis::codeclk_hz() const { return clock_.mclk() / prescaler_divisor(kPrescalerB.of(psr_), reading_); }

Picos Iis::frame_period() const {
    const uint64_t fs_divisor = codeclk_per_frame();
    const uint64_t cycles = prescaler_divisor(kPrescalerA.of(psr_), reading_) * fs_divisor;
    return Clock::cycles_of(cycles, clock_.mclk());
}

void Iis::reschedule() {
    if (!running()) {
        frame_event_.cancel();
        tx_right_event_.cancel();  // the frame being sent is cut short
    } else if (!frame_event_.pending()) {
        frame_event_.schedule_in(frame_period());
    }
}

bool Iis::tx_dma_requesting() const {
    return kTxDma.in(con_) && kTxDmaAccess.in(fcon_) && kTxFifoOn.in(fcon_) && tx_.size() < kFifoDepth;
}

bool Iis::rx_dma_requesting() const {
    return kRxDma.in(con_) && kRxDmaAccess.in(fcon_) && kRxFifoOn.in(fcon_) && !rx_.empty();
}

void Iis::frame() {
    const uint32_t transfer = kTransfer.of(mod_);
    if ((transfer & kTransmit) != 0 && kTxFifoOn.in(fcon_)) {
        // The left entry leaves now, while LRCK is low; the right one half a
        // frame later.
        tx_underrun_ = !take_tx(last_left_);
        tx_right_event_.schedule_in(frame_period() / 2);
    }
    if ((transfer & kReceive) != 0 && kRxFifoOn.in(fcon_)) {
        const auto [left, right] = rx_source_ ? rx_source_() : std::pair<int16_t, int16_t>{0, 0};
        if (rx_.size() + 2 <= kFifoDepth) {
            // The right entry follows half a frame later, while LRCK is high;
            // a frame once begun is received whole.
            rx_right_ = static_cast<uint16_t>(right);
            right_event_.schedule_in(frame_period() / 2);
            rx_.push_back(static_cast<uint16_t>(left));
        } else {
            ++overruns_;
        }
    }
    serve_dma();
    if (running()) frame_event_.schedule_in(frame_period());
}

bool Iis::take_tx(int16_t &entry) {
    if (tx_.empty()) return false;
    entry = static_cast<int16_t>(tx_.front());
    tx_.pop_front();
    return true;
}

void Iis::transmit_right() {
    // A frame whose left entry was missing repeats whole: its right slot
    // takes nothing, so an entry written meanwhile starts the next frame.
    const bool underrun = tx_underrun_ || !take_tx(last_right_);
    if (underrun) ++underruns_;
    ++frames_;
    if (tx_sink_) tx_sink_(last_left_, last_right_, underrun);
    for (auto &tap : tx_taps_) tap(last_left_, last_right_, underrun);
    serve_dma();
}

void Iis::receive(uint16_t entry) {
    rx_.push_back(entry);
    serve_dma();
}

// A wait for transmit room runs from a look that shows no room for a frame to
// the next look that shows room. (Ending it at the next write instead would
// count a reader of the receive count, iis_rec, as waiting until the mixer's
// next frame.)
void Iis::note_tx_look() {
    const bool room = tx_.size() + 2 <= kFifoDepth;
    if (!room && !tx_wait_since_) {
        tx_wait_since_ = clock_.now();
    } else if (room && tx_wait_since_) {
        tx_wait_ += clock_.now() - *tx_wait_since_;
        tx_wait_since_.reset();
    }
}

void Iis::serve_dma() {
    if (dma_service_ && (tx_dma_requesting() || rx_dma_requesting())) dma_service_();
}

uint32_t Iis::read(uint32_t offset, unsigned) {
    switch (offset) {
        case kCon.offset: return con_ | kTxReady.put(tx_.size() < kFifoDepth) | kRxReady.put(!rx_.empty());
        case kFcon.offset:
            note_tx_look();
            return fcon_ | kTxCount.put(static_cast<uint32_t>(tx_.size())) | kRxCount.put(static_cast<uint32_t>(rx_.size()));
        case kFif.offset: {
            if (rx_.empty()) {
                log_.guest_error("iis", "read of IISFIF with the receive FIFO empty");
                return 0;
            }
            uint16_t v = rx_.front();
            rx_.pop_front();
            return v;
        }
        default: return regs_.read(offset);
    }
}

void Iis::write(uint32_t offset, unsigned, uint32_t value) {
    regs_.write(offset, value);
    switch (offset) {
        case kCon.offset:
            reschedule();
            serve_dma();  // a request is served when it rises
            break;
        case kMod.offset:
            if (kSlave.in(mod_)) {
                log_.guest_error("iis", "IISMOD[8] = 1 makes the interface a slave of SCLK and LRCK, but the board's "
                                        "codec is a slave too: nothing drives them, no frame moves and the FIFOs "
                                        "never drain (IISMOD[8] = 0: the S3C44B0X is the master)");
            }
            reschedule();
            if (!kSixteenBits.in(mod_)) log_.unimplemented("iis", "8-bit samples: treated as 16-bit");
            if (kMsbJustified.in(mod_)) log_.unimplemented("iis", "MSB-justified format: treated as IIS");
            break;
        case kPsr.offset:
            for (const Field &prescaler : {kPrescalerA, kPrescalerB}) {
                const uint32_t code = prescaler.of(psr_);
                if (reading_ == PrescalerReading::Table && code > 8 && (code & 1u) != 0) {
                    log_.guest_error("iis", "IISPSR prescaler " + std::string(prescaler.lsb == kPrescalerA.lsb ? "A" : "B") +
                                                " code " + std::to_string(code) + " is not in the divider table: divides by " +
                                                std::to_string(prescaler_divisor(code, reading_)));
                }
            }
            break;
        case kFcon.offset:
            serve_dma();
            break;
        case kFif.offset:
            if (tx_.size() >= kFifoDepth) {
                log_.guest_error("iis", "write to IISFIF with the transmit FIFO full: entry lost");
                return;
            }
            tx_.push_back(static_cast<uint16_t>(regs_[kFif]));
            break;
        default: break;  // not in the map: the bus refuses it
    }
}

void Iis::state(StateIo &io) {
    io.mark("iis");
    io(frame_event_); io(right_event_); io(tx_right_event_);
    io(tx_underrun_);
    io(reading_);
    regs_.state(io);
    io(tx_); io(rx_);
    io(rx_right_); io(last_left_); io(last_right_);
    io(frames_); io(underruns_); io(overruns_);
    io(tx_wait_since_); io(tx_wait_);
}

}  // namespace vboard
