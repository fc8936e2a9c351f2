// The remote protocol's framing: what the reader makes of a byte stream, and
// what the encoder sends. Checksums in the tables were worked out by hand.
#include "gdb/packet.h"

#include <gtest/gtest.h>

#include <random>

namespace vboard::gdb {
// GoogleTest finds PrintTo through the argument's namespace, so it has to stand in vboard::gdb and
// not in the anonymous one. Failures then show the kind as a number, with the data.
void PrintTo(const Input &in, std::ostream *os) { *os << "{" << static_cast<int>(in.kind) << ", \"" << in.data << "\"}"; }
}  // namespace vboard::gdb

namespace {

using vboard::gdb::Input;
using vboard::gdb::PacketReader;
using Kind = Input::Kind;

// The name becomes part of the test's name, so it must be unique in its table and made of letters
// and digits only.
struct ReadCase {
    const char *name;
    std::string stream;
    std::vector<Input> expected;
};


// Both helpers fill the same data field: a packet's decoded payload, or the reason why a packet
// was malformed.
Input packet(std::string data) { return {Kind::Packet, std::move(data)}; }
Input malformed(std::string why) { return {Kind::Malformed, std::move(why)}; }

class ReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadTest, Stream) {
    const ReadCase &c = GetParam();
    // Whole, and one byte at a time: the same inputs.
    PacketReader whole, bytewise;
    std::vector<Input> a, b;
    whole.feed(c.stream, a);
    // The view is given its length because a single char has no terminator. The reader has to keep
    // its state between calls, even in the middle of an escape or a checksum.
    for (char ch : c.stream) bytewise.feed(std::string_view(&ch, 1), b);
    EXPECT_EQ(a, c.expected);
    EXPECT_EQ(b, c.expected);
}

// The checksum is the sum of the bytes on the wire, modulo 256, before escapes and runs are
// undone: "OK" is 0x4f + 0x4b = 0x9a. An escaped byte is XORed with 0x20, so 0x03 stands for '#'.
// A run's count is the character minus 29: '&' is 38, thus 9 more zeros after the first, ten in
// all. 0x1f gives 2, under the minimum of 3, and is refused.
INSTANTIATE_TEST_SUITE_P(
    Packets, ReadTest,
    ::testing::Values(
        ReadCase{"Plain", "$g#67", {packet("g")}},
        ReadCase{"UpperCaseChecksum", "$OK#9A", {packet("OK")}},
        ReadCase{"GdbsQSupported", "$qSupported:multiprocess+;swbreak+;hwbreak+#65",
                 {packet("qSupported:multiprocess+;swbreak+;hwbreak+")}},
        ReadCase{"AcksAndInterrupt", "+-\x03", {{Kind::Ack, ""}, {Kind::Nack, ""}, {Kind::Interrupt, ""}}},
        ReadCase{"JunkBetweenPacketsIgnored", "xyz\r\n$g#67 ", {packet("g")}},
        ReadCase{"InterruptInsidePacketIsData", "$\x03#03", {packet("\x03")}},
        ReadCase{"EscapedHash", "$X0,1:}\x03#9f", {packet("X0,1:#")}},
        ReadCase{"RunLength", "$0*&#80", {packet("0000000000")}},
        ReadCase{"BadChecksum", "$g#68$g#67", {{Kind::BadChecksum, ""}, packet("g")}},
        ReadCase{"ChecksumNotHex", "$g#6z", {malformed("checksum is not two hex digits")}},
        ReadCase{"EscapeAtEnd", "$}#7d", {malformed("escape '}' at the end of the packet")}},
        ReadCase{"RunLengthFirst", "$*&#50", {malformed("run length '*' with no character before it")}},
        ReadCase{"RunLengthTooShort", "$0*\x1f#79", {malformed("bad run length after '*'")}},
        ReadCase{"DollarRestartsPacket", "$m0,4$g#67", {packet("g")}},
        ReadCase{"TwoInARow", "$g#67$OK#9a", {packet("g"), packet("OK")}}),
    [](const auto &info) { return std::string(info.param.name); });

// The limit holds for the decoded payload too: 40 times 'a' fits in three wire bytes, "a*D", as
// 'D' is 68 = 39 + 29. A check of the wire length alone would let it through.
TEST(PacketReader, TooLongIsMalformedAndTheNextPacketReads) {
    PacketReader reader(16);
    std::vector<Input> out;
    const std::string payload(40, 'a');
    reader.feed(vboard::gdb::encode_packet(payload) + "$g#67", out);
    // Run-length encoded on the wire, 40 bytes decoded: over the limit either way.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].kind, Kind::Malformed);
    EXPECT_EQ(out[1], packet("g"));
    // feed() appends to its output, so the earlier inputs have to go first. The 100 bytes below
    // also carry a wrong checksum, yet the length is what gets reported.
    out.clear();
    reader.feed("$" + std::string(100, 'b') + "#00", out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], malformed("packet longer than 16 bytes"));
}

struct EncodeCase {
    const char *name;
    std::string payload;
    std::string wire;
};

class EncodeTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeTest, Wire) { EXPECT_EQ(vboard::gdb::encode_packet(GetParam().payload), GetParam().wire); }

// Seven zeros would need the count 6 + 29 = 35, which is '#', and eight would need '$'. Both stop
// at '"' (34), which stands for six zeros, and the rest follow plainly. Three zeros are two
// repeats, too few for a run.
INSTANTIATE_TEST_SUITE_P(
    Packets, EncodeTest,
    ::testing::Values(EncodeCase{"Plain", "OK", "$OK#9a"},
                      EncodeCase{"Empty", "", "$#00"},
                      EncodeCase{"RunOfTen", "0000000000", "$0*&#80"},
                      // Counts that would be '#' or '$' are cut short.
                      EncodeCase{"RunOfSeven", "0000000", "$0*\"0#ac"},
                      EncodeCase{"RunOfEight", "00000000", "$0*\"00#dc"},
                      EncodeCase{"RunOfThreeStaysPlain", "000", "$000#90"},
                      EncodeCase{"EscapedHash", "a#b", "$a}\x03" "b#43"},
                      EncodeCase{"EscapedBrace", "}", "$}]#da"},
                      EncodeCase{"EscapedStar", "*", "$}\n#87"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(PacketCodec, AnyPayloadRoundTrips) {
    // The fixed seed gives the same payloads on every run, so a failure can be repeated.
    std::mt19937 rng(12);
    // One count reaches at most '~' (126), 97 repeats, so 300 equal bytes need several runs. The
    // 98 '#' are a long run of a character that must be escaped.
    std::vector<std::string> payloads = {std::string(300, 'x'), std::string(98, '#'), std::string(1000, '\0')};
    for (int i = 0; i < 200; ++i) {
        // Lengths go from 0 to 63. The modulus 9 in the fill is the number of characters in the
        // literal and must change with it, or its terminator gets picked too.
        std::string p(rng() % 64, '\0');
        // Few distinct bytes, so that runs and special characters are common.
        for (char &c : p) c = "0a#$}*\x03+-"[rng() % 9];
        payloads.push_back(p);
    }
    // The limit is above the longest payload, 1000 bytes. One reader takes all the packets, so
    // anything left over from one would spoil the next.
    PacketReader reader(2000);
    for (const std::string &p : payloads) {
        std::vector<Input> out;
        reader.feed(vboard::gdb::encode_packet(p), out);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0], packet(p));
    }
}

TEST(PacketHex, NumbersAndBytes) {
    using namespace vboard::gdb;
    // Register values travel lowest byte first, 00 00 10 0c for 0x0c100000, and need exactly eight
    // digits. Addresses and lengths, read by parse_hex_u32, are plain hex with the highest digit
    // first, one to eight digits.
    EXPECT_EQ(le_hex(0x0c100000), "0000100c");
    EXPECT_EQ(parse_le_hex("0000100c"), 0x0c100000u);
    EXPECT_EQ(parse_le_hex("0000100"), std::nullopt);
    EXPECT_EQ(parse_hex_u32("C7fff00"), 0x0c7fff00u);
    EXPECT_EQ(parse_hex_u32(""), std::nullopt);
    EXPECT_EQ(parse_hex_u32("123456789"), std::nullopt);
    EXPECT_EQ(parse_hex_u32("12g"), std::nullopt);
    // Bytes keep their order and give two digits each. An odd number of digits is refused, and so
    // is "0x", since 'x' is no digit.
    EXPECT_EQ(to_hex(std::string_view("\x01\xab", 2)), "01ab");
    EXPECT_EQ(from_hex("01aB"), (std::vector<uint8_t>{0x01, 0xab}));
    EXPECT_EQ(from_hex("01a"), std::nullopt);
    EXPECT_EQ(from_hex("0x"), std::nullopt);
}

}  // namespace
