// The commands of GDB's remote protocol that a bare-metal ARM target needs,
// answered on a halted DebugTarget: the features (qSupported, the target
// description with the org.gnu.gdb.arm.core registers r0..r15 and cpsr, no-ack
// mode), the one thread (qC, qfThreadInfo, H, T), stop reasons (?), registers
// (g, G, p, P), memory (m, M, X), break- and watchpoints (Z0..Z4, z0..z4),
// execution (s, c, vCont with c/C/s/S; backwards bs, bc), monitor commands
// (qRcmd), D and k.
// Anything else gets the empty reply that tells GDB it is not supported; a
// malformed command gets "E01", a memory access that fails "E02", a refused
// break- or watchpoint or register write "E03", a failed monitor command its message as
// console output and "E04". Once the end of the run has been reported ("W00",
// the program exited), the rest gets "E05" but for '?', the thread list,
// detach and kill.
//
// handle() answers one decoded packet and says what the server does next:
// nothing more, step or resume the target (its stop reply is sent when it
// stops), detach or kill.
#pragma once

#include "gdb/debug_target.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vboard::gdb {

// Runs one monitor command line; returns what it prints, throws
// std::exception with a message a user can act on.
using Monitor = std::function<std::string(std::string_view line)>;

class Protocol {
public:
    enum class Then { Stay, Step, Resume, ReverseStep, ReverseContinue, Detach, Kill };
    struct Reply {
        std::vector<std::string> packets;  // payloads, in order
        Then then = Then::Stay;
    };

    Protocol(DebugTarget &target, Monitor monitor);

    Reply handle(std::string_view packet);
    // The stop reply for `why`; also what '?' answers until the next stop.
    std::string stop_reply(const StopReason &why);
    bool no_ack() const { return no_ack_; }
    // Drops every break- and watchpoint GDB set (on detach or a lost connection).
    void clear_points();

    static const std::string &target_xml();

private:
    struct Point {
        char type;  // '0'..'4'
        uint32_t address;
        uint32_t length;
        bool operator==(const Point &) const = default;
    };

    std::string read_registers();
    std::string write_registers(std::string_view hex);
    std::string read_register(std::string_view args);
    std::string write_register(std::string_view args);
    std::string read_memory(std::string_view args);
    std::string write_memory(std::string_view args, bool binary);
    std::string point(std::string_view args, bool insert);
    std::string features_read(std::string_view args);
    Reply resume(std::string_view args, bool step);
    Reply vcont(std::string_view args);
    Reply monitor(std::string_view hex);
    Reply after_the_end(std::string_view packet);

    DebugTarget &target_;
    Monitor monitor_;
    bool no_ack_ = false;
    bool exited_ = false;  // the Ended stop was reported: the program is gone
    bool swbreak_ = false, hwbreak_ = false;  // GDB takes the breakpoint kind in stop replies
    std::string last_stop_ = "S05";
    std::vector<Point> points_;
};

}  // namespace vboard::gdb
