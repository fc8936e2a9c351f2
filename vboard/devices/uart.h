// UART channel 0, window 0x01d00000..0x01d0002b: ULCON, UCON, UFCON, UMCON,
// UTRSTAT, UERSTAT, UFSTAT, UMSTAT, UTXH, URXH, UBRDIV (UTXH and URXH are
// byte registers, taken as bytes or words at +0).
// IRQ lines, in order: receive, transmit, error (each pulsed).
//
// Models: the serial line at mclk / (16 x (UBRDIV + 1)) bit/s, one character
// lasting 1 + data + parity + stop bits as ULCON sets them; the 16-entry
// transmit and receive FIFOs (FIFO mode) or one-byte holding registers; the
// transmit shifter (a byte leaves the FIFO when the shifter takes it and is on
// the line one character time later); UFSTAT counts with the full flags (a
// full FIFO reads count 0 and its flag set), UTRSTAT, UERSTAT (cleared by the
// read); overrun when a byte arrives at a full receive FIFO (the byte is lost);
// FIFO resets; loop-back; clock gating by CLKCON bit 8 (no clock: nothing
// moves, a byte in the shifter starts again when the clock returns);
// interrupt requests of the interrupt/polling modes, pulse type: transmit when
// the FIFO count falls to its trigger level (each byte without FIFO), receive
// when the count reaches its trigger level (each byte without FIFO), error on
// overrun with UCON[6].
// The far end: bytes given to inject() arrive one character time apart at the
// UART's own rate (the far end is set to match); a byte arriving while the
// receiver is off (no clock, receive mode 00) is lost and logged; bytes still
// on their way at a reset are dropped. Bytes sent are captured as text
// (output(), a sink): as sent, or, with a terminal connected at a fixed bit
// rate (8N1, as a session connects the console), as that terminal reads
// them, sampling the line in the middle of each of its own bit times: a
// character sent at another rate or in another format reads as garbage
// (logged once per line setting).
// Not modelled (logged as unimplemented): infrared mode, send break, level
// interrupt type (served as pulse), the receive time-out, BDMA modes (bytes
// still move as in interrupt/polling mode), automatic flow control; parity,
// frame and break errors never occur on the modelled line. UMSTAT reads 0.
#pragma once

#include "machine/clock.h"
#include "machine/device.h"
#include "devices/sysctl.h"
#include "machine/log.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vboard {

class Uart : public Device {
public:
    static constexpr uint32_t kBase = 0x01d00000;
    static constexpr uint32_t kSize = 0x2c;
    static constexpr size_t kFifoDepth = 16;
    static constexpr int kClockBit = 8;

    Uart(Clock &clock, SysCtl &sysctl, Log &log);

    std::string_view name() const override { return "uart0"; }
    std::span<const Register> registers() const override;
    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, unsigned size, uint32_t value) override;
    void reset() override;
    void state(StateIo &io) override;
    std::span<IrqLine> irq_lines() override { return lines_; }

    // The far end sends these bytes, queued behind any still on their way.
    void inject(std::string_view bytes);
    // The far end as a terminal listening at `bit_rate`, 8N1 (none: it takes
    // every byte as sent, whatever the line's rate and format).
    void connect_terminal(std::optional<uint32_t> bit_rate) { terminal_rate_ = bit_rate; }
    // Everything sent on the line so far (kept across resets, like a terminal).
    const std::string &output() const { return output_; }
    void clear_output() { output_.clear(); }
    // Called with each byte as its stop bit ends.
    void set_tx_sink(std::function<void(uint8_t)> sink) { tx_sink_ = std::move(sink); }

    // One character on the line at the current settings.
    Picos char_time() const;
    size_t rx_fifo_count() const { return rx_fifo_.size(); }
    size_t input_pending() const { return line_in_.size(); }
    uint64_t overruns() const { return overruns_; }

private:
    enum Line { kRxLine, kTxLine, kErrorLine, kLines };

    bool fifo_mode() const;
    size_t depth() const { return fifo_mode() ? kFifoDepth : 1; }
    bool clocked() const { return sysctl_.clock_on(kClockBit); }
    uint32_t tx_mode() const;
    uint32_t rx_mode() const;
    size_t tx_trigger() const;
    size_t rx_trigger() const;
    uint32_t ufstat() const;
    uint32_t utrstat() const;

    uint8_t terminal_reads(uint8_t byte);  // what the terminal makes of a character sent now
    void transmit_next();                  // the shifter takes the next byte when it can
    void character_sent();
    void character_arrives();
    void receive(uint8_t byte);
    void on_clock_change();

    Clock &clock_;
    SysCtl &sysctl_;
    Log &log_;
    std::array<IrqLine, kLines> lines_{};
    Event tx_event_;
    Event rx_event_;
    RegisterFile regs_;
    uint32_t &ulcon_, &ucon_, &ufcon_, &uerstat_, &ubrdiv_;
    std::deque<uint8_t> tx_fifo_, rx_fifo_, line_in_;
    std::optional<uint8_t> shifter_;
    uint8_t last_rx_ = 0;
    uint64_t overruns_ = 0;
    std::string output_;
    std::function<void(uint8_t)> tx_sink_;
    std::optional<uint32_t> terminal_rate_;
    std::optional<uint64_t> garbled_setting_;  // the line setting last logged as unreadable
};

}  // namespace vboard
