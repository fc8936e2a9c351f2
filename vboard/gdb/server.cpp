/*
 * Runs a debug target and its debugger connection in one loop on one thread. run() alternates
 * between looking at the socket and running a slice of the target. Bytes read by serve() become
 * inputs, which on_input() acknowledges and then executes or defers, and replies leave through
 * send(), write_raw() and flush(). The methods steer the loop through two fields: halted_ decides
 * whether the target runs, and ended_ makes run() return. Where a connection is lost, halted_ is
 * cleared as well, or the board would stand still with nobody to resume it.
 */
#include "gdb/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <utility>

namespace vboard::gdb {

namespace {

std::string errno_text() { return std::strerror(errno); }

}  // namespace

Server::Server(DebugTarget &target, Monitor monitor, uint16_t port)
    : target_(target), monitor_(std::move(monitor)), notice_([](const std::string &text) { std::cerr << text << "\n"; }) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) throw std::runtime_error("cannot open a socket for the GDB server: " + errno_text());
    const int yes = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (bind(listener_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(listener_, 1) != 0) {
        // The text is taken before close(), which may overwrite errno. The socket is closed by
        // hand because the destructor does not run for an object whose constructor throws.
        const std::string why = errno_text();
        close(listener_);
        throw std::runtime_error("cannot listen for GDB on 127.0.0.1:" + std::to_string(port) + ": " + why);
    }
    socklen_t len = sizeof addr;
    // With port 0 the kernel has picked the port, so the real number is read back for port() and
    // the messages.
    getsockname(listener_, reinterpret_cast<sockaddr *>(&addr), &len);
    port_ = ntohs(addr.sin_port);
}

Server::~Server() {
    if (client_ >= 0) close(client_);
    close(listener_);
}

// The period is also the poll timeout while halted, so it bounds how late a stop request or a
// closed window is noticed.
void Server::set_idle(std::function<bool()> idle, std::chrono::milliseconds period) {
    idle_ = std::move(idle);
    idle_period_ = period;
}

void Server::tell(const std::string &text) {
    if (notice_) notice_(text);
}

// Only records the reason and asks the target to stop. The halt itself happens when run_slice()
// returns a stop and stopped() uses up the reason.
void Server::halt(std::string why) {
    halt_why_ = std::move(why);
    target_.halt_soon();
}

void Server::end(const std::string &why) { see_off(StopReason::ended(why), why); }

bool Server::stop_requested() { return stop_request_ && stop_request_(); }

void Server::see_off(const StopReason &end, const std::string &why) {
    if (client_ < 0) return;
    // Goes out before the wait, so the debugger learns of the end even if a stop request ends the
    // loop at once.
    send(protocol_->stop_reply(end));
    halted_ = true;  // for good: what comes now is answered at once
    seeing_off_ = true;
    const auto until = std::chrono::steady_clock::now() + kLinger;
    while (client_ >= 0 && std::chrono::steady_clock::now() < until && !stop_requested()) {
        serve(std::chrono::milliseconds(50));
    }
    seeing_off_ = false;
    // Does nothing if the debugger has left by itself, so this message appears only when it had to
    // be cut off.
    drop_client(why.empty() ? "" : why + "; the debugger was told");
    ended_.reset();  // a kill meanwhile ends nothing more
}

void Server::wait_for_debugger() {
    halted_ = true;
    tell("halted before the first instruction; waiting for a debugger on 127.0.0.1:" + std::to_string(port_));
}

StopReason Server::run() {
    for (;;) {
        // Taken before the connection is served, because serving can change halted_. The idle
        // function is asked only if the target was halted both before and after, so not in the
        // pass that attaches a debugger or resumes.
        const bool waiting = halted_;
        if (client_ < 0) {
            pollfd p{listener_, POLLIN, 0};
            if (poll(&p, 1, waiting ? static_cast<int>(idle_period_.count()) : 0) > 0) accept_client();
        } else {
            serve(waiting ? idle_period_ : std::chrono::milliseconds(0));
        }
        // The first end found wins: a kill that serve() has just recorded is not replaced by a
        // closed window or a stop request.
        if (!ended_ && waiting && halted_ && idle_ && !idle_()) ended_ = StopReason::ended("the window was closed");
        if (!ended_ && stop_requested()) ended_ = StopReason::ended(std::string(kStopRequested));
        if (ended_) {
            // Emptied as it is taken, so that a later run() does not end at once on an old reason.
            const StopReason end = *std::exchange(ended_, std::nullopt);
            see_off(end, "");
            return end;
        }
        if (halted_) continue;
        const std::optional<StopReason> stop = target_.run_slice(kSlice);
        if (!stop) continue;
        if (stop->kind == StopReason::Kind::Deadline) return *stop;
        // Goes round once more so that this end leaves through the same exit above, where the
        // debugger is told.
        if (stop->kind == StopReason::Kind::Ended) {
            ended_ = stop;
            continue;
        }
        stopped(*stop);
    }
}

void Server::stopped(const StopReason &why) {
    halted_ = true;
    // Taken out, so the reason is told for this halt only and not repeated at the next one.
    const std::optional<std::string> reason = std::exchange(halt_why_, std::nullopt);
    if (client_ >= 0) {
        if (reason) tell("halted: " + *reason);
        send(protocol_->stop_reply(why));
    } else {
        tell("halted" + (reason ? ": " + *reason : std::string()) + "; waiting for a debugger on 127.0.0.1:" +
             std::to_string(port_));
    }
}

void Server::accept_client() {
    // Non-blocking, so that flush() gets EAGAIN from a full socket instead of stalling the board.
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    const int yes = 1;
    // Replies are small packets the debugger waits for one by one; Nagle's algorithm could hold
    // them back.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    client_ = fd;
    protocol_.emplace(target_, monitor_);
    target_.debugger_attached(true);
    // A half-received packet, deferred commands or unsent replies of the previous connection must
    // not leak into this one.
    reader_ = PacketReader();
    deferred_.clear();
    unsent_.clear();
    last_sent_.clear();
    // A debugger finds the target halted, as after a stop.
    protocol_->stop_reply(StopReason(StopReason::Kind::Halted));
    halted_ = true;
    halt_why_.reset();
    tell("debugger attached on 127.0.0.1:" + std::to_string(port_));
}

// The connection has to be accepted to be closed. Left pending, it would keep the listener
// readable and make each poll in serve() return at once.
void Server::refuse_extra_client() {
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) close(fd);
}

// Leaves halted_ to the caller, since a kill ends the run while a detach lets it go on. protocol_
// stays in place until the next accept, so callers that still build a reply after a drop have a
// valid object; write_raw() then discards the bytes.
void Server::drop_client(const std::string &why) {
    if (client_ < 0) return;
    protocol_->clear_points();
    target_.debugger_attached(false);
    close(client_);
    client_ = -1;
    deferred_.clear();
    unsent_.clear();
    if (!why.empty()) tell(why);
}

void Server::serve(std::chrono::milliseconds timeout) {
    if (halted_) {
        // Deferred packets are answered in the order they came. If one of them resumes the target,
        // the rest wait for the next halt.
        while (!deferred_.empty() && client_ >= 0 && halted_ && !ended_) {
            std::string packet = std::move(deferred_.front());
            deferred_.pop_front();
            execute(packet);
        }
        if (client_ < 0 || !halted_ || ended_) return;
    }
    // POLLOUT is asked for only with bytes waiting. An idle socket is nearly always writable, and
    // poll would return at once instead of waiting out the timeout.
    const short wanted = unsent_.empty() ? POLLIN : POLLIN | POLLOUT;
    pollfd fds[2] = {{client_, wanted, 0}, {listener_, POLLIN, 0}};
    if (poll(fds, 2, static_cast<int>(timeout.count())) <= 0) return;
    if ((fds[0].revents & POLLOUT) != 0) flush();
    if (client_ < 0) return;
    // Hang-ups and errors go through recv() too, which reports them as 0 or -1 and so leads to the
    // one place that drops the client.
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        char buf[4096];
        const ssize_t n = recv(client_, buf, sizeof buf, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        if (n <= 0) {
            drop_client(seeing_off_ ? "" : "the debugger went away; the board runs on");
            halted_ = false;
            return;  // a debugger waiting to connect is taken next time round
        }
        std::vector<Input> inputs;
        reader_.feed(std::string_view(buf, static_cast<size_t>(n)), inputs);
        for (Input &in : inputs) {
            // A packet in this batch may have dropped the client or ended the run; the inputs
            // after it are then discarded.
            if (client_ < 0 || ended_) break;
            on_input(std::move(in));
        }
    }
    if (client_ >= 0 && (fds[1].revents & POLLIN) != 0) refuse_extra_client();
}

void Server::on_input(Input in) {
    // Read before the packet is executed, so a packet that turns acknowledgements off is itself
    // still acknowledged.
    const bool ack = !protocol_->no_ack();
    switch (in.kind) {
        case Input::Kind::Ack: break;
        case Input::Kind::Nack:
            if (!last_sent_.empty()) write_raw(last_sent_);
            break;
        case Input::Kind::Interrupt:
            // An interrupt that arrives when already halted gets no reply; a second stop reply
            // would answer nothing the debugger asked.
            if (!halted_) stopped(StopReason(StopReason::Kind::Interrupted));
            break;
        case Input::Kind::BadChecksum:
            // The minus asks for the packet again. Without acknowledgements the debugger would not
            // resend, so it gets an error reply instead.
            if (ack) write_raw("-");
            else send("E01");
            break;
        case Input::Kind::Malformed:
            if (ack) write_raw("+");
            send("E01");
            break;
        case Input::Kind::Packet:
            if (ack) write_raw("+");
            // The queue must be empty too. If one read brings a packet, an interrupt and another
            // packet while the target runs, the first is deferred, the interrupt halts, and the
            // last has to queue behind the first.
            if (halted_ && deferred_.empty()) {
                execute(in.data);
            } else if (deferred_.size() < kMaxDeferred) {
                deferred_.push_back(std::move(in.data));  // all-stop: answered once halted
            } else {
                drop_client("the debugger sent more than " + std::to_string(kMaxDeferred) +
                            " packets while the board ran; it was dropped, the board runs on");
                halted_ = false;
            }
            break;
    }
}

void Server::execute(const std::string &packet) {
    const Protocol::Reply reply = protocol_->handle(packet);
    for (const std::string &p : reply.packets) send(p);
    switch (reply.then) {
        case Protocol::Then::Stay: break;
        case Protocol::Then::Step: {
            const StopReason why = target_.step();
            // An ended run gets its stop reply from see_off(); sending one here as well would make
            // two.
            if (why.kind == StopReason::Kind::Ended) ended_ = why;  // told on the way out
            else send(protocol_->stop_reply(why));
            break;
        }
        case Protocol::Then::Resume: halted_ = false; break;
        case Protocol::Then::ReverseStep:
        case Protocol::Then::ReverseContinue: {
            const StopReason why =
                reply.then == Protocol::Then::ReverseStep ? target_.reverse_step() : target_.reverse_continue();
            // An O packet is console text in hex, so "hi" and its newline go out as O68690a. It
            // must precede the stop reply, after which the debugger no longer listens for output.
            if (!why.detail.empty()) send("O" + to_hex(why.detail + "\n"));
            send(protocol_->stop_reply(why));
            break;
        }
        case Protocol::Then::Detach:
            drop_client("debugger detached; the board runs on");
            halted_ = false;
            break;
        case Protocol::Then::Kill:
            drop_client("");  // GDB waits for no reply
            ended_ = StopReason::ended("killed by the debugger");
            break;
    }
}

void Server::send(const std::string &payload) {
    // Kept in its encoded form, so that a Nack can repeat the same bytes.
    last_sent_ = encode_packet(payload);
    write_raw(last_sent_);
}

void Server::write_raw(std::string_view bytes) {
    if (client_ < 0) return;
    // Checked before appending: with 1,048,570 bytes waiting, 6 more still fit the bound of
    // 1,048,576 and 7 drop the client.
    if (unsent_.size() + bytes.size() > kMaxUnsent) {
        drop_client("the debugger does not read its replies (" + std::to_string(unsent_.size()) +
                    " bytes wait); it was dropped, the board runs on");
        halted_ = false;
        return;
    }
    // Joins the end of the queue even if the socket could take it now, so replies never overtake
    // each other.
    unsent_ += bytes;
    flush();
}

void Server::flush() {
    size_t done = 0;
    while (client_ >= 0 && done < unsent_.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE would kill the process.
        const ssize_t n = ::send(client_, unsent_.data() + done, unsent_.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;  // the rest when the socket takes it
        if (n <= 0) {
            drop_client(seeing_off_ ? "" : "the debugger went away; the board runs on");
            halted_ = false;
            return;
        }
        done += static_cast<size_t>(n);
    }
    // Only the part sent is removed. If the socket takes 60 of 100 bytes and then reports EAGAIN,
    // 40 stay and serve() polls for POLLOUT.
    unsent_.erase(0, done);
}

}  // namespace vboard::gdb
