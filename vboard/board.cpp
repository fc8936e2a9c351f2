/*
 * Connects the devices by reference, gives the register blocks their windows on the bus and resets
 * the whole board. Devices without a window, such as leds and codec, work through the ports and
 * serial interface they were built on.
 */
#include "board.h"

namespace vboard {

Board::Board()
    : bus(log, true),
      intc(log),
      sysctl(clock, log),
      sysconfig(log),
      ports(clock, intc, log),
      iis(clock, sysctl, log),
      bdma(bus, iis, intc, sysctl, log),
      codec(ports, iis, log),
      uart(clock, sysctl, intc, log),
      watchdog(clock, sysctl, intc, log),
      segs(clock, ports, log),
      leds(clock, ports),
      timers(clock, sysctl, intc, log),
      lcd(clock, bus, sysctl, log),
      keypad(clock, ports, log),
      adc(clock, sysctl, intc, log),
      touch_panel(ports, adc) {
    bus.map(Intc::kBase, Intc::kSize, intc);
    bus.map(SysCtl::kBase, SysCtl::kSize, sysctl);
    bus.map(SysConfig::kBase, SysConfig::kSize, sysconfig);
    bus.map(Ports::kBase, Ports::kSize, ports);
    bus.map(Iis::kBase, Iis::kSize, iis);
    bus.map(Bdma::kBase, Bdma::kSize, bdma);
    bus.map(Uart::kBase, Uart::kSize, uart);
    bus.map(Watchdog::kBase, Watchdog::kSize, watchdog);
    bus.map(SegsLatch::kBase, SegsLatch::kSize, segs);
    bus.map(Timers::kBase, Timers::kSize, timers);
    bus.map(Lcd::kBase, Lcd::kSize, lcd);
    bus.map(Keypad::kBase, Keypad::kSize, keypad);
    bus.map(Adc::kBase, Adc::kSize, adc);
}

void Board::reset() {
    clock.reset();
    bus.reset_devices();
    // leds and codec are not mapped on the bus, so they are handled by name, after the ports that
    // leds depends on.
    leds.refresh();
    codec.reset();
}

}  // namespace vboard
