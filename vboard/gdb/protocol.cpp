/*
 * Interprets decoded packets against a DebugTarget. handle() returns the replies to send and a
 * Then value that tells the caller what to do next. Commands that run the core carry no reply,
 * because their answer is the text stop_reply() makes once the core has stopped; that text is kept
 * for '?'. After a stop of kind Ended, non-empty packets go to after_the_end() instead. points_
 * lists what the debugger has inserted, so that the target is asked for a breakpoint or watchpoint
 * once and gives it up with its last user.
 */
#include "gdb/protocol.h"

#include "gdb/packet.h"

#include <algorithm>
#include <array>

namespace vboard::gdb {

namespace {

constexpr std::string_view kMalformed = "E01", kMemoryFailed = "E02", kRefused = "E03", kMonitorFailed = "E04",
                           kRunOver = "E05";
// cpsr's number in the remote protocol (after the legacy FPA registers 16..24).
constexpr uint32_t kRemoteCpsr = 25;
constexpr std::string_view kThread = "thread:1;";

std::string hex_number(uint32_t v) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string s;
    // The loop body runs at least once, so zero gives "0" and not an empty string. Digits come
    // most significant first without leading zeros, unlike le_hex().
    do {
        s.insert(s.begin(), kDigits[v & 15]);
        v >>= 4;
    } while (v != 0);
    return s;
}

// "ADDR,LEN" (both hex) at the start of `args`; the rest after `end` goes to `rest`.
bool address_length(std::string_view args, uint32_t &address, uint32_t &length, std::string_view *rest = nullptr) {
    const size_t comma = args.find(',');
    if (comma == std::string_view::npos) return false;
    // With `rest` a ':' is required and ends the length: "8000,4:01020304" gives 0x8000, 4 and
    // "01020304". The first ':' after the comma counts, so binary data behind it may hold more of
    // them.
    size_t end = rest != nullptr ? args.find(':', comma) : args.size();
    if (end == std::string_view::npos) return false;
    const auto a = parse_hex_u32(args.substr(0, comma)), n = parse_hex_u32(args.substr(comma + 1, end - comma - 1));
    if (!a || !n) return false;
    address = *a;
    length = *n;
    if (rest != nullptr) *rest = args.substr(end + 1);
    return true;
}

// "SIG[;ADDR]" of C and S: the address, if any.
std::string_view after_signal(std::string_view args) {
    const size_t semi = args.find(';');
    // "05;8000" gives "8000"; without a ';' the result is empty, and resume() then goes on from
    // the current pc.
    return semi == std::string_view::npos ? std::string_view{} : args.substr(semi + 1);
}

std::optional<int> register_index(uint32_t remote) {
    // Numbers 0 to 15 are the same on both sides. 16 to 24 get no index, so p and P answer them
    // with E01.
    if (remote <= kPc) return static_cast<int>(remote);
    if (remote == kRemoteCpsr) return kCpsr;
    return std::nullopt;
}

// GDB's own features from its qSupported ("swbreak+;hwbreak+;...").
bool announces(std::string_view features, std::string_view name) {
    while (!features.empty()) {
        const size_t semi = features.find(';');
        const std::string_view item = features.substr(0, semi);
        // The length test makes this an exact match of the name plus '+': "swbreak-" or a longer
        // name ending in the same word does not count.
        if (item.size() == name.size() + 1 && item.starts_with(name) && item.back() == '+') return true;
        if (semi == std::string_view::npos) break;
        features.remove_prefix(semi + 1);
    }
    return false;
}

}  // namespace

const std::string &Protocol::target_xml() {
    // The text is built on the first call and then shared; features_read() hands it out in slices,
    // so it must not change between them.
    static const std::string xml = [] {
        std::string s =
            "<?xml version=\"1.0\"?>\n"
            "<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
            "<target version=\"1.0\">\n"
            "  <architecture>armv4t</architecture>\n"
            "  <feature name=\"org.gnu.gdb.arm.core\">\n";
        for (int r = 0; r <= 12; ++r) s += "    <reg name=\"r" + std::to_string(r) + "\" bitsize=\"32\" type=\"uint32\"/>\n";
        // GDB numbers registers in the order they are declared, which gives sp, lr and pc 13 to
        // 15. cpsr states its number, which has to agree with kRemoteCpsr.
        s += "    <reg name=\"sp\" bitsize=\"32\" type=\"data_ptr\"/>\n"
             "    <reg name=\"lr\" bitsize=\"32\"/>\n"
             "    <reg name=\"pc\" bitsize=\"32\" type=\"code_ptr\"/>\n"
             "    <reg name=\"cpsr\" bitsize=\"32\" regnum=\"25\"/>\n"
             "  </feature>\n"
             "</target>\n";
        return s;
    }();
    return xml;
}

Protocol::Protocol(DebugTarget &target, Monitor monitor) : target_(target), monitor_(std::move(monitor)) {}

std::string Protocol::stop_reply(const StopReason &why) {
    using Kind = StopReason::Kind;
    std::string reply;
    switch (why.kind) {
        case Kind::Ended:
            reply = "W00";
            // From here on handle() treats the program as gone, and nothing in this code sets the
            // flag back.
            exited_ = true;
            break;
        // Signal 2 is SIGINT, which GDB shows for the user's own interrupt; the other stops use 5,
        // SIGTRAP.
        case Kind::Interrupted: reply = "T02" + std::string(kThread); break;
        // This tells GDB that going backwards has reached the start of the recording.
        case Kind::NoHistory: reply = "T05replaylog:begin;" + std::string(kThread); break;
        case Kind::Halted:
        case Kind::Stepped:
        case Kind::Deadline:  // the server keeps this one to itself
            reply = "T05" + std::string(kThread);
            break;
        case Kind::Breakpoint: {
            const uint32_t pc = target_.reg(kPc);
            // Both kinds are the same breakpoint to the target, so only points_ knows which one
            // GDB asked for. Where both are set at pc, hardware wins. The mark is sent only if GDB
            // announced that it understands it; otherwise the reply is a plain T05.
            const bool hardware = std::any_of(points_.begin(), points_.end(),
                                              [pc](const Point &p) { return p.type == '1' && p.address == pc; });
            std::string_view mark = hardware ? (hwbreak_ ? "hwbreak:;" : "") : (swbreak_ ? "swbreak:;" : "");
            reply = "T05" + std::string(mark) + std::string(kThread);
            break;
        }
        case Kind::Watchpoint: {
            // The name has to match the type of watchpoint GDB set (write, read or access), and
            // the number after it is the data address, not the pc.
            const char *name = why.watch == Watch::Write ? "watch:" : why.watch == Watch::Read ? "rwatch:" : "awatch:";
            reply = "T05" + std::string(name) + hex_number(why.data_address) + ";" + std::string(kThread);
            break;
        }
    }
    last_stop_ = reply;
    return reply;
}

void Protocol::clear_points() {
    for (const Point &p : points_) {
        if (p.type == '0' || p.type == '1') {
            target_.remove_breakpoint(p.address);
        } else {
            // point() lets in only types '0' to '4', so what is neither '2' nor '3' here is '4',
            // an access watchpoint.
            target_.remove_watchpoint(p.type == '2' ? Watch::Write : p.type == '3' ? Watch::Read : Watch::Access, p.address,
                                      p.length);
        }
    }
    points_.clear();
}

Protocol::Reply Protocol::handle(std::string_view packet) {
    auto answer = [](std::string_view text) { return Reply{{std::string(text)}, Then::Stay}; };
    // An empty reply is the protocol's way to say that a packet is not supported.
    if (packet.empty()) return answer("");
    if (exited_) return after_the_end(packet);
    const char command = packet.front();
    const std::string_view args = packet.substr(1);
    switch (command) {
        case '?': return answer(last_stop_);
        case '!': return answer("OK");
        case 'g': return answer(args.empty() ? read_registers() : std::string(kMalformed));
        case 'G': return answer(write_registers(args));
        case 'p': return answer(read_register(args));
        case 'P': return answer(write_register(args));
        case 'm': return answer(read_memory(args));
        case 'M': return answer(write_memory(args, false));
        case 'X': return answer(write_memory(args, true));
        case 'Z': return answer(point(args, true));
        case 'z': return answer(point(args, false));
        case 'b':
            if (args == "s") return Reply{{}, Then::ReverseStep};
            if (args == "c") return Reply{{}, Then::ReverseContinue};
            return answer(kMalformed);
        case 'c': return resume(args, false);
        case 's': return resume(args, true);
        case 'C': return resume(after_signal(args), false);  // the signal means nothing to the board
        case 'S': return resume(after_signal(args), true);
        // There is one thread, so the id after 'g' or 'c' is not looked at, only required.
        case 'H': return answer(args.size() >= 2 && (args[0] == 'g' || args[0] == 'c') ? "OK" : kMalformed);
        case 'T': return answer(args == "1" || args == "-1" ? "OK" : kMalformed);
        case 'D': return Reply{{"OK"}, Then::Detach};
        // 'k' has no reply in the protocol, whereas vKill below is answered with OK before the
        // kill.
        case 'k': return Reply{{}, Then::Kill};
        default: break;
    }
    if (packet.starts_with("qSupported")) {
        // The name and its ':' are 11 characters. A bare qSupported leaves the list empty and both
        // flags false, so stop replies then carry no breakpoint marks.
        const std::string_view features = packet.size() > 11 ? packet.substr(11) : std::string_view{};
        swbreak_ = announces(features, "swbreak");
        hwbreak_ = announces(features, "hwbreak");
        return answer("PacketSize=" + hex_number(kMaxPacket) +
                      ";qXfer:features:read+;QStartNoAckMode+;swbreak+;hwbreak+;vContSupported+;ReverseStep+;ReverseContinue+");
    }
    if (packet == "QStartNoAckMode") {
        no_ack_ = true;
        return answer("OK");
    }
    if (packet.starts_with("qXfer:features:read:")) return answer(features_read(packet.substr(20)));
    // "1" says that GDB attached to something already running, so on quitting it detaches instead
    // of killing.
    if (packet == "qAttached" || packet.starts_with("qAttached:")) return answer("1");
    if (packet == "qC") return answer("QC1");
    // The thread list takes two packets: the one thread here, then "l" for the end of the list.
    if (packet == "qfThreadInfo") return answer("m1");
    if (packet == "qsThreadInfo") return answer("l");
    if (packet.starts_with("qSymbol")) return answer("OK");
    if (packet.starts_with("qRcmd,")) return monitor(packet.substr(6));
    if (packet == "vCont?") return answer("vCont;c;C;s;S");
    if (packet.starts_with("vCont;")) return vcont(packet.substr(6));
    if (packet.starts_with("vKill")) return Reply{{"OK"}, Then::Kill};
    return answer("");  // not supported
}

Protocol::Reply Protocol::after_the_end(std::string_view packet) {
    // The program has exited: no thread, no registers, no memory.
    if (packet == "?") return Reply{{last_stop_}, Then::Stay};
    if (packet == "qfThreadInfo" || packet == "qsThreadInfo") return Reply{{"l"}, Then::Stay};
    if (packet.front() == 'D') return Reply{{"OK"}, Then::Detach};
    if (packet == "k") return Reply{{}, Then::Kill};
    if (packet.starts_with("vKill")) return Reply{{"OK"}, Then::Kill};
    // An error and not an empty reply, which GDB would take to mean that the packet is unknown to
    // this server.
    return Reply{{std::string(kRunOver)}, Then::Stay};
}

std::string Protocol::read_registers() {
    std::string out;
    // The registers follow each other without a gap for 16 to 24, since target_xml() declares none
    // of those.
    for (int r = 0; r < kRegisterCount; ++r) out += le_hex(target_.reg(r));
    return out;
}

std::string Protocol::write_registers(std::string_view hex) {
    if (hex.size() != 8 * kRegisterCount) return std::string(kMalformed);
    // All values are decoded before the first is set, so a bad digit anywhere leaves the registers
    // as they were.
    std::array<uint32_t, kRegisterCount> values{};
    for (int r = 0; r < kRegisterCount; ++r) {
        const auto v = parse_le_hex(hex.substr(8 * static_cast<size_t>(r), 8));
        if (!v) return std::string(kMalformed);
        values[static_cast<size_t>(r)] = *v;
    }
    try {
        for (int r = 0; r < kRegisterCount; ++r) target_.set_reg(r, values[static_cast<size_t>(r)]);
    } catch (const Refused &) {
        return std::string(kRefused);
    }
    return "OK";
}

std::string Protocol::read_register(std::string_view args) {
    const auto remote = parse_hex_u32(args);
    const auto r = remote ? register_index(*remote) : std::nullopt;
    return r ? le_hex(target_.reg(*r)) : std::string(kMalformed);
}

std::string Protocol::write_register(std::string_view args) {
    // "f=00800000" sets register 15 to 0x8000: the number is plain hex, the value is in the
    // target's byte order.
    const size_t eq = args.find('=');
    if (eq == std::string_view::npos) return std::string(kMalformed);
    const auto remote = parse_hex_u32(args.substr(0, eq));
    const auto r = remote ? register_index(*remote) : std::nullopt;
    const auto v = parse_le_hex(args.substr(eq + 1));
    if (!r || !v) return std::string(kMalformed);
    try {
        target_.set_reg(*r, *v);
    } catch (const Refused &) {
        return std::string(kRefused);
    }
    return "OK";
}

std::string Protocol::read_memory(std::string_view args) {
    uint32_t address = 0, length = 0;
    // Each byte becomes two digits, so half of kMaxPacket fills a packet. The sum is taken in 64
    // bits to let a range end exactly at the top of memory: 0xfffffffc with length 4 passes, with
    // length 5 it does not.
    if (!address_length(args, address, length) || length > kMaxPacket / 2 ||
        static_cast<uint64_t>(address) + length > (1ull << 32)) {
        return std::string(kMalformed);
    }
    std::vector<uint8_t> bytes(length);
    try {
        target_.read_memory(address, bytes);
    } catch (const MemoryError &e) {
        // A failure at the first byte is an error; a later one shortens the answer. Reading 16
        // bytes at 0x1000 with a failure at 0x1008 returns the 8 bytes before it.
        if (e.address <= address) return std::string(kMemoryFailed);
        bytes.resize(e.address - address);  // what could be read, as GDB accepts
    }
    return to_hex(bytes);
}

std::string Protocol::write_memory(std::string_view args, bool binary) {
    uint32_t address = 0, length = 0;
    std::string_view data;
    if (!address_length(args, address, length, &data) || static_cast<uint64_t>(address) + length > (1ull << 32)) {
        return std::string(kMalformed);
    }
    std::vector<uint8_t> bytes;
    if (binary) {
        // PacketReader has already undone the escapes, so these are the bytes to store.
        bytes.assign(data.begin(), data.end());
    } else {
        auto decoded = from_hex(data);
        if (!decoded) return std::string(kMalformed);
        bytes = std::move(*decoded);
    }
    // Zero bytes with a length of 0 pass, which matters for X: GDB sends such an empty write to
    // find out whether X is supported.
    if (bytes.size() != length) return std::string(kMalformed);
    try {
        target_.write_memory(address, bytes);
    } catch (const MemoryError &) {
        return std::string(kMemoryFailed);
    }
    return "OK";
}

std::string Protocol::point(std::string_view args, bool insert) {
    // TYPE,ADDR,KIND (breakpoints: KIND is the instruction size) or TYPE,ADDR,LENGTH.
    if (args.size() < 2 || args[0] < '0' || args[0] > '4' || args[1] != ',') return std::string(kMalformed);
    Point p{args[0], 0, 0};
    if (!address_length(args.substr(2), p.address, p.length)) return std::string(kMalformed);
    const bool breakpoint = p.type == '0' || p.type == '1';
    // A watchpoint has to cover at least one byte and stay within the 32-bit address space.
    if (!breakpoint && (p.length == 0 || static_cast<uint64_t>(p.address) + p.length > (1ull << 32))) {
        return std::string(kMalformed);
    }
    // The instruction size is dropped so that a breakpoint is found again by type and address
    // alone.
    if (breakpoint) p.length = 0;
    const Watch kind = p.type == '2' ? Watch::Write : p.type == '3' ? Watch::Read : Watch::Access;
    // Types '0' and '1' at one address share a single breakpoint in the target. After Z0 and Z1 at
    // 0x8000 it has been asked once; z0 leaves the Z1 entry listed and the breakpoint set, and z1
    // then removes it. Watchpoints are shared only when type, address and length all agree.
    const auto same_place = [&](const Point &q) {
        const bool q_breakpoint = q.type == '0' || q.type == '1';
        return breakpoint ? q_breakpoint && q.address == p.address : q == p;
    };
    // Repeating an insert or a removal answers OK and leaves the target alone, because the
    // protocol wants these packets to be idempotent.
    const auto it = std::find(points_.begin(), points_.end(), p);
    if (insert) {
        if (it != points_.end()) return "OK";  // already there
        if (std::none_of(points_.begin(), points_.end(), same_place)) {
            const bool ok = breakpoint ? target_.add_breakpoint(p.address) : target_.add_watchpoint(kind, p.address, p.length);
            // Returning before the push keeps a point the target did not take out of the list.
            if (!ok) return std::string(kRefused);
        }
        points_.push_back(p);
        return "OK";
    }
    if (it == points_.end()) return "OK";  // nothing to remove
    // The entry goes first, or the search below would find it and the target would keep the point
    // for good.
    points_.erase(it);
    if (std::none_of(points_.begin(), points_.end(), same_place)) {
        if (breakpoint) target_.remove_breakpoint(p.address);
        else target_.remove_watchpoint(kind, p.address, p.length);
    }
    return "OK";
}

std::string Protocol::features_read(std::string_view args) {
    // ANNEX:OFFSET,LENGTH
    const size_t colon = args.find(':');
    if (colon == std::string_view::npos) return std::string(kMalformed);
    if (args.substr(0, colon) != "target.xml") return "E00";
    uint32_t offset = 0, length = 0;
    if (!address_length(args.substr(colon + 1), offset, length)) return std::string(kMalformed);
    const std::string &xml = target_xml();
    if (offset >= xml.size()) return "l";
    const std::string_view part = std::string_view(xml).substr(offset, length);
    // 'm' promises more and 'l' marks the last part. With 1000 bytes of text, offset 0 and length
    // 600 give 'm' and 600 bytes, then offset 600 gives 'l' and the other 400, since substr()
    // stops at the end.
    return (offset + part.size() < xml.size() ? "m" : "l") + std::string(part);
}

Protocol::Reply Protocol::resume(std::string_view args, bool step) {
    if (!args.empty()) {
        const auto address = parse_hex_u32(args);
        if (!address) return Reply{{std::string(kMalformed)}, Then::Stay};
        try {
            // The new pc has to be in place before the caller lets the core go; when the target
            // refuses it, the core stays halted.
            target_.set_reg(kPc, *address);
        } catch (const Refused &) {
            return Reply{{std::string(kRefused)}, Then::Stay};
        }
    }
    return Reply{{}, step ? Then::Step : Then::Resume};
}

Protocol::Reply Protocol::vcont(std::string_view args) {
    // ACTION[:THREAD][;ACTION[:THREAD]]...: the first action that names our
    // thread or all threads applies to the one thread there is.
    while (!args.empty()) {
        const size_t semi = args.find(';');
        std::string_view item = args.substr(0, semi);
        const size_t colon = item.find(':');
        const std::string_view thread = colon == std::string_view::npos ? std::string_view{} : item.substr(colon + 1);
        const std::string_view action = item.substr(0, colon);
        if (thread.empty() || thread == "1" || thread == "-1" || thread == "p1.1" || thread == "p1.-1") {
            // C and S carry a signal of two characters, as in "C05", which is not used. For
            // "s:1;c" the first item already matches, so the core steps and the "c" meant for
            // other threads is not reached.
            if (action == "c" || (action.size() == 3 && action[0] == 'C')) return Reply{{}, Then::Resume};
            if (action == "s" || (action.size() == 3 && action[0] == 'S')) return Reply{{}, Then::Step};
            return Reply{{std::string(kMalformed)}, Then::Stay};
        }
        if (semi == std::string_view::npos) break;
        args.remove_prefix(semi + 1);
    }
    return Reply{{std::string(kMalformed)}, Then::Stay};
}

Protocol::Reply Protocol::monitor(std::string_view hex) {
    const auto bytes = from_hex(hex);
    if (!bytes) return Reply{{std::string(kMalformed)}, Then::Stay};
    const std::string line(bytes->begin(), bytes->end());
    // An O packet prints its text on GDB's console; the error code after it is what ends the
    // command.
    if (!monitor_) return Reply{{"O" + to_hex("no monitor commands here\n"), std::string(kMonitorFailed)}, Then::Stay};
    try {
        std::string output = monitor_(line);
        // A command that prints nothing needs OK, because an empty reply would mean that qRcmd is
        // not supported.
        if (output.empty()) return Reply{{"OK"}, Then::Stay};
        if (output.back() != '\n') output += '\n';
        return Reply{{to_hex(output)}, Then::Stay};
    } catch (const std::exception &e) {
        return Reply{{"O" + to_hex(std::string(e.what()) + "\n"), std::string(kMonitorFailed)}, Then::Stay};
    }
}

}  // namespace vboard::gdb
