// A memory-mapped device of the board: a register window on the bus.
//
// Every model has one shape: a register map (registers.h) that the bus checks
// each access against, and a RegisterFile of it that holds the registers
// (reset, read back and written as the map says; a model with nothing to hold,
// as the keypad's matrix read from its contacts, has none);
// read(offset, size) / write(offset, size, value) as one switch on the offset
// for what an access does besides (a value worked out at the read, what a
// write sets going); reset() to the power-on state; state() saving the
// register file whole with what else the model keeps; and its interrupt
// request lines, wired by the board's table, driven from one place in the
// model (update_irq() for lines that follow state; the event's own handler
// for a line that pulses).
#pragma once

#include "machine/irq_line.h"
#include "machine/registers.h"
#include "machine/snapshot.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace vboard {

class Device {
public:
    virtual ~Device() = default;
    virtual std::string_view name() const = 0;
    // The window's registers, in increasing offset order.
    virtual std::span<const Register> registers() const = 0;
    // offset is relative to the window's base; size is 1, 2 or 4 bytes. With a
    // register map, the bus calls these only for accesses that the map allows.
    virtual uint32_t read(uint32_t offset, unsigned size) = 0;
    virtual void write(uint32_t offset, unsigned size, uint32_t value) = 0;
    // Power-on state.
    virtual void reset() = 0;
    // Saves or restores (StateIo) every register, FIFO, counter and pending
    // event of the model: what it does from then on follows from them alone.
    virtual void state(StateIo &io) = 0;
    // The device's interrupt request lines, in the order its header lists
    // them; the board's wiring table connects each to a source.
    virtual std::span<IrqLine> irq_lines() { return {}; }
};

// What a bus master (a CPU, the LCD controller's fetch, DMA) sees of memory.
class MemoryView {
public:
    virtual uint32_t load(uint32_t addr, unsigned size) = 0;
    virtual void store(uint32_t addr, unsigned size, uint32_t value) = 0;
    // Copies [addr, addr + out.size()) when all of it is memory (no device
    // window, nothing unanswered) and returns true; otherwise reads nothing.
    virtual bool read_memory(uint32_t addr, std::span<uint8_t> out) = 0;

protected:
    ~MemoryView() = default;
};

}  // namespace vboard
