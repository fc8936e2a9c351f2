// The framing of GDB's remote serial protocol: "$payload#cc" with cc the
// modulo-256 sum of the payload characters in two hex digits, '+' / '-'
// acknowledgements, the interrupt byte 0x03, "}" escapes (the next byte
// xor 0x20) for '$', '#', '}' and '*', and run-length encoding ("c*n": c
// repeated n - 29 more times).
//
// PacketReader turns the byte stream of a connection into inputs: decoded
// packets, acknowledgements, interrupts and malformed packets with what is
// wrong with them; it never throws on what the other side sends.
// encode_packet frames a reply, escaping what must be escaped and, for runs
// of four or more equal characters, run-length encoding them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vboard::gdb {

// The largest payload taken from the debugger (announced in qSupported).
inline constexpr size_t kMaxPacket = 0x4000;

struct Input {
    enum class Kind {
        Packet,     // `data` is the decoded payload
        Ack,        // '+'
        Nack,       // '-': resend the last packet
        Interrupt,  // 0x03 outside a packet
        BadChecksum,
        Malformed,  // `data` says what is wrong
    };
    Kind kind;
    std::string data;
    bool operator==(const Input &) const = default;
};

class PacketReader {
public:
    explicit PacketReader(size_t max_payload = kMaxPacket) : max_payload_(max_payload) {}

    // Takes received bytes; complete inputs are appended to `out`. Bytes
    // between packets other than '+', '-' and 0x03 are ignored.
    void feed(std::string_view bytes, std::vector<Input> &out);

private:
    enum class State { Idle, Payload, Check1, Check2 };
    void finish(std::vector<Input> &out);

    size_t max_payload_;
    State state_ = State::Idle;
    std::string raw_;
    bool too_long_ = false;
    char check_[2] = {};
};

uint8_t checksum(std::string_view raw);
// The payload of a packet with its escapes and run lengths expanded; nullopt
// and `error` set when they are malformed.
std::optional<std::string> decode_payload(std::string_view raw, std::string &error);
// "$...#cc" for `payload` (any bytes).
std::string encode_packet(std::string_view payload);

// Hex text of bytes, two lower-case digits each.
std::string to_hex(std::span<const uint8_t> bytes);
std::string to_hex(std::string_view text);
// Bytes of an even number of hex digits; nullopt for anything else.
std::optional<std::vector<uint8_t>> from_hex(std::string_view text);
// A hex number of 1..8 digits, the whole text; nullopt for anything else.
std::optional<uint32_t> parse_hex_u32(std::string_view text);
// A 32-bit value as the target stores it (little-endian), in hex.
std::string le_hex(uint32_t value);
std::optional<uint32_t> parse_le_hex(std::string_view text);

}  // namespace vboard::gdb
