/*
 * Simulates a serial port whose characters take time on the line. A written byte goes through the
 * transmit FIFO into the shifter, and one character time later to the receiver (loop-back) or to
 * the captured output. Injected bytes wait in a line queue and enter the receive FIFO one timed
 * event apart. One-byte mode uses the same queues with a depth of 1. The clock gate and the mode
 * fields of UCON are checked at each step, so a change to either takes effect on bytes already
 * queued.
 */
#include "devices/uart.h"

namespace vboard {

namespace {

// These descriptors have three uses: the table given to registers(), the keys that find a
// register's value in regs_, and the offsets used as case labels in read() and write().
constexpr Register kUlcon{.name = "ULCON0", .offset = 0x00, .writable = 0x7f};
constexpr Register kUcon{.name = "UCON0", .offset = 0x04, .writable = 0x3ff};
constexpr Register kUfcon{.name = "UFCON0", .offset = 0x08, .writable = 0xf1};  // the FIFO resets clear themselves
constexpr Register kUmcon{.name = "UMCON0", .offset = 0x0c, .writable = 0x11};
constexpr Register kUtrstat{.name = "UTRSTAT0", .offset = 0x10, .access = Access::ReadOnly, .reset = 0x6};
constexpr Register kUerstat{
    .name = "UERSTAT0", .offset = 0x14, .access = Access::ReadOnly, .clear_on_read = 0xf};  // cleared by the read
constexpr Register kUfstat{.name = "UFSTAT0", .offset = 0x18, .access = Access::ReadOnly};
constexpr Register kUmstat{.name = "UMSTAT0", .offset = 0x1c, .access = Access::ReadOnly};  // reads 0
// UTXH0 holds the byte last written, which the transmit FIFO takes; URXH0's
// read takes one from the receive FIFO; UTRSTAT0 and UFSTAT0 read the FIFOs.
constexpr Register kUtxh{
    .name = "UTXH0", .offset = 0x20, .widths = kByte | kWord, .access = Access::WriteOnly, .writable = 0xff};
constexpr Register kUrxh{.name = "URXH0", .offset = 0x24, .widths = kByte | kWord, .access = Access::ReadOnly};
constexpr Register kUbrdiv{.name = "UBRDIV0", .offset = 0x28, .writable = 0xffff};
constexpr std::array kRegisters = {kUlcon,  kUcon,   kUfcon, kUmcon, kUtrstat, kUerstat,
                                   kUfstat, kUmstat, kUtxh,  kUrxh,  kUbrdiv};

// ULCON
constexpr Field kWordLength = bits(1, 0), kTwoStopBits = bit(2), kParity = bits(5, 3), kParityOn = bit(5),
                kInfrared = bit(6);
constexpr uint32_t kParityOdd = 4, kParityEven = 5, kParityForcedOne = 6;
// UCON
constexpr Field kRxMode = bits(1, 0), kTxMode = bits(3, 2), kSendBreak = bit(4), kLoopback = bit(5), kErrorIrq = bit(6),
                kRxTimeout = bit(7), kLevelTypes = bits(9, 8);
constexpr uint32_t kModeIrqOrPolling = 1, kModeBdma = 2;  // 2 and 3: BDMA0 / BDMA1
// UFCON
constexpr Field kFifoEnable = bit(0), kRxFifoReset = bit(1), kTxFifoReset = bit(2), kRxTrigger = bits(5, 4),
                kTxTrigger = bits(7, 6);
// Both tables are indexed by a two-bit UFCON field. Transmit levels are met as the count falls,
// receive levels as it rises.
constexpr std::array<size_t, 4> kTxTriggers = {0, 4, 8, 12};
constexpr std::array<size_t, 4> kRxTriggers = {4, 8, 12, 16};
// UMCON
constexpr Field kAutoFlow = bit(4);
// UTRSTAT, UERSTAT, UFSTAT
constexpr Field kTxEmpty = bit(2), kTxBufferEmpty = bit(1), kRxReady = bit(0);
constexpr Field kOverrun = bit(0);
constexpr Field kTxFull = bit(9), kRxFull = bit(8), kTxCount = bits(7, 4), kRxCount = bits(3, 0);

}  // namespace

// ulcon_ and the other references are bound to values inside regs_, so regs_ must stay declared
// before them. A write through regs_ shows in them at once.
Uart::Uart(Clock &clock, SysCtl &sysctl, Log &log)
    : clock_(clock),
      sysctl_(sysctl),
      log_(log),
      tx_event_(clock, [this] { character_sent(); }),
      rx_event_(clock, [this] { character_arrives(); }),
      regs_(kRegisters),
      ulcon_(regs_[kUlcon]),
      ucon_(regs_[kUcon]),
      ufcon_(regs_[kUfcon]),
      uerstat_(regs_[kUerstat]),
      ubrdiv_(regs_[kUbrdiv]) {
    sysctl_.on_clock_change([this] { on_clock_change(); });
    reset();
}

std::span<const Register> Uart::registers() const { return kRegisters; }

// Events are cancelled along with the data they work on: character_sent() needs a loaded shifter
// and character_arrives() a non-empty line queue. The captured output, the overrun count and the
// terminal's rate survive.
void Uart::reset() {
    tx_event_.cancel();
    rx_event_.cancel();
    regs_.reset();
    tx_fifo_.clear();
    rx_fifo_.clear();
    line_in_.clear();
    shifter_.reset();
    last_rx_ = 0;
}

bool Uart::fifo_mode() const { return kFifoEnable.in(ufcon_); }
uint32_t Uart::tx_mode() const { return kTxMode.of(ucon_); }
uint32_t Uart::rx_mode() const { return kRxMode.of(ucon_); }

Picos Uart::char_time() const {
    const uint64_t data_bits = 5 + kWordLength.of(ulcon_);
    const uint64_t parity_bits = kParityOn.in(ulcon_) ? 1 : 0;
    const uint64_t stop_bits = kTwoStopBits.in(ulcon_) ? 2 : 1;
    // The leading 1 is the start bit. Eight data bits, no parity and one stop bit make 10 bits;
    // with UBRDIV 25 that is 16 * 26 * 10 = 4160 mclk cycles.
    const uint64_t bits = 1 + data_bits + parity_bits + stop_bits;
    return Clock::cycles_of(16 * (static_cast<uint64_t>(ubrdiv_) + 1) * bits, clock_.mclk());
}

size_t Uart::tx_trigger() const { return kTxTriggers[kTxTrigger.of(ufcon_)]; }
size_t Uart::rx_trigger() const { return kRxTriggers[kRxTrigger.of(ufcon_)]; }

uint32_t Uart::ufstat() const {
    // Without FIFO mode a waiting byte shows only in UTRSTAT.
    if (!fifo_mode()) return 0;
    // A full FIFO reads count 0 with its full flag set.
    auto count = [](size_t n) { return n >= kFifoDepth ? 0u : static_cast<uint32_t>(n); };
    return kTxCount.put(count(tx_fifo_.size())) | kRxCount.put(count(rx_fifo_.size())) |
           kTxFull.put(tx_fifo_.size() >= kFifoDepth) | kRxFull.put(rx_fifo_.size() >= kFifoDepth);
}

uint32_t Uart::utrstat() const {
    // While the last byte is still in the shifter, the buffer-empty bit is set and the
    // transmitter-empty bit is clear, so software that waits for the end of the line must test bit
    // 2.
    return kTxEmpty.put(tx_fifo_.empty() && !shifter_) | kTxBufferEmpty.put(tx_fifo_.empty()) |
           kRxReady.put(!rx_fifo_.empty());
}

// The terminal starts its character at the start bit's falling edge and takes
// its bit k (0..7 data, 8 the stop bit) in the middle of its own bit time k + 1:
// at (k + 1.5) / rate, where the line shows the sender's bit
// floor((k + 1.5) x sent rate / rate), idle (1) past the sender's character.
uint8_t Uart::terminal_reads(uint8_t byte) {
    const uint32_t data_bits = 5 + kWordLength.of(ulcon_);
    std::array<int, 13> line{};
    // The longest character is 1 + 8 + 1 + 2 = 12 bits. Filling with 1 gives the stop bits and the
    // idle line without further writes.
    line.fill(1);
    line[0] = 0;
    int ones = 0;
    for (uint32_t i = 0; i < data_bits; ++i) {
        line[1 + i] = (byte >> i) & 1;
        ones += line[1 + i];
    }
    if (kParityOn.in(ulcon_)) {
        const uint32_t mode = kParity.of(ulcon_);
        // The field includes the enable bit, so it is 4..7 here and 7 falls through to a parity
        // bit of 0. Odd parity of 0x03 (two ones) gives (2 + 1) % 2 = 1, three ones in all.
        line[1 + data_bits] = mode == kParityOdd         ? (ones + 1) % 2
                              : mode == kParityEven      ? ones % 2
                              : mode == kParityForcedOne ? 1
                                                         : 0;
    }
    const uint64_t sent_divisor = 16 * (static_cast<uint64_t>(ubrdiv_) + 1);
    auto sample = [&](uint64_t k) {
        // The formula is doubled to keep 1.5 in integers. At equal rates k = 0 gives 3 / 2 = 1,
        // the first data bit; a sender twice as fast gives 3, its third data bit.
        const uint64_t bit = (2 * k + 3) * clock_.mclk() / (2 * *terminal_rate_ * sent_divisor);
        return bit < line.size() ? line[bit] : 1;
    };
    uint8_t seen = 0;
    // A shorter format shows up here even at equal rates: 0x41 sent as 7 data bits without parity
    // has its stop bit where the terminal expects bit 7, and reads as 0xc1.
    for (uint64_t k = 0; k < 8; ++k) seen = static_cast<uint8_t>(seen | (sample(k) << k));
    const bool framing_error = sample(8) == 0;
    // Packs ULCON, UBRDIV (16 bits wide) and mclk into one key. Only the last garbled setting is
    // remembered, so switching between two such settings logs again.
    const uint64_t setting =
        (static_cast<uint64_t>(ulcon_) << 48) | (static_cast<uint64_t>(ubrdiv_) << 32) | clock_.mclk();
    if ((seen != byte || framing_error) && garbled_setting_ != setting) {
        garbled_setting_ = setting;
        log_.guest_error("uart0", "the line runs at " + std::to_string(clock_.mclk() / sent_divisor) + " bit/s, " +
                                      std::to_string(data_bits) + " data bits" +
                                      (kParityOn.in(ulcon_) ? " with parity" : "") + "; the terminal listens at " +
                                      std::to_string(*terminal_rate_) + " bit/s 8N1 and reads " + hex(byte) + " as " +
                                      hex(seen) + (framing_error ? " with a framing error" : ""));
    }
    return seen;
}

// Called after whatever may let a byte move: a write to UTXH0 or UCON, the end of a character, a
// clock change. If the transmitter cannot run, it returns and the bytes stay queued for the next
// call.
void Uart::transmit_next() {
    if (!clocked() || tx_mode() == 0) return;
    if (shifter_) {
        // A loaded shifter without a pending event is one whose event the clock gate cancelled;
        // its character gets a full character time again.
        if (!tx_event_.pending()) tx_event_.schedule_in(char_time());  // resumes after gating
        return;
    }
    if (tx_fifo_.empty()) return;
    shifter_ = tx_fifo_.front();
    tx_fifo_.pop_front();
    tx_event_.schedule_in(char_time());
    // Tested for equality after the pop, so a falling count pulses once: with trigger 8, going
    // from 9 to 8 pulses and from 8 to 7 does not. Trigger 0 pulses when the shifter takes the
    // last queued byte, before that byte has been sent.
    const bool crossed = !fifo_mode() || tx_fifo_.size() == tx_trigger();
    if (crossed && tx_mode() == kModeIrqOrPolling) lines_[kTxLine].pulse();
}

void Uart::character_sent() {
    const uint8_t byte = *shifter_;
    // The shifter must be empty before transmit_next() below, which would otherwise take the old
    // byte as still being sent.
    shifter_.reset();
    if (kLoopback.in(ucon_)) {
        receive(byte);
    } else {
        const uint8_t seen = terminal_rate_ ? terminal_reads(byte) : byte;
        output_.push_back(static_cast<char>(seen));
        if (tx_sink_) tx_sink_(seen);
    }
    transmit_next();
}

void Uart::inject(std::string_view bytes) {
    line_in_.insert(line_in_.end(), bytes.begin(), bytes.end());
    // If an arrival is already pending, the new bytes just join the queue and character_arrives()
    // schedules them in turn, each with the character time in force at that moment.
    if (!line_in_.empty() && !rx_event_.pending()) rx_event_.schedule_in(char_time());
}

void Uart::character_arrives() {
    const uint8_t byte = line_in_.front();
    line_in_.pop_front();
    receive(byte);
    if (!line_in_.empty()) rx_event_.schedule_in(char_time());
}

void Uart::receive(uint8_t byte) {
    if (!clocked() || rx_mode() == 0) {
        log_.guest_error("uart0", "byte " + hex(byte) + " arrived with the receiver off: lost");
        return;
    }
    // On overrun the older bytes stay and the new one is dropped. The error bit is set even when
    // its interrupt is disabled.
    if (rx_fifo_.size() >= depth()) {
        uerstat_ |= kOverrun.mask();
        ++overruns_;
        if (kErrorIrq.in(ucon_)) lines_[kErrorLine].pulse();
        return;
    }
    rx_fifo_.push_back(byte);
    // Equality again gives one pulse on the way up: trigger 4 pulses on the fourth byte, not on
    // the fifth.
    const bool reached = !fifo_mode() || rx_fifo_.size() == rx_trigger();
    if (reached && rx_mode() == kModeIrqOrPolling) lines_[kRxLine].pulse();
}

void Uart::on_clock_change() {
    if (clocked()) {
        transmit_next();
    } else {
        // Only sending stops. The byte stays in shifter_ to be sent again, while arrivals go on
        // and receive() loses them until the clock returns.
        tx_event_.cancel();
    }
}

uint32_t Uart::read(uint32_t offset, unsigned) {
    switch (offset) {
        case kUtrstat.offset: return utrstat();
        case kUfstat.offset: return ufstat();
        case kUrxh.offset:
            if (rx_fifo_.empty()) {
                log_.guest_error("uart0", "read of URXH0 with nothing received: stale byte");
                return last_rx_;
            }
            last_rx_ = rx_fifo_.front();
            rx_fifo_.pop_front();
            return last_rx_;
        // UERSTAT0 comes through here, where its clear_on_read mask applies.
        default: return regs_.read(offset);
    }
}

void Uart::write(uint32_t offset, unsigned, uint32_t value) {
    // Must come first: the cases below look at the new settings through references into regs_.
    regs_.write(offset, value);
    switch (offset) {
        case kUlcon.offset:
            if (kInfrared.in(ulcon_)) log_.unimplemented("uart0", "infrared mode: sent as a normal line");
            break;
        case kUcon.offset:
            if (kSendBreak.in(ucon_)) log_.unimplemented("uart0", "send break: ignored");
            if (kLevelTypes.in(ucon_)) log_.unimplemented("uart0", "level interrupt type: served as pulse");
            if (kRxTimeout.in(ucon_)) log_.unimplemented("uart0", "receive time-out interrupt: never raised");
            if (tx_mode() >= kModeBdma || rx_mode() >= kModeBdma) {
                log_.unimplemented("uart0", "BDMA mode: no DMA requests");
            }
            transmit_next();
            break;
        case kUfcon.offset:
            // Tested on the written value, because the reset bits lie outside UFCON0's writable
            // mask and are not stored. A byte already in the shifter is still sent.
            if (kTxFifoReset.in(value)) tx_fifo_.clear();
            if (kRxFifoReset.in(value)) rx_fifo_.clear();
            break;
        case kUmcon.offset:
            if (kAutoFlow.in(regs_[kUmcon])) log_.unimplemented("uart0", "automatic flow control: ignored");
            break;
        case kUtxh.offset: {
            const auto byte = static_cast<uint8_t>(regs_[kUtxh]);
            // The shifter is not counted, so in one-byte mode a second byte can wait while the
            // first is on the line; a third is lost.
            if (tx_fifo_.size() >= depth()) {
                log_.guest_error("uart0", "write to UTXH0 with the transmit FIFO full: byte " + hex(byte) + " lost");
                break;
            }
            tx_fifo_.push_back(byte);
            transmit_next();
            break;
        }
        default: break;  // UBRDIV0: held
    }
}

// Saving and restoring share this sequence, so moving, adding or removing a field changes the
// snapshot's layout. The sink is a host callback and is left out.
void Uart::state(StateIo &io) {
    io.mark("uart");
    io(tx_event_);
    io(rx_event_);
    regs_.state(io);
    io(tx_fifo_);
    io(rx_fifo_);
    io(line_in_);
    io(shifter_);
    io(last_rx_);
    io(overruns_);
    io(output_);
    io(terminal_rate_);
    io(garbled_setting_);
}

}  // namespace vboard
