// The GDB server over a real TCP connection, with a fake target run by the
// server on a thread of its own and the test as the debugger.
#include "fake_debug_target.h"
#include "gdb/packet.h"
#include "gdb/server.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

namespace {

using namespace std::chrono_literals;
using vboard::gdb::Input;
using vboard::gdb::Server;
using vboard::gdb::StopReason;

// The debugger's end: packets out, replies back, acknowledgements counted.
class Client {
public:
    explicit Client(uint16_t port, const char *address = "127.0.0.1") {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, address, &a.sin_addr);
        connected = connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        const int yes = 1;  // as GDB does: each packet leaves at once
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        timeval tv{10, 0};  // a test that waits longer has failed
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~Client() { leave(); }
    void leave() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

    void raw(std::string_view bytes) { ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size())); }
    std::string ask(std::string_view payload) {
        raw(vboard::gdb::encode_packet(payload));
        return reply();
    }
    // The next packet from the server; "(closed)" when the connection ends.
    std::string reply() {
        for (;;) {
            while (!inputs_.empty()) {
                Input in = std::move(inputs_.front());
                inputs_.erase(inputs_.begin());
                if (in.kind == Input::Kind::Ack) ++acks;
                if (in.kind == Input::Kind::Nack) ++nacks;
                if (in.kind == Input::Kind::Packet) {
                    if (ack_mode) raw("+");
                    return in.data;
                }
            }
            char buf[4096];
            const ssize_t n = recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) return "(closed)";
            reader_.feed(std::string_view(buf, static_cast<size_t>(n)), inputs_);
        }
    }
    void no_ack() {
        EXPECT_EQ(ask("QStartNoAckMode"), "OK");
        ack_mode = false;
    }
    uint32_t reg(int n) {
        char packet[8];
        std::snprintf(packet, sizeof packet, "p%x", n);
        return vboard::gdb::parse_le_hex(ask(packet)).value_or(0xdeadbeef);
    }

    bool connected = false;
    bool ack_mode = true;
    int acks = 0, nacks = 0;

private:
    int fd_;
    vboard::gdb::PacketReader reader_;
    std::vector<Input> inputs_;
};

// The server running the fake target on its own thread.
class ServerTest : public ::testing::Test {
protected:
    void start(bool halted) {
        server.set_notice([this](const std::string &text) {
            std::lock_guard lock(mutex_);
            notices_.push_back(text);
            cv_.notify_all();
        });
        server.set_idle([this] { return ++idles < idle_limit || !server.debugger_attached(); }, 2ms);
        if (halted) server.wait_for_debugger();
        result_ = std::async(std::launch::async, [this] {
            for (;;) {
                StopReason r = server.run();
                if (r.kind != StopReason::Kind::Deadline) return r;
                ++deadlines;
            }
        });
    }
    // Waits until the server has said something containing `text`.
    bool told(const std::string &text) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, 10s, [&] {
            for (const auto &n : notices_)
                if (n.find(text) != std::string::npos) return true;
            return false;
        });
    }
    // Until `done` holds; false after 10 s of wall time (a test that waits longer has failed).
    static bool eventually(const std::function<bool()> &done) {
        for (const auto until = std::chrono::steady_clock::now() + 10s; !done();) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }
    // Counts the target's instructions where the test's thread can see them.
    void count_instructions() {
        target.on_instruction = [this](uint64_t n) { executed = n; };
    }
    StopReason finish() {
        EXPECT_EQ(result_.wait_for(10s), std::future_status::ready);
        return result_.get();
    }
    ~ServerTest() override {
        // Ends a run that a test left going. A debugger that has just left
        // may still hold the server for a moment: knock until let in.
        while (result_.valid() && result_.wait_for(0s) != std::future_status::ready) {
            Client killer(server.port());
            if (killer.ask("?") != "(closed)") {
                killer.raw(vboard::gdb::encode_packet("k"));
                result_.wait();
            }
        }
    }

    FakeTarget target;
    Server server{target, [](std::string_view) { return std::string("ok"); }, 0};
    std::atomic<int> idles{0};
    int idle_limit = INT_MAX;       // idle calls until the "window" closes, once a debugger is there
    std::atomic<int> deadlines{0};  // run() calls that returned at the target's deadline
    std::atomic<uint64_t> executed{0};  // the target's instructions, with count_instructions()

private:
    std::future<StopReason> result_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> notices_;
};

// 127.0.0.2 is this machine too, on every Linux: a server listening on any
// address would answer there, one on 127.0.0.1 does not.
TEST_F(ServerTest, ListensOnTheLoopbackOnly) {
    ASSERT_NE(server.port(), 0);
    Client local(server.port());
    EXPECT_TRUE(local.connected);
    Client other_loopback(server.port(), "127.0.0.2");
    EXPECT_FALSE(other_loopback.connected) << "the server answers on 127.0.0.2";
    ifaddrs *list = nullptr;
    ASSERT_EQ(getifaddrs(&list), 0);
    for (ifaddrs *i = list; i != nullptr; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(i->ifa_addr)->sin_addr, text, sizeof text);
        if (std::string(text).starts_with("127.")) continue;
        Client outside(server.port(), text);
        EXPECT_FALSE(outside.connected) << "the server answers on " << text;
    }
    freeifaddrs(list);
}

TEST_F(ServerTest, PortInUseIsAClearError) {
    try {
        Server second(target, nullptr, server.port());
        FAIL() << "a second server took port " << server.port();
    } catch (const std::runtime_error &e) {
        EXPECT_NE(std::string(e.what()).find("127.0.0.1:" + std::to_string(server.port())), std::string::npos) << e.what();
    }
}

TEST_F(ServerTest, AttachHaltsAndTimeStandsStillUntilContinue) {
    count_instructions();
    start(false);
    Client gdb(server.port());
    EXPECT_EQ(gdb.ask("?"), "T05thread:1;");
    const uint32_t at_attach = gdb.reg(0);
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(gdb.reg(0), at_attach);  // halted: nothing executed meanwhile
    EXPECT_GT(gdb.acks, 0);
    gdb.no_ack();
    const int acks = gdb.acks;
    gdb.raw(vboard::gdb::encode_packet("c"));
    ASSERT_TRUE(eventually([&] { return executed.load() > at_attach; })) << "continued, the target ran nothing";
    gdb.raw("\x03");
    EXPECT_EQ(gdb.reply(), "T02thread:1;");
    EXPECT_GT(gdb.reg(0), at_attach);
    EXPECT_EQ(gdb.acks, acks);  // none in no-ack mode
    gdb.raw(vboard::gdb::encode_packet("k"));
    const StopReason end = finish();
    EXPECT_EQ(end.kind, StopReason::Kind::Ended);
    EXPECT_EQ(end.detail, "killed by the debugger");
}

TEST_F(ServerTest, BreakpointStepWatchpointAndDetach) {
    target.put_word(0x120, 0xaa000010);  // stores to 0x10
    start(true);
    EXPECT_TRUE(told("waiting for a debugger on 127.0.0.1:" + std::to_string(server.port())));
    Client gdb(server.port());
    gdb.ask("qSupported:swbreak+;hwbreak+");
    EXPECT_EQ(gdb.ask("?"), "T05thread:1;");
    EXPECT_EQ(gdb.reg(0), 0u);  // halted before the first instruction
    EXPECT_EQ(gdb.ask("Z0,110,4"), "OK");
    EXPECT_EQ(gdb.ask("c"), "T05swbreak:;thread:1;");
    EXPECT_EQ(gdb.reg(15), 0x110u);
    EXPECT_EQ(gdb.ask("s"), "T05thread:1;");
    EXPECT_EQ(gdb.reg(15), 0x114u);
    EXPECT_EQ(gdb.ask("z0,110,4"), "OK");
    EXPECT_EQ(gdb.ask("Z2,10,1"), "OK");
    EXPECT_EQ(gdb.ask("c"), "T05watch:10;thread:1;");
    EXPECT_EQ(gdb.reg(15), 0x124u);
    const uint32_t at_detach = gdb.reg(0);
    EXPECT_EQ(gdb.ask("D"), "OK");
    EXPECT_TRUE(told("detached"));

    // The target ran on without the debugger's watchpoint; another debugger may attach.
    Client again(server.port());
    EXPECT_EQ(again.ask("?"), "T05thread:1;");
    EXPECT_GT(again.reg(0), at_detach + 10);
    target.end_after = target.executed + 1000;  // set while halted: the run is over soon after it goes on
    EXPECT_EQ(again.ask("c"), "W00");  // the run ends with the debugger attached
    // What GDB asks of a program that has exited.
    EXPECT_EQ(again.ask("qfThreadInfo"), "l");
    EXPECT_EQ(again.ask("?"), "W00");
    EXPECT_EQ(again.ask("g"), "E05");
    again.leave();
    EXPECT_EQ(finish().detail, "script finished");
    EXPECT_TRUE(target.watchpoints.empty());
}

TEST_F(ServerTest, BadInputIsAnsweredAndTheSessionGoesOn) {
    start(true);
    Client gdb(server.port());
    gdb.raw("$g#00");  // wrong checksum: asked again
    gdb.raw("$}#7d");  // malformed escape: an error
    EXPECT_EQ(gdb.reply(), "E01");
    EXPECT_EQ(gdb.nacks, 1);
    gdb.raw("-");  // lost: sent again
    EXPECT_EQ(gdb.reply(), "E01");
    gdb.raw("garbage between packets\r\n\x01\x02");
    gdb.raw("$" + std::string(3 * vboard::gdb::kMaxPacket, 'a') + "#00");  // too long on the wire
    EXPECT_EQ(gdb.reply(), "E01");
    gdb.raw(vboard::gdb::encode_packet(std::string(vboard::gdb::kMaxPacket + 1, 'a')));  // too long once expanded
    EXPECT_EQ(gdb.reply(), "E01");
    EXPECT_EQ(gdb.ask("m0,4zz"), "E01");
    EXPECT_EQ(gdb.ask("qRcmd,6869"), vboard::gdb::to_hex("ok\n"));
    EXPECT_EQ(gdb.ask("g").size(), 17u * 8);
}

TEST_F(ServerTest, AnotherDebuggerIsTurnedAway) {
    start(true);
    Client first(server.port());
    EXPECT_EQ(first.ask("?"), "T05thread:1;");
    Client second(server.port());
    second.raw(vboard::gdb::encode_packet("?"));
    EXPECT_EQ(second.reply(), "(closed)");
    EXPECT_EQ(first.ask("?"), "T05thread:1;");
}

TEST_F(ServerTest, ALostConnectionLetsTheTargetRunOn) {
    target.end_after = 2000;
    start(true);
    {
        Client gdb(server.port());
        EXPECT_EQ(gdb.ask("Z0,110,4"), "OK");
    }
    // The breakpoint went with the debugger: the run reaches its end.
    EXPECT_EQ(finish().detail, "script finished");
    EXPECT_TRUE(target.breakpoints.empty());
}

TEST_F(ServerTest, TheDebuggerStaysAttachedAcrossDeadlines) {
    target.pause_at = 5000;
    count_instructions();
    start(false);
    Client gdb(server.port());
    EXPECT_EQ(gdb.ask("?"), "T05thread:1;");
    gdb.raw(vboard::gdb::encode_packet("c"));
    ASSERT_TRUE(eventually([&] { return executed.load() > 5000; })) << "the run did not go on past the deadline";
    gdb.raw("\x03");
    EXPECT_EQ(gdb.reply(), "T02thread:1;");  // nothing in between: the deadline is the caller's
    EXPECT_GT(gdb.reg(0), 5000u);
    EXPECT_EQ(deadlines.load(), 1);
}

TEST_F(ServerTest, ClosingTheWindowWhileHaltedEndsTheRun) {
    idle_limit = 5;
    start(true);
    Client gdb(server.port());
    EXPECT_EQ(gdb.ask("?"), "T05thread:1;");
    EXPECT_EQ(gdb.reply(), "W00");
    EXPECT_EQ(gdb.ask("D"), "OK");
    EXPECT_EQ(finish().detail, "the window was closed");
}

TEST_F(ServerTest, HaltFromInsideTheRunWaitsForADebugger) {
    target.end_after = 1000;
    target.on_instruction = [this](uint64_t n) {
        if (n == 250) server.halt("quick.kuvo:3: expected marker 5 on, saw off");
    };
    start(false);
    ASSERT_TRUE(told("halted: quick.kuvo:3: expected marker 5 on, saw off; waiting for a debugger on 127.0.0.1:" +
                     std::to_string(server.port())));
    EXPECT_TRUE(eventually([&] { return idles.load() > 0; })) << "the window's idle work stopped while halted";
    Client gdb(server.port());
    EXPECT_EQ(gdb.ask("?"), "T05thread:1;");
    EXPECT_EQ(gdb.reg(0), 250u);
    EXPECT_EQ(gdb.ask("c"), "W00");
    gdb.raw(vboard::gdb::encode_packet("k"));
    EXPECT_EQ(finish().detail, "script finished");  // a kill after the end ends nothing more
}

// What a debugger can make the server hold is bounded: one that floods it
// with packets while the board runs, or asks and never reads the replies, is
// dropped with a message, and the board runs on.
struct Misbehaviour {
    const char *name;
    void (*act)(Client &);
    const char *notice;
};

class MisbehavingDebugger : public ServerTest, public ::testing::WithParamInterface<Misbehaviour> {};

TEST_P(MisbehavingDebugger, IsDroppedAndTheBoardRunsOn) {
    for (size_t i = 0; i < target.memory.size(); ++i) target.memory[i] = static_cast<uint8_t>(i * 7);  // no runs to shorten
    start(true);
    {
        Client gdb(server.port());
        gdb.no_ack();
        GetParam().act(gdb);
        EXPECT_TRUE(told(GetParam().notice));
    }
    Client again(server.port());
    EXPECT_EQ(again.ask("?"), "T05thread:1;");
    EXPECT_GT(again.reg(0), 0u) << "the board ran on";
}

INSTANTIATE_TEST_SUITE_P(
    Table, MisbehavingDebugger,
    ::testing::Values(Misbehaviour{"PacketsWhileTheBoardRuns",
                                   [](Client &gdb) {
                                       std::string flood = vboard::gdb::encode_packet("c");
                                       for (size_t i = 0; i <= Server::kMaxDeferred; ++i) {
                                           flood += vboard::gdb::encode_packet("?");
                                       }
                                       gdb.raw(flood);
                                   },
                                   "packets while the board ran; it was dropped, the board runs on"},
                      Misbehaviour{"RepliesNeverRead",
                                   [](Client &gdb) {
                                       const std::string ask = vboard::gdb::encode_packet("m0,1000");  // 8 KB each
                                       std::string flood;
                                       for (size_t i = 0; i < 16 * Server::kMaxUnsent / 0x2000; ++i) flood += ask;  // past the socket buffers too
                                       gdb.raw(flood);
                                   },
                                   "the debugger does not read its replies"}),
    [](const ::testing::TestParamInfo<Misbehaviour> &info) { return std::string(info.param.name); });

// The stop request ends the run in every wait: halted for a debugger that is
// not there, or for one that is attached (and is told), at once.
TEST_F(ServerTest, TheStopRequestEndsEveryWait) {
    for (const bool attached : {false, true}) {
        SCOPED_TRACE(attached ? "a debugger attached" : "no debugger");
        std::atomic<bool> stop{false};
        server.set_stop_request([&stop] { return stop.load(); });
        start(true);
        std::optional<Client> gdb;
        if (attached) {
            gdb.emplace(server.port());
            EXPECT_EQ(gdb->ask("?"), "T05thread:1;");
        }
        const int idle = idles.load();
        ASSERT_TRUE(eventually([&] { return idles.load() > idle; })) << "the server is not waiting";
        stop = true;
        const StopReason end = finish();
        EXPECT_EQ(end.kind, StopReason::Kind::Ended);
        EXPECT_EQ(end.detail, Server::kStopRequested);
        if (gdb) {
            EXPECT_EQ(gdb->reply(), "W00");
        }
        server.set_stop_request(nullptr);
    }
}

}  // namespace
