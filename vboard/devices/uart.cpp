/*
 * Serves a serial channel's registers and moves its bytes with two timed events, one for each
 * direction. A write to UTXH queues a byte, transmit_next() loads it into the shifter, and
 * character_sent() delivers it one character time later and asks for the next. On the way in,
 * inject() queues bytes that character_arrives() passes to receive() one by one; loop-back joins
 * the two paths at receive(). Clock gating and the mode fields are looked up at each step rather
 * than cached, so a register write acts from the next step on.
 */
#include "devices/uart.h"

#include <array>

namespace vboard {

namespace {
constexpr uint32_t kUlcon = 0x00, kUcon = 0x04, kUfcon = 0x08, kUmcon = 0x0c, kUtrstat = 0x10, kUerstat = 0x14,
                   kUfstat = 0x18, kUmstat = 0x1c, kUtxh = 0x20, kUrxh = 0x24, kUbrdiv = 0x28;

constexpr uint32_t kUconLoopback = 1u << 5, kUconBreak = 1u << 4, kUconRxTimeout = 1u << 7, kUconErrorIrq = 1u << 6;
constexpr uint32_t kUconLevelTypes = 3u << 8;
constexpr uint32_t kUfconTxReset = 1u << 2, kUfconRxReset = 1u << 1;
constexpr uint32_t kUerstatOverrun = 1u << 0;
constexpr uint32_t kModeIrqOrPolling = 1;

// Both tables are indexed by a two-bit UFCON field, bits 7:6 for transmit and bits 5:4 for
// receive.
constexpr std::array<size_t, 4> kTxTriggers = {0, 4, 8, 12};
constexpr std::array<size_t, 4> kRxTriggers = {4, 8, 12, 16};
}  // namespace

Uart::Uart(Clock &clock, SysCtl &sysctl, Intc &intc, Log &log)
    : clock_(clock),
      sysctl_(sysctl),
      intc_(intc),
      log_(log),
      tx_event_(clock, [this] { character_sent(); }),
      rx_event_(clock, [this] { character_arrives(); }) {
    sysctl_.on_clock_change([this] { on_clock_change(); });
    reset();
}

// Both events have to go together with the data: character_sent() dereferences shifter_ and
// character_arrives() takes line_in_.front() without checking for emptiness. The captured output,
// the sink and the overrun total are left alone.
void Uart::reset() {
    tx_event_.cancel();
    rx_event_.cancel();
    ulcon_ = ucon_ = ufcon_ = umcon_ = uerstat_ = ubrdiv_ = 0;
    tx_fifo_.clear();
    rx_fifo_.clear();
    line_in_.clear();
    shifter_.reset();
    last_rx_ = 0;
}

// With ULCON 0x03 a character is 1 + 8 + 0 + 1 = 10 bits, so UBRDIV 25 gives 16 x 26 x 10 = 4160
// mclk cycles. The + 1 keeps the time above zero when UBRDIV is 0.
Picos Uart::char_time() const {
    const uint64_t data_bits = 5 + (ulcon_ & 3u);
    const uint64_t parity_bits = (ulcon_ & 0x20u) != 0 ? 1 : 0;
    const uint64_t stop_bits = (ulcon_ & 0x4u) != 0 ? 2 : 1;
    const uint64_t bits = 1 + data_bits + parity_bits + stop_bits;
    return Clock::cycles_of(16 * (static_cast<uint64_t>(ubrdiv_) + 1) * bits, clock_.mclk());
}

size_t Uart::tx_trigger() const { return kTxTriggers[(ufcon_ >> 6) & 3u]; }
size_t Uart::rx_trigger() const { return kRxTriggers[(ufcon_ >> 4) & 3u]; }

uint32_t Uart::ufstat() const {
    if (!fifo_mode()) return 0;
    // Each count has four bits, so 16 would spill into the next field. Three bytes to send and a
    // full receive FIFO read as 0x130: count 3 in bits 7:4, count 0 in bits 3:0, and bit 8 set.
    auto field = [](size_t count) { return count >= kFifoDepth ? 0u : static_cast<uint32_t>(count); };
    uint32_t v = (field(tx_fifo_.size()) << 4) | field(rx_fifo_.size());
    if (tx_fifo_.size() >= kFifoDepth) v |= 1u << 9;
    if (rx_fifo_.size() >= kFifoDepth) v |= 1u << 8;
    return v;
}

uint32_t Uart::utrstat() const {
    uint32_t v = 0;
    // Bit 2 also needs an empty shifter, while bit 1 looks at the queue alone. While the last byte
    // is still on the line, only bit 1 of the two is set.
    if (tx_fifo_.empty() && !shifter_) v |= 1u << 2;
    if (tx_fifo_.empty()) v |= 1u << 1;
    if (!rx_fifo_.empty()) v |= 1u << 0;
    return v;
}

// May be called at any time, since it does nothing when the transmitter is off, a character is
// already being timed or the queue is empty. A byte stopped by gating is still in shifter_ with no
// event pending, which is how that case is recognised.
void Uart::transmit_next() {
    if (!clocked() || tx_mode() == 0) return;
    if (shifter_) {
        if (!tx_event_.pending()) tx_event_.schedule_in(char_time());  // resumes after gating
        return;
    }
    if (tx_fifo_.empty()) return;
    shifter_ = tx_fifo_.front();
    tx_fifo_.pop_front();
    tx_event_.schedule_in(char_time());
    // The count is compared after the pop and for equality, so one fall through the level makes
    // one request: with level 4, going from 5 to 4 requests and going from 4 to 3 does not. With
    // level 0, a single byte written to an idle transmitter requests at once, because it goes
    // straight to the shifter.
    const bool crossed = !fifo_mode() || tx_fifo_.size() == tx_trigger();
    if (crossed && tx_mode() == kModeIrqOrPolling) intc_.request(kIrqTx);
}

void Uart::character_sent() {
    const uint8_t byte = *shifter_;
    // The shifter must be empty before transmit_next() runs, or that call would return without
    // taking a byte from the FIFO.
    shifter_.reset();
    if ((ucon_ & kUconLoopback) != 0) {
        // A looped byte follows the normal receive rules, so it can be lost or cause an overrun,
        // and it reaches neither output_ nor the sink.
        receive(byte);
    } else {
        output_.push_back(static_cast<char>(byte));
        if (tx_sink_) tx_sink_(byte);
    }
    transmit_next();
}

void Uart::inject(std::string_view bytes) {
    line_in_.insert(line_in_.end(), bytes.begin(), bytes.end());
    // A pending event is left as it is, since moving it would delay the byte already on its way;
    // character_arrives() keeps going until the new bytes are used up too.
    if (!line_in_.empty() && !rx_event_.pending()) rx_event_.schedule_in(char_time());
}

void Uart::character_arrives() {
    const uint8_t byte = line_in_.front();
    line_in_.pop_front();
    receive(byte);
    // The time is worked out again for each byte, so a new ULCON or UBRDIV value applies from the
    // next arrival.
    if (!line_in_.empty()) rx_event_.schedule_in(char_time());
}

void Uart::receive(uint8_t byte) {
    // Gating cancels only the transmit event. Arrivals go on without the clock and end here.
    if (!clocked() || rx_mode() == 0) {
        log_.guest_error("uart0", "byte " + hex(byte) + " arrived with the receiver off: lost");
        return;
    }
    // The test is >= because the queue can hold more than depth() after FIFO mode is switched off.
    // The bytes already queued are kept and the new one is dropped.
    if (rx_fifo_.size() >= depth()) {
        uerstat_ |= kUerstatOverrun;
        ++overruns_;
        if ((ucon_ & kUconErrorIrq) != 0) intc_.request(kIrqError);
        return;
    }
    rx_fifo_.push_back(byte);
    // Equality makes one request per rise: with level 4 the fourth byte requests and the fifth
    // does not, until reads bring the count below 4 again.
    const bool reached = !fifo_mode() || rx_fifo_.size() == rx_trigger();
    if (reached && rx_mode() == kModeIrqOrPolling) intc_.request(kIrqRx);
}

void Uart::on_clock_change() {
    if (clocked()) {
        // A character already being timed keeps its end time; this call matters for a byte held in
        // the shifter or the queue while the clock was off.
        transmit_next();
    } else {
        tx_event_.cancel();
    }
}

uint32_t Uart::read(uint32_t offset, unsigned) {
    switch (offset) {
        case kUlcon: return ulcon_;
        case kUcon: return ucon_;
        case kUfcon: return ufcon_;
        case kUmcon: return umcon_;
        case kUtrstat: return utrstat();
        // Reading has a side effect here, as it has for URXH, so an extra read loses state the
        // guest has not seen.
        case kUerstat: {
            const uint32_t v = uerstat_;
            uerstat_ = 0;
            return v;
        }
        case kUfstat: return ufstat();
        case kUmstat: return 0;
        case kUrxh:
            if (rx_fifo_.empty()) {
                log_.guest_error("uart0", "read of URXH with nothing received: stale byte");
                return last_rx_;
            }
            last_rx_ = rx_fifo_.front();
            rx_fifo_.pop_front();
            return last_rx_;
        case kUbrdiv: return ubrdiv_;
        case kUtxh:
            log_.guest_error("uart0", "read of write-only UTXH");
            return 0;
        default:
            log_.guest_error("uart0", "read of undefined register " + hex(kBase + offset));
            return 0;
    }
}

void Uart::write(uint32_t offset, unsigned, uint32_t value) {
    switch (offset) {
        case kUlcon:
            ulcon_ = value & 0x7f;
            if ((ulcon_ & 0x40u) != 0) log_.unimplemented("uart0", "infrared mode: sent as a normal line");
            break;
        case kUcon:
            ucon_ = value & 0x3ff;
            if ((ucon_ & kUconBreak) != 0) log_.unimplemented("uart0", "send break: ignored");
            if ((ucon_ & kUconLevelTypes) != 0) log_.unimplemented("uart0", "level interrupt type: served as pulse");
            if ((ucon_ & kUconRxTimeout) != 0) log_.unimplemented("uart0", "receive time-out interrupt: never raised");
            if (tx_mode() >= 2 || rx_mode() >= 2) log_.unimplemented("uart0", "BDMA mode: no DMA requests");
            // Bytes written while the transmit mode was 0 are waiting in the FIFO, and turning the
            // mode on has to start them.
            transmit_next();
            break;
        case kUfcon:
            ufcon_ = value & 0xf1;  // the reset bits clear themselves
            // Only queued bytes go; one already in the shifter is still sent.
            if ((value & kUfconTxReset) != 0) tx_fifo_.clear();
            if ((value & kUfconRxReset) != 0) rx_fifo_.clear();
            break;
        case kUmcon:
            umcon_ = value & 0x11;
            if ((umcon_ & 0x10u) != 0) log_.unimplemented("uart0", "automatic flow control: ignored");
            break;
        case kUtxh:
            // Bytes are accepted even with the clock or transmit mode off, and wait. Without FIFO
            // mode a running transmitter holds two bytes, one in the shifter and one here, so a
            // third quick write is lost.
            if (tx_fifo_.size() >= depth()) {
                log_.guest_error("uart0", "write to UTXH with the transmit FIFO full: byte " + hex(value & 0xff) + " lost");
                break;
            }
            tx_fifo_.push_back(static_cast<uint8_t>(value & 0xff));
            transmit_next();
            break;
        case kUbrdiv: ubrdiv_ = value & 0xffff; break;
        case kUtrstat:
        case kUerstat:
        case kUfstat:
        case kUmstat:
        case kUrxh: log_.guest_error("uart0", "write to read-only " + hex(kBase + offset) + " ignored"); break;
        default: log_.guest_error("uart0", "write to undefined register " + hex(kBase + offset)); break;
    }
}

}  // namespace vboard
