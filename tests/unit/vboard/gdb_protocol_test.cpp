// The remote protocol's commands on a fake target: a table of packets and
// their replies, then the effects that a reply alone does not show.
#include "fake_debug_target.h"
#include "gdb/packet.h"
#include "gdb/protocol.h"

#include <gtest/gtest.h>

namespace {

using vboard::gdb::Protocol;
using vboard::gdb::StopReason;
using vboard::gdb::Watch;
using Then = Protocol::Then;

// Stands in for the board's monitor with the three outcomes the protocol tells apart: text, no
// text, and a refusal thrown as std::invalid_argument.
std::string monitor(std::string_view line) {
    if (line == "time") return "virtual time 1.5 s";
    if (line == "quiet") return "";
    throw std::invalid_argument("monitor: unknown command '" + std::string(line) + "'");
}

class ProtocolTest : public ::testing::Test {
protected:
    ProtocolTest() {
        // The bytes a0 to af at 0x100 tell neighbouring addresses apart, so that a read which is
        // off by one shows.
        for (uint32_t i = 0; i < 16; ++i) target.memory[0x100 + i] = static_cast<uint8_t>(0xa0 + i);
    }
    // For packets that get exactly one reply and leave the target halted. Commands that run it, or
    // that answer with more than one packet, go to protocol.handle() directly.
    std::string ask(std::string_view packet) {
        Protocol::Reply r = protocol.handle(packet);
        EXPECT_EQ(r.packets.size(), 1u) << packet;
        EXPECT_EQ(r.then, Then::Stay) << packet;
        return r.packets.empty() ? std::string("(none)") : r.packets.back();
    }
    // The protocol is built on the target, so the target has to be declared first.
    FakeTarget target;
    Protocol protocol{target, monitor};
};

// The packet is the bare payload, as the reader hands it over: no '$', no checksum, escapes
// undone.
struct Exchange {
    const char *name;
    std::string packet;
    std::string reply;
};

// Each exchange is a test with its own target and protocol, so the table's order does not matter.
class ExchangeTest : public ProtocolTest, public ::testing::WithParamInterface<Exchange> {};

TEST_P(ExchangeTest, Reply) { EXPECT_EQ(ask(GetParam().packet), GetParam().reply) << GetParam().packet; }

// E01 answers a request that is malformed or out of range, E02 an access to memory that is not
// there. The fake's memory ends at 0x1000: a read of 4 at 0xffe gives the two bytes that exist,
// one at 0x1000 gives E02, and a write across the end fails as a whole. A read of 4 at 0xfffffffe
// would wrap past 32 bits, hence E01. Register numbers are hex: p19 is 25, the CPSR, and p10 is
// 16, which has no register.
INSTANTIATE_TEST_SUITE_P(
    Commands, ExchangeTest,
    ::testing::Values(
        Exchange{"StopReasonAtStart", "?", "S05"},
        Exchange{"ExtendedMode", "!", "OK"},
        Exchange{"ReadPc", "pf", "00010000"},
        Exchange{"ReadR1", "p1", "01010101"},
        Exchange{"ReadCpsrByItsRemoteNumber", "p19", "d3000000"},
        Exchange{"NoRegister16", "p10", "E01"},
        Exchange{"RegisterNumberNotHex", "pz", "E01"},
        Exchange{"WriteRegisterBadValue", "Pf=123", "E01"},
        Exchange{"WriteRegisterNoEquals", "Pf", "E01"},
        Exchange{"WriteAllRegistersShort", "G00", "E01"},
        Exchange{"ReadAllTakesNoArguments", "g0", "E01"},
        Exchange{"ReadMemory", "m100,4", "a0a1a2a3"},
        Exchange{"ReadMemoryPartly", "mffe,4", "0000"},
        Exchange{"ReadMemoryNothingThere", "m1000,4", "E02"},
        Exchange{"ReadMemoryNoLength", "m100", "E01"},
        Exchange{"ReadMemoryBadAddress", "mxyz,4", "E01"},
        Exchange{"ReadMemoryTooLong", "m0,ffffff", "E01"},
        Exchange{"ReadMemoryPastTheTop", "mfffffffe,4", "E01"},
        Exchange{"WriteMemoryOddHex", "M10,2:abc", "E01"},
        Exchange{"WriteMemoryLengthMismatch", "M10,3:abcd", "E01"},
        Exchange{"WriteMemoryNoColon", "M10,2", "E01"},
        Exchange{"WriteMemoryNothingThere", "M1000,1:00", "E02"},
        Exchange{"BinaryWriteProbe", "X100,0:", "OK"},
        Exchange{"BinaryWriteNothingThere", "Xfff,2:ab", "E02"},
        Exchange{"PointTypeUnknown", "Z5,100,4", "E01"},
        Exchange{"PointNoLength", "Z0,100", "E01"},
        Exchange{"WatchpointZeroLength", "Z2,100,0", "E01"},
        Exchange{"RemoveMissingPointIsFine", "z0,104,4", "OK"},
        Exchange{"CurrentThread", "qC", "QC1"},
        Exchange{"ThreadList", "qfThreadInfo", "m1"},
        Exchange{"ThreadListEnd", "qsThreadInfo", "l"},
        Exchange{"Attached", "qAttached", "1"},
        Exchange{"SetThread", "Hg0", "OK"},
        Exchange{"SetThreadAll", "Hc-1", "OK"},
        Exchange{"ThreadAlive", "T1", "OK"},
        Exchange{"OtherThreadNotAlive", "T2", "E01"},
        Exchange{"Symbols", "qSymbol::", "OK"},
        Exchange{"VContActions", "vCont?", "vCont;c;C;s;S"},
        Exchange{"VContUnknownAction", "vCont;r100,200", "E01"},
        Exchange{"VContOtherThreadOnly", "vCont;c:2", "E01"},
        Exchange{"ContinueBadAddress", "cxyz", "E01"},
        Exchange{"UnknownVPacket", "vMustReplyEmpty", ""},
        Exchange{"UnknownQuery", "qTStatus", ""},
        Exchange{"Empty", "", ""},
        Exchange{"FeaturesOtherAnnex", "qXfer:features:read:arm-fpa.xml:0,100", "E00"},
        Exchange{"FeaturesNoRange", "qXfer:features:read:target.xml:", "E01"},
        Exchange{"MonitorOutput", "qRcmd," + vboard::gdb::to_hex("time"), vboard::gdb::to_hex("virtual time 1.5 s\n")},
        Exchange{"MonitorQuiet", "qRcmd," + vboard::gdb::to_hex("quiet"), "OK"},
        Exchange{"MonitorNotHex", "qRcmd,zz", "E01"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ProtocolTest, SupportedFeatures) {
    // The features are looked up one by one, so their order in the reply is free. PacketSize is in
    // hex: 4000 is 16384 bytes.
    const std::string reply = ask("qSupported:multiprocess+;swbreak+;hwbreak+;vContSupported+");
    for (const char *feature : {"PacketSize=4000", "qXfer:features:read+", "QStartNoAckMode+", "swbreak+", "hwbreak+",
                                "ReverseStep+", "ReverseContinue+"}) {
        EXPECT_NE(reply.find(feature), std::string::npos) << feature << " in " << reply;
    }
}

TEST_F(ProtocolTest, BackwardsAndTheStartOfTheRecording) {
    // Going backwards is left to the caller: handle() only says what to do next, and stop_reply()
    // reports the result. Reaching the start of the recording has a reply of its own.
    EXPECT_EQ(protocol.handle("bs").then, Protocol::Then::ReverseStep);
    EXPECT_EQ(protocol.handle("bc").then, Protocol::Then::ReverseContinue);
    // An unknown letter after 'b' is an error, unlike an unknown 'v' or 'q' packet, which gets the
    // empty reply.
    EXPECT_EQ(protocol.handle("bx").packets, std::vector<std::string>{"E01"});
    EXPECT_EQ(protocol.stop_reply(StopReason::no_history()), "T05replaylog:begin;thread:1;");
}

TEST_F(ProtocolTest, TargetDescriptionInChunks) {
    const std::string &xml = Protocol::target_xml();
    EXPECT_NE(xml.find("<feature name=\"org.gnu.gdb.arm.core\">"), std::string::npos);
    // The CPSR is numbered 25 here, which is the 0x19 that the p and P packets use for it. The two
    // have to agree.
    EXPECT_NE(xml.find("<reg name=\"cpsr\" bitsize=\"32\" regnum=\"25\"/>"), std::string::npos);
    EXPECT_NE(xml.find("<reg name=\"r12\""), std::string::npos);
    EXPECT_NE(xml.find("<reg name=\"pc\""), std::string::npos);
    std::string read;
    // Reads as a debugger does, 0x40 bytes at a time, until the 'l' that marks the last piece. A
    // piece marked 'm' must be full, 0x40 characters and the mark, or the fixed step would skip
    // some of the text.
    for (size_t offset = 0;; offset += 0x40) {
        char packet[64];
        std::snprintf(packet, sizeof packet, "qXfer:features:read:target.xml:%zx,40", offset);  // hex on the wire
        const std::string reply = ask(packet);
        // Must come before the first character is looked at: substr(1) throws on an empty string.
        ASSERT_FALSE(reply.empty());
        read += reply.substr(1);
        if (reply[0] == 'l') break;
        ASSERT_EQ(reply[0], 'm');
        ASSERT_EQ(reply.size(), 0x41u);
    }
    EXPECT_EQ(read, xml);
    // An offset past the end is no error: it gives the last piece, empty.
    EXPECT_EQ(ask("qXfer:features:read:target.xml:10000,40"), "l");
}

TEST_F(ProtocolTest, RegistersAllAtOnce) {
    std::string all = ask("g");
    // The block is 17 registers of 8 digits, r0 to pc and then the CPSR. Here the CPSR comes at
    // index 16, although its number in single accesses is 0x19.
    ASSERT_EQ(all.size(), 17u * 8);
    EXPECT_EQ(all.substr(15 * 8, 8), "00010000");  // pc
    EXPECT_EQ(all.substr(16 * 8, 8), "d3000000");  // cpsr
    // Register n starts at digit 8 * n, lowest byte first, so 78563412 becomes 0x12345678 in r2.
    all.replace(2 * 8, 8, "78563412");
    all.replace(16 * 8, 8, "1f000000");
    EXPECT_EQ(ask("G" + all), "OK");
    EXPECT_EQ(target.regs[2], 0x12345678u);
    EXPECT_EQ(target.regs[16], 0x1fu);
    // The same byte order for one register: 00020000 is 0x200.
    EXPECT_EQ(ask("Pf=00020000"), "OK");
    EXPECT_EQ(target.regs[15], 0x200u);
    EXPECT_EQ(ask("P19=13000000"), "OK");
    EXPECT_EQ(target.regs[16], 0x13u);
}

TEST_F(ProtocolTest, MemoryWrites) {
    EXPECT_EQ(ask("M10,2:abcd"), "OK");
    EXPECT_EQ(target.memory[0x10], 0xab);
    EXPECT_EQ(target.memory[0x11], 0xcd);
    // X carries raw bytes (the reader has already undone the escapes).
    EXPECT_EQ(ask(std::string("X20,4:\0#$}", 10)), "OK");
    // The string above has an explicit length, 6 characters of header and 4 of data, because the
    // first data byte is a NUL and would end a plain literal. The protocol must go by the length
    // in the packet in the same way.
    EXPECT_EQ(target.memory[0x20], 0);
    EXPECT_EQ(target.memory[0x21], '#');
    EXPECT_EQ(target.memory[0x22], '$');
    EXPECT_EQ(target.memory[0x23], '}');
}

// Software and hardware breakpoints are remembered separately by the protocol, but at one address
// they share a single breakpoint on the target, which goes when the last of the two is removed.
TEST_F(ProtocolTest, BreakAndWatchpointsReachTheTargetOnce) {
    EXPECT_EQ(ask("Z0,104,4"), "OK");
    EXPECT_EQ(ask("Z1,104,4"), "OK");  // the same address as a hardware breakpoint
    // A repeated request is not counted: the one z0 below undoes both Z0, and only the Z1 keeps
    // the address.
    EXPECT_EQ(ask("Z0,104,4"), "OK");  // again: nothing new
    EXPECT_EQ(target.breakpoints, std::vector<uint32_t>{0x104});
    EXPECT_EQ(ask("z0,104,4"), "OK");
    EXPECT_EQ(target.breakpoints, std::vector<uint32_t>{0x104});  // the Z1 one holds it
    EXPECT_EQ(ask("z1,104,4"), "OK");
    EXPECT_TRUE(target.breakpoints.empty());

    EXPECT_EQ(ask("Z2,10,4"), "OK");
    EXPECT_EQ(ask("Z3,10,4"), "OK");
    EXPECT_EQ(ask("Z4,20,1"), "OK");
    using W = FakeTarget::WatchPoint;
    // The packet numbers map to the kinds 2 write, 3 read and 4 access. Two kinds on the same
    // range stay two watchpoints.
    EXPECT_EQ(target.watchpoints, (std::vector<W>{{Watch::Write, 0x10, 4}, {Watch::Read, 0x10, 4}, {Watch::Access, 0x20, 1}}));
    // Three are set already, so the next is refused by the target, and E03 tells that from a
    // malformed request (E01).
    target.max_watchpoints = 3;
    EXPECT_EQ(ask("Z2,30,4"), "E03");  // the target has no more
    // Removal goes by kind as well as by range: the write watchpoint on the same four bytes stays.
    EXPECT_EQ(ask("z3,10,4"), "OK");
    EXPECT_EQ(target.watchpoints.size(), 2u);
    protocol.clear_points();
    EXPECT_TRUE(target.watchpoints.empty());
}

// The cases share one target and run in order, so the pc carries over: "s" stays at the 0x1a0 set
// by the case before it. An address in the packet moves the pc, but handle() runs nothing; it only
// returns what the caller is to do.
TEST_F(ProtocolTest, ExecutionCommands) {
    struct Case {
        std::string packet;
        Then then;
        uint32_t pc;
    };
    // For vCont the first action that applies to thread 1 counts: in "c:2;s:1" the c is for
    // another thread, so the result is a step. "p1.-1" names all threads of process 1, and so
    // includes it.
    for (const Case &c : std::vector<Case>{{"c", Then::Resume, 0x100},
                                           {"c180", Then::Resume, 0x180},
                                           {"C05;1a0", Then::Resume, 0x1a0},
                                           {"s", Then::Step, 0x1a0},
                                           {"s104", Then::Step, 0x104},
                                           {"S02", Then::Step, 0x104},
                                           {"vCont;s:1", Then::Step, 0x104},
                                           {"vCont;c", Then::Resume, 0x104},
                                           {"vCont;C02:p1.-1", Then::Resume, 0x104},
                                           {"vCont;c:2;s:1", Then::Step, 0x104},
                                           {"D", Then::Detach, 0x104},
                                           {"D;1", Then::Detach, 0x104},
                                           {"k", Then::Kill, 0x104},
                                           {"vKill;1", Then::Kill, 0x104}}) {
        const Protocol::Reply r = protocol.handle(c.packet);
        EXPECT_EQ(r.then, c.then) << c.packet;
        EXPECT_EQ(target.regs[15], c.pc) << c.packet;
        // Resuming and stepping have no reply yet, since the stop reply comes when the target
        // halts again. Detach and vKill are acknowledged at once, while plain k gets no answer.
        const bool ok_reply = c.then == Then::Detach || c.packet.starts_with("vKill");
        EXPECT_EQ(r.packets, ok_reply ? std::vector<std::string>{"OK"} : std::vector<std::string>{}) << c.packet;
    }
}

TEST_F(ProtocolTest, StopReplies) {
    // The swbreak and hwbreak forms are used only once the debugger has announced them, so this
    // has to come before the stops.
    ask("qSupported:swbreak+;hwbreak+");
    // The target starts with its pc at 0x100, and the kind of point set there decides how a
    // breakpoint stop is reported: Z0 gives swbreak and Z1 hwbreak.
    ask("Z0,100,4");
    using Kind = StopReason::Kind;
    EXPECT_EQ(protocol.stop_reply(StopReason(Kind::Breakpoint)), "T05swbreak:;thread:1;");
    // '?' repeats the last stop reply, whatever kind of stop it was.
    EXPECT_EQ(ask("?"), "T05swbreak:;thread:1;");
    ask("z0,100,4");
    ask("Z1,100,4");
    EXPECT_EQ(protocol.stop_reply(StopReason(Kind::Breakpoint)), "T05hwbreak:;thread:1;");
    // The address is plain hex, highest digit first and without leading zeros, unlike register
    // values: 0x0c001234 becomes c001234, and zero is a single 0.
    EXPECT_EQ(protocol.stop_reply(StopReason::watchpoint(Watch::Write, 0x0c001234)), "T05watch:c001234;thread:1;");
    EXPECT_EQ(protocol.stop_reply(StopReason::watchpoint(Watch::Read, 0x10)), "T05rwatch:10;thread:1;");
    EXPECT_EQ(protocol.stop_reply(StopReason::watchpoint(Watch::Access, 0)), "T05awatch:0;thread:1;");
    EXPECT_EQ(protocol.stop_reply(StopReason(Kind::Stepped)), "T05thread:1;");
    EXPECT_EQ(protocol.stop_reply(StopReason(Kind::Halted)), "T05thread:1;");
    // An interrupt asked for by the debugger is signal 2, the other halts are signal 5.
    EXPECT_EQ(protocol.stop_reply(StopReason(Kind::Interrupted)), "T02thread:1;");
    EXPECT_EQ(protocol.stop_reply(StopReason::ended("time limit")), "W00");
    // The end of the run is remembered like a stop, so a later '?' still says that the program has
    // exited.
    EXPECT_EQ(ask("?"), "W00");

    // A debugger that does not announce swbreak gets the plain form.
    Protocol plain(target, monitor);
    // The pc is moved onto this breakpoint, so only the missing announcement can explain the plain
    // reply.
    plain.handle("Z0,104,4");
    target.regs[15] = 0x104;
    EXPECT_EQ(plain.stop_reply(StopReason(Kind::Breakpoint)), "T05thread:1;");
}

TEST_F(ProtocolTest, NoAckMode) {
    // The protocol only keeps the flag, off until the debugger asks. Leaving out the
    // acknowledgements is up to whoever sends the packets.
    EXPECT_FALSE(protocol.no_ack());
    EXPECT_EQ(ask("QStartNoAckMode"), "OK");
    EXPECT_TRUE(protocol.no_ack());
}

TEST_F(ProtocolTest, FailedMonitorCommandPrintsItsMessage) {
    // A refused command gives two packets, the message as console output ('O' and hex, with a
    // newline added) and then the error E04. That is why this does not go through ask(), which
    // expects one.
    const Protocol::Reply r = protocol.handle("qRcmd," + vboard::gdb::to_hex("frobnicate"));
    EXPECT_EQ(r.packets, (std::vector<std::string>{"O" + vboard::gdb::to_hex("monitor: unknown command 'frobnicate'\n"), "E04"}));
}

}  // namespace
