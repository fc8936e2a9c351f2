// IIS interface, window 0x01d18000..0x01d18013: IISCON, IISMOD, IISPSR,
// IISFCON, IISFIF (a halfword register at +0, taken as a halfword, a word, or
// a byte for 8-bit samples).
// No IRQ lines: the chip has no IIS interrupt (BDMA0 reports the transfers).
//
// Models: the 8-entry transmit and receive FIFOs with their counts in
// IISFCON; the frame clock fs = mclk / div(prescaler A) / 256 (or 384), with
// div() the chip's code table (IISPSR 0x77 at 64 MHz: /16, 15625 frames a
// second; see prescaler_divisor()); per frame, while the interface and its
// prescaler are on, the IIS clock runs (CLKCON bit 14) and the mode selects
// the direction: transmit takes the left entry at the frame's start and the
// right entry half a frame later, as the serial line carries them, and hands
// the frame to the codec with its right entry; receive takes the codec's next
// frame and puts its left entry into the receive FIFO at the frame's start
// and its right entry half a frame later. A transmit FIFO empty at a frame's
// start is an underrun of the whole frame: the line repeats the last frame
// and the right slot takes nothing; one left with no right entry repeats the
// last right entry, and the FIFO's order slips by one, as the firmware's
// writes left it (model choices; counted once a frame). A frame whose left
// entry finds fewer than two free entries in the receive FIFO is dropped whole
// (model choice, so that the FIFO holds whole frames; counted as an overrun).
// Observed for the runner: how long software waits for transmit room.
// DMA requests: the bridge DMA is called after every frame and received
// entry while the FIFO side it serves is in DMA access with its request
// enabled.
// Slave mode (IISMOD[8] = 1): the interface takes its clocks from outside,
// and on this board nothing drives them (the codec is a slave): no frame
// runs, the FIFOs never drain; a guest error.
// Not modelled: 8-bit samples, MSB-justified format (logged); the L/R index
// of IISCON (reads 0).
#pragma once

#include "machine/clock.h"
#include "machine/device.h"
#include "devices/sysctl.h"
#include "machine/log.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace vboard {

class Iis : public Device {
public:
    static constexpr uint32_t kBase = 0x01d18000;
    static constexpr uint32_t kSize = 0x14;
    static constexpr size_t kFifoDepth = 8;
    static constexpr int kClockBit = 14;

    // How a 4-bit IISPSR prescaler code divides mclk: the S3C44B0X's table,
    // or "code + 1" as the later S3C24xx chips do (a board setting, kept
    // across resets, so that a measurement on a real board can settle it).
    enum class PrescalerReading { Table, Linear };
    static uint32_t prescaler_divisor(uint32_t code, PrescalerReading reading);

    Iis(Clock &clock, SysCtl &sysctl, Log &log);

    std::string_view name() const override { return "iis"; }
    std::span<const Register> registers() const override;
    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, unsigned size, uint32_t value) override;
    void reset() override;
    void state(StateIo &io) override;

    // Frames leaving on the serial line (to the codec's DAC side).
    void set_tx_sink(std::function<void(int16_t left, int16_t right, bool underrun)> sink) { tx_sink_ = std::move(sink); }
    // Observers of every frame on the serial line (captures, tests).
    void add_tx_tap(std::function<void(int16_t left, int16_t right, bool underrun)> tap) { tx_taps_.push_back(std::move(tap)); }
    // Frames arriving from the codec's ADC side.
    void set_rx_source(std::function<std::pair<int16_t, int16_t>()> source) { rx_source_ = std::move(source); }
    // The bridge DMA, serviced after each frame while DMA access is on.
    void set_dma_service(std::function<void()> service) { dma_service_ = std::move(service); }

    void set_prescaler_reading(PrescalerReading reading);
    PrescalerReading prescaler_reading() const { return reading_; }

    bool running() const;
    Picos frame_period() const;
    // CODECLK, the codec's system clock, from prescaler B (Hz), and the
    // master clocks a frame that IISMOD[2] gives it (256 or 384).
    uint32_t codeclk_hz() const;
    unsigned codeclk_per_frame() const;
    // When the next frame starts on the line, while running (a trace's frame clock).
    std::optional<Picos> next_frame() const {
        return frame_event_.pending() ? std::optional<Picos>(frame_event_.when()) : std::nullopt;
    }
    size_t tx_count() const { return tx_.size(); }
    size_t rx_count() const { return rx_.size(); }
    bool tx_dma_requesting() const;  // DMA transmit on and FIFO has room
    bool rx_dma_requesting() const;  // DMA receive on and FIFO holds data
    uint64_t frames() const { return frames_; }
    uint64_t underruns() const { return underruns_; }
    uint64_t overruns() const { return overruns_; }
    // Time the software has spent waiting for room in the transmit FIFO:
    // from a read of IISFCON that shows no room for a frame (fewer than two
    // free entries) to the next read that shows room. (The firmware waits so
    // in iis_putSample and in the mixer's tick, which queues its frame alike.)
    Picos tx_wait() const { return tx_wait_; }

private:
    void reschedule();
    void frame();
    void receive(uint16_t entry);
    bool take_tx(int16_t &entry);  // the transmit FIFO's next entry, if any
    void transmit_right();
    void serve_dma();
    void note_tx_look();

    Clock &clock_;
    SysCtl &sysctl_;
    Log &log_;
    Event frame_event_;
    Event right_event_;     // the right entry of the frame being received
    Event tx_right_event_;  // the right entry of the frame being sent
    bool tx_underrun_ = false;  // the frame being sent had no left entry
    PrescalerReading reading_ = PrescalerReading::Table;
    RegisterFile regs_;
    uint32_t &con_, &mod_, &psr_, &fcon_;
    std::deque<uint16_t> tx_, rx_;
    uint16_t rx_right_ = 0;
    int16_t last_left_ = 0, last_right_ = 0;
    uint64_t frames_ = 0, underruns_ = 0, overruns_ = 0;
    std::optional<Picos> tx_wait_since_;
    Picos tx_wait_ = 0;
    std::function<void(int16_t, int16_t, bool)> tx_sink_;
    std::vector<std::function<void(int16_t, int16_t, bool)>> tx_taps_;
    std::function<std::pair<int16_t, int16_t>()> rx_source_;
    std::function<void()> dma_service_;
};

}  // namespace vboard
