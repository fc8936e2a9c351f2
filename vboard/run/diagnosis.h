// What the board saw go wrong in a run, told to the firmware's author: each
// guest error and unimplemented feature the models reported, once, with its
// count, when it first came and where (the register, the PC named by the
// image's symbols), as lines for the terminal and as JSON for summary.json.
#pragma once

#include "board/symbols.h"
#include "cpu/cpu.h"
#include "machine/log.h"

#include <string>
#include <vector>

namespace vboard {

// "guest error: uart0: write to UTXH0 with the transmit FIFO full: byte 0x41
// lost (at UTXH0; 3 times, first at 1.234567 s; by 0x0c100534 in
// uart_putch(char) at firmware/BSP/src/uart.cpp:45)".
// `symbols` may be null (the host build: no PC to name).
std::string describe_finding(const Log::Entry &entry, const Symbols *symbols);

// Every guest error, then every unimplemented feature, at most `limit` lines,
// then a line saying how many more there are.
std::vector<std::string> finding_lines(const Log &log, const Symbols *symbols, size_t limit);

// The entries of `kind` as a JSON array of objects: device, register, what,
// count, first_time_s, and pc, function, file and line where they are known.
// `indent` goes before each of the array's lines after the first.
std::string findings_json(const Log &log, Log::Kind kind, const Symbols *symbols, const std::string &indent);

// The story of a fatal error or a hang, as lines after the one that names it:
// the fault the CPU ran into (the exception, its time, mode and PC named by
// the symbols, the data address, the registers), or for a hang the PC where
// the firmware waits; then the last guest errors and refusals of the bus
// before it. Empty when there is nothing to tell (the host build, a clean log).
std::vector<std::string> fault_story(const std::optional<Fault> &fault, std::optional<uint32_t> waiting_at,
                                     const Log &log, const Symbols *symbols);

// The fault as a JSON object (null for none).
std::string fault_json(const std::optional<Fault> &fault, const Symbols *symbols);

}  // namespace vboard
