// The S3CEV40 board: the S3C44B0X's devices, the board's own peripherals and
// memories on one bus, one virtual clock, and the native CPU that runs the
// host build of the firmware.
#pragma once

#include "bus.h"
#include "clock.h"
#include "cpu/native_cpu.h"
#include "devices/iis.h"
#include "devices/intc.h"
#include "devices/ports.h"
#include "devices/sysctl.h"
#include "log.h"

namespace vboard {

class Board {
public:
    Board();
    Board(const Board &) = delete;
    Board &operator=(const Board &) = delete;

    // Power-on reset of every device and of the core; memory keeps its contents.
    void reset();

    Log log;
    Clock clock;
    Bus bus;
    Intc intc;
    SysCtl sysctl;
    SysConfig sysconfig;
    Ports ports;
    Iis iis;
    NativeCpu cpu;
};

}  // namespace vboard
