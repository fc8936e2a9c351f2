// The debugger's view of the board's memory, through the bus as a JTAG
// probe's accesses go (Bus::debug_load, Bus::debug_store), which the board
// never takes for the firmware's guest errors. Memory is copied as bytes.
// In the device space a read reads each register it touches whole, in the
// widest access the register takes, and keeps the bytes asked for: the read
// goes to the device, so a register whose read changes something (URXH0 or
// IISFIF takes an entry from its FIFO, ADCDAT in read-start mode starts a
// conversion) changes it for the debugger too; a gap between registers or a
// write-only register reads as the bus floats, and nothing reaches a device.
// A write is made in the largest naturally aligned pieces of up to 4 bytes,
// each of which the register map must take (a word register written whole);
// one it refuses fails, having written nothing of it. ROM is read only; an
// address with nothing behind it fails.
#pragma once

#include "machine/bus.h"

#include <cstdint>
#include <span>

namespace vboard::gdb {

// Both throw MemoryError at the first address that fails, having done what came before it.
void read_bus(Bus &bus, uint32_t address, std::span<uint8_t> out);
void write_bus(Bus &bus, uint32_t address, std::span<const uint8_t> bytes);

}  // namespace vboard::gdb
