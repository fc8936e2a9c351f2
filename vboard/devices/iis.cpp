#include "devices/iis.h"

#include <string>

namespace vboard {

namespace {
constexpr uint32_t kCon = 0x0, kMod = 0x4, kPsr = 0x8, kFcon = 0xc, kFif = 0x10;
constexpr uint32_t kConEnable = 1u << 0, kConPrescaler = 1u << 1, kConRxDma = 1u << 4, kConTxDma = 1u << 5;
constexpr uint32_t kFconRxEnable = 1u << 8, kFconTxEnable = 1u << 9, kFconRxDma = 1u << 10, kFconTxDma = 1u << 11;
constexpr uint32_t kPrescalerA = 4;  // IISPSR bits 7:4: the interface's master clock; 3:0 (B) drive CODECLK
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
      right_event_(clock, [this] { receive(rx_right_); }) {
    sysctl_.on_clock_change([this] { reschedule(); });
    reset();
}

void Iis::set_prescaler_reading(PrescalerReading reading) {
    reading_ = reading;
    if (frame_event_.pending()) {
        frame_event_.cancel();
        reschedule();
    }
}

void Iis::reset() {
    frame_event_.cancel();
    right_event_.cancel();
    con_ = 0;
    mod_ = 0;
    psr_ = 0;
    fcon_ = 0;
    tx_.clear();
    rx_.clear();
    last_left_ = last_right_ = 0;
}

bool Iis::running() const {
    return (con_ & kConEnable) != 0 && (con_ & kConPrescaler) != 0 && sysctl_.clock_on(kClockBit);
}

Picos Iis::frame_period() const {
    const uint64_t fs_divisor = (mod_ & 0x4) != 0 ? 384 : 256;
    const uint64_t cycles = prescaler_divisor(psr_ >> kPrescalerA, reading_) * fs_divisor;
    return Clock::cycles_of(cycles, clock_.mclk());
}

void Iis::reschedule() {
    if (!running()) {
        frame_event_.cancel();
    } else if (!frame_event_.pending()) {
        frame_event_.schedule_in(frame_period());
    }
}

bool Iis::tx_dma_requesting() const {
    return (con_ & kConTxDma) != 0 && (fcon_ & kFconTxDma) != 0 && (fcon_ & kFconTxEnable) != 0 && tx_.size() < kFifoDepth;
}

bool Iis::rx_dma_requesting() const {
    return (con_ & kConRxDma) != 0 && (fcon_ & kFconRxDma) != 0 && (fcon_ & kFconRxEnable) != 0 && !rx_.empty();
}

void Iis::frame() {
    const uint32_t transfer = (mod_ >> 6) & 3u;
    if ((transfer & 2u) != 0 && (fcon_ & kFconTxEnable) != 0) {
        bool underrun = tx_.size() < 2;
        if (!underrun) {
            last_left_ = static_cast<int16_t>(tx_.front());
            tx_.pop_front();
            last_right_ = static_cast<int16_t>(tx_.front());
            tx_.pop_front();
        } else {
            ++underruns_;
        }
        ++frames_;
        if (tx_sink_) tx_sink_(last_left_, last_right_, underrun);
        for (auto &tap : tx_taps_) tap(last_left_, last_right_, underrun);
    }
    if ((transfer & 1u) != 0 && (fcon_ & kFconRxEnable) != 0) {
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

void Iis::receive(uint16_t entry) {
    rx_.push_back(entry);
    serve_dma();
}

void Iis::serve_dma() {
    if (dma_service_ && (tx_dma_requesting() || rx_dma_requesting())) dma_service_();
}

uint32_t Iis::read(uint32_t offset, unsigned) {
    switch (offset) {
        case kCon: {
            uint32_t v = con_ & 0x3f;
            if (tx_.size() < kFifoDepth) v |= 1u << 7;
            if (!rx_.empty()) v |= 1u << 6;
            return v;
        }
        case kMod: return mod_;
        case kPsr: return psr_;
        case kFcon: return (fcon_ & 0xf00) | (static_cast<uint32_t>(tx_.size()) << 4) | static_cast<uint32_t>(rx_.size());
        case kFif: {
            if (rx_.empty()) {
                log_.guest_error("iis", "read of IISFIF with the receive FIFO empty");
                return 0;
            }
            uint16_t v = rx_.front();
            rx_.pop_front();
            return v;
        }
        default:
            log_.guest_error("iis", "read of undefined register " + hex(kBase + offset));
            return 0;
    }
}

void Iis::write(uint32_t offset, unsigned, uint32_t value) {
    switch (offset) {
        case kCon:
            con_ = value & 0x3f;
            reschedule();
            serve_dma();  // a request is served when it rises
            break;
        case kMod:
            mod_ = value & 0x1ff;
            if ((mod_ & 0x100) != 0) log_.unimplemented("iis", "slave mode: the interface still runs its own frame clock");
            if ((mod_ & 0x8) == 0) log_.unimplemented("iis", "8-bit samples: treated as 16-bit");
            if ((mod_ & 0x10) != 0) log_.unimplemented("iis", "MSB-justified format: treated as IIS");
            break;
        case kPsr:
            psr_ = value & 0xff;
            for (const uint32_t shift : {4u, 0u}) {
                const uint32_t code = (psr_ >> shift) & 0xfu;
                if (reading_ == PrescalerReading::Table && code > 8 && (code & 1u) != 0) {
                    log_.guest_error("iis", "IISPSR prescaler " + std::string(shift == 4 ? "A" : "B") + " code " +
                                                std::to_string(code) + " is not in the divider table: divides by " +
                                                std::to_string(prescaler_divisor(code, reading_)));
                }
            }
            break;
        case kFcon:
            fcon_ = value & 0xf00;
            serve_dma();
            break;
        case kFif:
            if (tx_.size() >= kFifoDepth) {
                log_.guest_error("iis", "write to IISFIF with the transmit FIFO full: entry lost");
                return;
            }
            tx_.push_back(static_cast<uint16_t>(value & 0xffff));
            break;
        default: log_.guest_error("iis", "write to undefined register " + hex(kBase + offset)); break;
    }
}

}  // namespace vboard
