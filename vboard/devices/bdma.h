// Bridge DMA, window 0x01f80000..0x01f8003f: channel 0 at +0x00, channel 1 at
// +0x20, each BDCON, BDISRC, BDIDES, BDICNT and the read-only current
// registers BDCSRC, BDCDES, BDCCNT. IRQ lines, in order: channel 0, channel
// 1 (each pulsed).
//
// Models channel 0 with the IIS interface as request source (BDICNT bits
// 31:30 = 01): writing BDICNT with the enable bit (20) loads the current
// registers from the initial ones and starts the channel; while the
// interface requests (transmit FIFO not full for memory to I/O, receive FIFO
// not empty for I/O to memory) units of a byte, halfword or word move through
// the bus as ordinary accesses (memory and IISFIF alike), the addresses
// stepping up, down or fixed, and the count drops by the unit size. At the
// terminal count BDCON's status reads 10 and BDMA0 is requested (bits 23:22
// = 11; 10 requests after every unit); with auto-reload (bit 21) the current
// registers reload and the channel goes on, otherwise the enable bit clears.
// BDCON command 11 cancels. Nothing moves while CLKCON bit 7 is off. A unit
// address not aligned to the unit size is aligned down, as the chip ignores
// the low address lines (logged).
// Not modelled: channel 1 transfers and request sources other than the IIS
// (registers held, logged when enabled); I/O-to-I/O transfers; the timing
// mode bits 27:26 and BDCON's QDS bits (held); bus arbitration and transfer
// time (units move at the request); a count of 0 (logged, not started).
#pragma once

#include "machine/device.h"
#include "devices/iis.h"
#include "devices/sysctl.h"
#include "machine/log.h"

#include <array>
#include <cstdint>

namespace vboard {

class Bdma : public Device {
public:
    static constexpr uint32_t kBase = 0x01f80000;
    static constexpr uint32_t kSize = 0x40;
    static constexpr uint32_t kChannelStride = 0x20;
    static constexpr int kClockBit = 7;

    Bdma(MemoryView &memory, Iis &iis, SysCtl &sysctl, Log &log);

    std::string_view name() const override { return "bdma"; }
    std::span<const Register> registers() const override;
    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, unsigned size, uint32_t value) override;
    void reset() override;
    void state(StateIo &io) override;
    std::span<IrqLine> irq_lines() override { return lines_; }

    bool enabled(int channel) const;
    uint64_t units_moved() const { return units_; }

private:
    enum class Status : uint32_t { Ready = 0, Running = 1, Terminal = 2 };  // BDCON bits 5:4
    // A channel's registers, in the register file.
    struct Channel {
        uint32_t &con, &isrc, &ides, &icnt;
        uint32_t &csrc, &cdes, &ccnt;
        bool misaligned_logged = false;
    };

    Channel channel(size_t n);
    static Status status(const Channel &c);
    static void set_status(Channel &c, Status s);

    void start(int n);
    void load_current(Channel &c);
    bool can_run(int n) const;
    // Moves units while the interface requests; called after each frame.
    void service();
    bool move_unit(Channel &c);
    void terminal_count(Channel &c);

    MemoryView &memory_;
    Iis &iis_;
    SysCtl &sysctl_;
    Log &log_;
    RegisterFile regs_;
    std::array<Channel, 2> ch_;
    std::array<IrqLine, 2> lines_{};
    uint64_t units_ = 0;
};

}  // namespace vboard
