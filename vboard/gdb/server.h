// A GDB remote-protocol server for one DebugTarget, on 127.0.0.1 only.
//
// run() drives the target: while it runs, in slices of virtual time with the
// connection looked at between slices (a new debugger halts the target, as
// does the interrupt byte); while it is halted, virtual time stands still and
// the server waits for the debugger's commands, calling an idle function now
// and then (a window keeps drawing). run() returns at the deadline of the
// target's run, keeping the debugger attached for the next call, or at the
// end of the run, which the debugger is told. One debugger at a time:
// another one that connects meanwhile is closed at once. Detaching, or a
// connection that drops, takes the debugger's break- and watchpoints away
// and lets the target run on; a later debugger may attach again. Everything
// runs on the caller's thread.
//
// What a debugger can make the server hold is bounded: packets that come
// while the target runs wait for the halt, at most kMaxDeferred of them, and
// replies the debugger has not read yet, at most kMaxUnsent bytes (the
// connection never blocks the server). A debugger past either bound is
// dropped with a message, and the board runs on. Every wait (halted, for a
// debugger, or seeing one off) looks at the stop request now and then, so a
// run can always be ended from outside.
#pragma once

#include "gdb/debug_target.h"
#include "gdb/packet.h"
#include "gdb/protocol.h"

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>

namespace vboard::gdb {

class Server {
public:
    // Listens on 127.0.0.1:port; port 0 takes a free port (see port()).
    // Throws std::runtime_error saying why it cannot.
    Server(DebugTarget &target, Monitor monitor, uint16_t port);
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    uint16_t port() const { return port_; }

    // The monitor commands of debuggers that attach from now on.
    void set_monitor(Monitor monitor) { monitor_ = std::move(monitor); }

    // Called about every `period` of wall time while the target is halted;
    // when it returns false the run ends ("the window was closed").
    void set_idle(std::function<bool()> idle, std::chrono::milliseconds period);
    // Where the server tells the user what it waits for (default: stderr).
    void set_notice(std::function<void(const std::string &)> notice) { notice_ = std::move(notice); }
    // Looked at while the target runs and in every wait; once it returns
    // true, run() ends (the Ended stop, kStopRequested) without waiting for
    // the debugger, who is told the program exited.
    void set_stop_request(std::function<bool()> requested) { stop_request_ = std::move(requested); }
    static constexpr std::string_view kStopRequested = "stop requested";

    // Before the first run(): the target waits for a debugger before its
    // first instruction.
    void wait_for_debugger();
    // Runs the target under the server until its run reaches its deadline
    // (the Deadline stop), ends (the Ended stop), or a debugger kills it
    // (Ended, "killed by the debugger").
    StopReason run();
    // From inside the target's run: halt at the next instruction boundary
    // and wait for a debugger, telling the user `why`.
    void halt(std::string why);
    // Between runs, when the caller ends the run (its time limit): an
    // attached debugger is told that the program exited, and let go.
    void end(const std::string &why);

    // How long a debugger told of the end is given to leave by itself.
    static constexpr std::chrono::seconds kLinger{5};
    // Packets that may wait while the target runs.
    static constexpr size_t kMaxDeferred = 256;
    // Reply bytes that may wait for the debugger to read them.
    static constexpr size_t kMaxUnsent = 1 << 20;

    bool debugger_attached() const { return client_ >= 0; }

private:
    void accept_client();
    void refuse_extra_client();
    void drop_client(const std::string &why);
    // Reads what the debugger sent, waiting up to `timeout`, and acts on it.
    void serve(std::chrono::milliseconds timeout);
    void on_input(Input input);
    void execute(const std::string &packet);
    void stopped(const StopReason &why);
    // Tells the debugger the run is over and answers it, as for a program
    // that has exited, until it leaves (or kLinger has passed).
    void see_off(const StopReason &end, const std::string &why);
    void send(const std::string &payload);
    void write_raw(std::string_view bytes);
    // Sends what the socket takes now of the replies not yet sent.
    void flush();
    bool stop_requested();
    void tell(const std::string &text);

    DebugTarget &target_;
    Monitor monitor_;
    std::optional<Protocol> protocol_;  // one per connection
    int listener_ = -1;
    int client_ = -1;
    uint16_t port_ = 0;
    PacketReader reader_;
    std::deque<std::string> deferred_;  // packets that came while the target ran
    std::string unsent_;                // replies the socket has not taken yet
    std::string last_sent_;
    static constexpr Picos kSlice = millis(5);  // the target runs between two looks at the connection
    std::function<bool()> idle_;
    std::chrono::milliseconds idle_period_{20};
    std::function<void(const std::string &)> notice_;
    std::function<bool()> stop_request_;
    bool halted_ = false;
    bool seeing_off_ = false;  // the run is over: the debugger may leave
    std::optional<std::string> halt_why_;
    std::optional<StopReason> ended_;
};

}  // namespace vboard::gdb
