// The GDB server on the command line of the front ends: --gdb PORT and
// --gdb-wait.
#pragma once

#include "board/board.h"
#include "cpu/cpu.h"
#include "gdb/gdb_cpu.h"

#include <CLI/CLI.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace vboard::apps {

struct GdbOption {
    std::optional<uint16_t> port;  // none: no server, no port opened
    bool wait = false;             // halt before the first instruction
};

// Adds --gdb and --gdb-wait; returns --gdb, for options that need it.
CLI::Option *add_gdb_options(CLI::App &app, GdbOption &option);

// `cpu`, the ARM core, under a GDB server as `option` asks, or null when it
// asks for none. Says on stderr, as `program`, where the server listens.
// Throws std::runtime_error when `cpu` is not the ARM core or the port
// cannot be had.
std::unique_ptr<gdb::GdbCpu> start_gdb(const GdbOption &option, Board &board, Cpu &cpu, std::string_view program);

}  // namespace vboard::apps
