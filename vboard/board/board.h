// The S3CEV40 board: the S3C44B0X's devices, the board's own peripherals and
// memories on one bus, and one virtual clock, put together from one table
// (board.cpp) of each device's window and the interrupt sources its lines
// drive. The CPU that runs the firmware (cpu/cpu.h) drives the board from
// outside.
#pragma once

#include "machine/bus.h"
#include "machine/clock.h"
#include "devices/adc.h"
#include "devices/bdma.h"
#include "devices/iis.h"
#include "devices/intc.h"
#include "devices/keypad.h"
#include "devices/lcd.h"
#include "devices/memctl.h"
#include "devices/leds.h"
#include "devices/ports.h"
#include "devices/segs_latch.h"
#include "devices/sysctl.h"
#include "devices/timers.h"
#include "devices/touch_panel.h"
#include "devices/uda1341.h"
#include "devices/uart.h"
#include "devices/watchdog.h"
#include "machine/log.h"
#include "board/time_shares.h"

#include <vector>

namespace vboard {

class Board {
public:
    // `fixed_memory`: SDRAM and SRAM at their own addresses in the host, as
    // the native CPU needs them (one such board a process); without, for a
    // board only the ARM core runs on.
    explicit Board(bool fixed_memory = true);
    Board(const Board &) = delete;
    Board &operator=(const Board &) = delete;

    // Power-on reset of every device; pending events are dropped and memory
    // keeps its contents.
    void reset();
    // The chip's reset line: every device at power-on, each dropping its own
    // events; the rest of the clock's events (a script's, keys held) stay.
    void reset_chip();

    // Saves or restores the clock, the memories and every model (StateIo);
    // the image's ROM and the wiring are the board's as built.
    void state(StateIo &io);
    // The device models' part of it: what an input from outside changes.
    void models_state(StateIo &io);

    // What the codec's DAC played, at the interface's frame rate (for audio.wav).
    const Uda1341::Played &audio() const { return codec.played(); }

    Log log;
    Clock clock;
    Bus bus;
    Intc intc;
    SysCtl sysctl;
    SysConfig sysconfig;
    MemCtl memctl;
    Ports ports;
    Iis iis;
    Bdma bdma;
    Uda1341 codec;
    Uart uart;
    Watchdog watchdog;
    SegsLatch segs;
    Leds leds;
    Timers timers;
    Lcd lcd;
    Keypad keypad;
    Adc adc;
    TouchPanel touch_panel;
    // Fed by the CPU: handlers, IDLE and FIFO waits.
    TimeShares shares;

private:
    std::vector<Device *> devices_;  // in the order of the table: the reset order
};

}  // namespace vboard
