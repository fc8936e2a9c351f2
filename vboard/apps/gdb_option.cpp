/*
 * Binds --gdb and --gdb-wait to a GdbOption and, after the parse, puts the ARM core behind a GDB
 * server on the chosen port.
 */
#include "gdb_option.h"

#include "cpu/arm_cpu.h"

#include <iostream>
#include <stdexcept>
#include <string>

namespace vboard::apps {

CLI::Option *add_gdb_options(CLI::App &app, GdbOption &option) {
    CLI::Option *gdb = app.add_option("--gdb", option.port,
                                      "serve GDB's remote protocol on 127.0.0.1:PORT (0: a free port, which is printed); "
                                      "needs --cpu arm")
                           ->type_name("PORT")
                           ->check(CLI::Range(0, 65535));
    app.add_flag("--gdb-wait", option.wait, "halt before the first instruction until a debugger continues")->needs(gdb);
    return gdb;
}

std::unique_ptr<gdb::GdbCpu> start_gdb(const GdbOption &option, Board &board, Cpu &cpu, std::string_view program) {
    if (!option.port) return nullptr;
    auto *arm = dynamic_cast<ArmCpu *>(&cpu);
    if (arm == nullptr) throw std::runtime_error("--gdb debugs the board image: use it with --cpu arm");
    auto debugged = std::make_unique<gdb::GdbCpu>(board, *arm, *option.port);
    const std::string name(program);
    // The handler is kept by the server beyond this call, so it captures a string of its own;
    // `program` is only a view.
    debugged->server().set_notice([name](const std::string &text) { std::cerr << name << ": " << text << "\n"; });
    std::cerr << name << ": GDB server on 127.0.0.1:" << debugged->port() << "\n";
    // Comes after the port is printed: with --gdb 0 the user has no other way to learn where to
    // attach.
    if (option.wait) debugged->server().wait_for_debugger();
    return debugged;
}

}  // namespace vboard::apps
