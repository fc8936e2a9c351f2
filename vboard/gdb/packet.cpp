/*
 * Converts between the byte stream of the remote protocol and decoded payloads.
 * PacketReader::feed() runs a state machine whose state outlives the call, so a packet may arrive
 * in pieces of any size; once both checksum digits are in, finish() judges the packet and appends
 * one input. encode_packet() goes the other way for replies. In both directions the checksum
 * covers the text as sent, with its escapes and run lengths still in place. The hex helpers serve
 * the fields inside a payload and report bad text as nullopt.
 */
#include "gdb/packet.h"

#include <algorithm>

namespace vboard::gdb {

namespace {

constexpr char kEscape = '}';
constexpr char kRepeat = '*';
constexpr int kRepeatBias = 29;
// A count travels as one printable character, the count plus 29: 3 becomes 32, a space, and 97
// becomes 126, '~'.
constexpr size_t kMinRepeat = 3, kMaxRepeat = 126 - kRepeatBias;

bool must_escape(char c) { return c == '$' || c == '#' || c == kEscape || c == kRepeat; }

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

constexpr char kDigits[] = "0123456789abcdef";

}  // namespace

uint8_t checksum(std::string_view raw) {
    uint8_t sum = 0;
    for (char c : raw) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
    return sum;
}

std::optional<std::string> decode_payload(std::string_view raw, std::string &error) {
    std::string out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == kEscape) {
            if (++i == raw.size()) {
                error = "escape '}' at the end of the packet";
                return std::nullopt;
            }
            // The byte after the escape is taken whatever it is: 0x03 here gives 0x23, a '#' that
            // belongs to the data.
            out += static_cast<char>(raw[i] ^ 0x20);
        } else if (c == kRepeat) {
            if (out.empty()) {
                error = "run length '*' with no character before it";
                return std::nullopt;
            }
            if (++i == raw.size()) {
                error = "run length '*' at the end of the packet";
                return std::nullopt;
            }
            // In "0* " the space is 32, so n is 3 and three more zeros follow the one already in
            // `out`: "0000".
            const int n = static_cast<unsigned char>(raw[i]) - kRepeatBias;
            if (n < static_cast<int>(kMinRepeat) || n > static_cast<int>(kMaxRepeat)) {
                error = "bad run length after '*'";
                return std::nullopt;
            }
            out.append(static_cast<size_t>(n), out.back());
        } else {
            out += c;
        }
    }
    return out;
}

std::string encode_packet(std::string_view payload) {
    std::string raw;
    raw.reserve(payload.size() + 8);
    for (size_t i = 0; i < payload.size();) {
        const char c = payload[i];
        // Special characters are escaped one by one and not run-length encoded, even when they
        // repeat.
        if (must_escape(c)) {
            raw += kEscape;
            raw += static_cast<char>(c ^ 0x20);
            ++i;
            continue;
        }
        size_t run = 1;
        while (i + run < payload.size() && payload[i + run] == c) ++run;
        i += run;
        while (run > 0) {
            raw += c;
            --run;
            size_t n = std::min(run, kMaxRepeat);
            // '#' would be a count of 6 and '$' a count of 7, and either would break the framing,
            // so both become 5. Seven 'x' are written as one literal with 6 to go, then '*' and
            // '"' for 5, then the last 'x' in the next round.
            if (n == '#' - kRepeatBias || n == '$' - kRepeatBias) n = '#' - kRepeatBias - 1;  // never a '#' or '$' count
            if (n < kMinRepeat) {
                raw.append(run, c);
                break;
            }
            raw += kRepeat;
            raw += static_cast<char>(kRepeatBias + n);
            run -= n;
        }
    }
    const uint8_t sum = checksum(raw);
    std::string packet = "$" + raw + "#";
    packet += kDigits[sum >> 4];
    packet += kDigits[sum & 15];
    return packet;
}

void PacketReader::feed(std::string_view bytes, std::vector<Input> &out) {
    for (char c : bytes) {
        switch (state_) {
            case State::Idle:
                if (c == '$') {
                    raw_.clear();
                    too_long_ = false;
                    state_ = State::Payload;
                } else if (c == '+') {
                    out.push_back({Input::Kind::Ack, {}});
                } else if (c == '-') {
                    out.push_back({Input::Kind::Nack, {}});
                } else if (c == '\x03') {
                    out.push_back({Input::Kind::Interrupt, {}});
                }
                break;
            case State::Payload:
                if (c == '#') {
                    state_ = State::Check1;
                } else if (c == '$') {
                    raw_.clear();  // a new packet starts: the cut one is dropped
                    too_long_ = false;
                } else if (raw_.size() < 2 * max_payload_) {
                    raw_ += c;
                } else {
                    too_long_ = true;
                }
                break;
            case State::Check1:
                check_[0] = c;
                state_ = State::Check2;
                break;
            case State::Check2:
                check_[1] = c;
                state_ = State::Idle;
                finish(out);
                break;
        }
    }
}

void PacketReader::finish(std::vector<Input> &out) {
    const int hi = hex_digit(check_[0]), lo = hex_digit(check_[1]);
    if (hi < 0 || lo < 0) {
        out.push_back({Input::Kind::Malformed, "checksum is not two hex digits"});
        return;
    }
    // This comes before the checksum because raw_ has been cut short and its sum would no longer
    // mean anything.
    if (too_long_) {
        out.push_back({Input::Kind::Malformed, "packet longer than " + std::to_string(max_payload_) + " bytes"});
        return;
    }
    if (checksum(raw_) != (hi << 4 | lo)) {
        out.push_back({Input::Kind::BadChecksum, {}});
        return;
    }
    std::string error;
    if (auto payload = decode_payload(raw_, error)) {
        // The decoded length needs its own test: run lengths can make a short raw text grow past
        // the limit.
        if (payload->size() > max_payload_) {
            out.push_back({Input::Kind::Malformed, "packet longer than " + std::to_string(max_payload_) + " bytes"});
        } else {
            out.push_back({Input::Kind::Packet, std::move(*payload)});
        }
    } else {
        out.push_back({Input::Kind::Malformed, std::move(error)});
    }
}

std::string to_hex(std::span<const uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

std::string to_hex(std::string_view text) {
    return to_hex(std::span(reinterpret_cast<const uint8_t *>(text.data()), text.size()));
}

std::optional<std::vector<uint8_t>> from_hex(std::string_view text) {
    // Empty text is valid and gives an empty vector, so callers can tell it from bad digits.
    if (text.size() % 2 != 0) return std::nullopt;
    std::vector<uint8_t> bytes(text.size() / 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
        const int hi = hex_digit(text[2 * i]), lo = hex_digit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return bytes;
}

std::optional<uint32_t> parse_hex_u32(std::string_view text) {
    // Eight digits are 32 bits, so the shifts below lose nothing.
    if (text.empty() || text.size() > 8) return std::nullopt;
    uint32_t v = 0;
    for (char c : text) {
        const int d = hex_digit(c);
        if (d < 0) return std::nullopt;
        v = v << 4 | static_cast<uint32_t>(d);
    }
    return v;
}

std::string le_hex(uint32_t value) {
    // Taking the bytes by shifts gives the same text on a host of either byte order: 0x12345678
    // becomes "78563412".
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return to_hex(bytes);
}

std::optional<uint32_t> parse_le_hex(std::string_view text) {
    if (text.size() != 8) return std::nullopt;
    const auto bytes = from_hex(text);
    if (!bytes) return std::nullopt;
    // Bytes are promoted to int before a shift; the top one is made unsigned first, as 0x80 << 24
    // does not fit in an int.
    return (*bytes)[0] | (*bytes)[1] << 8 | (*bytes)[2] << 16 | static_cast<uint32_t>((*bytes)[3]) << 24;
}

}  // namespace vboard::gdb
