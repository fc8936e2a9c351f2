// The debugger's view of the board's memory, through the bus as a JTAG
// debugger's accesses would go: memory is copied as bytes; the device space
// is accessed in the largest naturally aligned pieces of up to 4 bytes, so
// that a word register read or written as a word is one access. A device
// read goes to the device: a register whose read changes something (URXH0 or
// IISFIF takes an entry from its FIFO, ADCDAT in read-start mode starts a
// conversion) changes it for the debugger too. ROM is read only; an address
// with nothing behind it fails.
#pragma once

#include "bus.h"

#include <cstdint>
#include <span>

namespace vboard::gdb {

// Both throw MemoryError at the first address that fails, having done what came before it.
void read_bus(Bus &bus, uint32_t address, std::span<uint8_t> out);
void write_bus(Bus &bus, uint32_t address, std::span<const uint8_t> bytes);

}  // namespace vboard::gdb
