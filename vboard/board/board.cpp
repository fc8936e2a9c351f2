/*
 * Builds the board from one table that gives each device its bus window and interrupt sources, and
 * checks the wiring while doing so. The table's order is kept in devices_ and becomes the reset
 * order. Models outside the table (leds, codec, touch_panel, shares) have to be named wherever
 * they take part in a reset or a saved state.
 */
#include "board/board.h"

#include <stdexcept>
#include <string>

namespace vboard {

namespace {

// One device of the board: its window on the bus and, for each of its
// interrupt request lines in the order it lists them, the source it drives.
struct Slot {
    Device &device;
    uint32_t base;
    uint32_t size;
    std::vector<Intc::Source> lines;
};

}  // namespace

Board::Board(bool fixed_memory)
    : bus(log, fixed_memory),
      intc(log),
      sysctl(clock, log),
      sysconfig(log),
      memctl(log),
      ports(clock),
      iis(clock, sysctl, log),
      bdma(bus, iis, sysctl, log),
      codec(ports, iis, log),
      uart(clock, sysctl, log),
      watchdog(clock, sysctl, log),
      segs(clock, ports, log),
      leds(clock, ports),
      timers(clock, sysctl, log),
      lcd(clock, bus, sysctl, log),
      keypad(clock, ports, log),
      adc(clock, sysctl),
      touch_panel(ports, adc),
      shares([this] { return iis.tx_wait(); }) {
    // The clock and power block first: a reset sets mclk before anything
    // that counts on it starts again.
    const Slot table[] = {
        {sysctl, SysCtl::kBase, SysCtl::kSize, {}},
        {intc, Intc::kBase, Intc::kSize, {}},
        {sysconfig, SysConfig::kBase, SysConfig::kSize, {}},
        {memctl, MemCtl::kBase, MemCtl::kSize, {}},
        {ports, Ports::kBase, Ports::kSize, {Intc::EINT0, Intc::EINT1, Intc::EINT2, Intc::EINT3, Intc::EINT4567}},
        {iis, Iis::kBase, Iis::kSize, {}},
        {bdma, Bdma::kBase, Bdma::kSize, {Intc::BDMA0, Intc::BDMA1}},
        {uart, Uart::kBase, Uart::kSize, {Intc::URXD0, Intc::UTXD0, Intc::UERR01}},
        {watchdog, Watchdog::kBase, Watchdog::kSize, {Intc::WDT}},
        {segs, SegsLatch::kBase, SegsLatch::kSize, {}},
        {timers, Timers::kBase, Timers::kSize,
         {Intc::TIMER0, Intc::TIMER1, Intc::TIMER2, Intc::TIMER3, Intc::TIMER4, Intc::TIMER5}},
        {lcd, Lcd::kBase, Lcd::kSize, {}},
        {keypad, Keypad::kBase, Keypad::kSize, {}},
        {adc, Adc::kBase, Adc::kSize, {Intc::ADC}},
    };
    // One bit for each interrupt source already taken, across all slots.
    uint32_t wired = 0;
    for (const Slot &slot : table) {
        bus.map(slot.base, slot.size, slot.device);
        const std::span<IrqLine> lines = slot.device.irq_lines();
        // A device that gains or loses a line without a matching table entry stops construction,
        // instead of leaving a line unconnected or shifting the later ones onto wrong sources.
        if (lines.size() != slot.lines.size()) {
            throw std::logic_error(std::string(slot.device.name()) + ": " + std::to_string(lines.size()) +
                                   " interrupt lines, the wiring table names " + std::to_string(slot.lines.size()));
        }
        for (size_t i = 0; i < lines.size(); ++i) {
            if ((wired & Intc::bit(slot.lines[i])) != 0) {
                throw std::logic_error("interrupt source " + std::to_string(slot.lines[i]) + " wired twice");
            }
            wired |= Intc::bit(slot.lines[i]);
            // Writes through the span, replacing the device's unconnected line with one bound to
            // its source; position i in the table must therefore mean line i of the device.
            lines[i] = IrqLine(intc, slot.lines[i]);
        }
        devices_.push_back(&slot.device);
    }
    // Looked up through memctl at each request, so the width follows its current settings rather
    // than those at construction.
    bus.set_bank_width_source([this](uint32_t addr) { return memctl.bus_bytes(MemCtl::bank_of(addr)); });
    log.set_context([this] { return Log::Context{clock.now(), bus.pc(), std::string(bus.register_in_access())}; });
}

// Clearing the clock first means that events the devices schedule while resetting are not dropped
// with the old ones.
void Board::reset() {
    clock.reset();
    reset_chip();
}

void Board::reset_chip() {
    shares.drop_handlers();
    // Follows the table, so sysctl comes first. leds and codec are not in devices_ and follow
    // separately; touch_panel and the memories are left as they are.
    for (Device *d : devices_) d->reset();
    leds.refresh();
    codec.reset();
}

// Saving and restoring run the same calls, so their order is the layout of the saved state: moving
// one makes earlier states unreadable.
void Board::state(StateIo &io) {
    clock.state(io);
    bus.sdram().state(io);
    bus.sram().state(io);
    models_state(io);
}

// Adding a device to the wiring table does not add it here; a new model needs its own line to be
// saved.
void Board::models_state(StateIo &io) {
    intc.state(io);
    sysctl.state(io);
    sysconfig.state(io);
    memctl.state(io);
    ports.state(io);
    iis.state(io);
    bdma.state(io);
    codec.state(io);
    uart.state(io);
    watchdog.state(io);
    segs.state(io);
    leds.state(io);
    timers.state(io);
    lcd.state(io);
    keypad.state(io);
    adc.state(io);
    touch_panel.state(io);
    shares.state(io);
    log.state(io);
}

}  // namespace vboard
