#include "board.h"

namespace vboard {

Board::Board()
    : bus(log, true),
      intc(log),
      sysctl(clock, log),
      sysconfig(log),
      ports(clock, intc, log),
      iis(clock, sysctl, log),
      cpu(clock, bus, intc, log) {
    bus.map(Intc::kBase, Intc::kSize, intc);
    bus.map(SysCtl::kBase, SysCtl::kSize, sysctl);
    bus.map(SysConfig::kBase, SysConfig::kSize, sysconfig);
    bus.map(Ports::kBase, Ports::kSize, ports);
    bus.map(Iis::kBase, Iis::kSize, iis);
    sysctl.on_idle([this] { cpu.idle(); });
}

void Board::reset() {
    clock.reset();
    bus.reset_devices();
    cpu.reset();
}

}  // namespace vboard
