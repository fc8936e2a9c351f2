// What the bus lets through to a device: the widths, lanes and directions each
// register takes, and the guest error of a refused access (address, width,
// register, PC), after which the register holds what it held.
#include "board/board.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>

namespace {

constexpr uint32_t kIntpnd = 0x01e00004, kIntmsk = 0x01e0000c, kIispc = 0x01e00024;
constexpr uint32_t kUtrstat0 = 0x01d00010, kUtxh0 = 0x01d00020, kUrxh0 = 0x01d00024;
constexpr uint32_t kPconb = 0x01d20008, kWtcon = 0x01d30000, kTcntb0 = 0x01d5000c;
constexpr uint32_t kIisfcon = 0x01d1800c, kIisfif = 0x01d18010;
constexpr uint32_t kKeypad = 0x06000000, kSegs = 0x02140000;

// This load goes over the same bus as the access under test, so the test calls it only once the
// log has been checked.
uint32_t word_at(vboard::Board &b, uint32_t addr) { return b.bus.load(addr, 4); }

// One row of the table: a single access to a fresh board, what the log should say of it, and the
// state it should leave behind.
struct AccessCase {
    const char *what;
    uint32_t addr;
    unsigned size;
    bool write;
    uint32_t value;                 // written, or expected back from a read
    // False means that a guest error is expected, not that no byte reached the device. The word
    // write to the latch is such a row: it is logged, yet the latch ends at 0x12.
    bool allowed;
    // A plain function pointer, so a row can name one of the small readers below. It may look at
    // another register than the one accessed: the rows for INTPND and I_ISPC check INTMSK.
    uint32_t (*holds)(vboard::Board &);  // what the register (or its device) holds afterwards
    uint32_t expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// AccessCase. Failures then show the row's name instead of its raw bytes.
void PrintTo(const AccessCase &c, std::ostream *os) { *os << c.what; }

class BusAccess : public ::testing::TestWithParam<AccessCase> {
protected:
    // Built anew for each row, so registers start at their reset values, counts start at 0 and no
    // row sees the writes of another.
    vboard::Board board;
};

TEST_P(BusAccess, TheRegisterTakesItOrTheBusRefusesItAndNothingChanges) {
    const AccessCase &c = GetParam();
    // Whatever was logged while the board was built must not be taken for the error of this
    // access.
    board.log.clear();
    // Stays empty for a write, which skips the comparison of the read value further down.
    std::optional<uint32_t> got;
    if (c.write) {
        board.bus.store(c.addr, c.size, c.value);
    } else {
        got = board.bus.load(c.addr, c.size);
    }
    const auto &entries = board.log.entries();
    // Only entries that carry an access record count as refusals, so an allowed access may still
    // log other messages.
    const auto refused = std::find_if(entries.begin(), entries.end(), [](const auto &e) { return e.access.has_value(); });
    if (c.allowed) {
        // The streamed text is evaluated only when the check fails. On success refused equals
        // end() and must not be dereferenced.
        EXPECT_EQ(refused, entries.end()) << c.what << ": " << refused->text;
    } else {
        // ASSERT leaves the test here, because the checks below dereference refused.
        ASSERT_NE(refused, entries.end()) << c.what << ": no guest error";
        EXPECT_EQ(refused->kind, vboard::Log::Kind::GuestError);
        // The record must describe the access as it was issued, not the bus cycles it was split
        // into: the word read of the keypad is expected with size 4, though it makes four byte
        // reads.
        EXPECT_EQ(refused->access->addr, c.addr) << c.what;
        EXPECT_EQ(refused->access->size, c.size) << c.what;
        EXPECT_EQ(refused->access->write, c.write) << c.what;
        EXPECT_FALSE(refused->access->pc.has_value()) << "no CPU: the host";
        EXPECT_NE(refused->text.find(vboard::hex(c.addr)), std::string::npos) << refused->text;
    }
    if (got) {
        // The value of a refused read differs by address: the table expects 0 from INTMSK and 0xff
        // from the latch.
        EXPECT_EQ(*got, c.value) << c.what << " (a refused read returns the floating bus)";
    }
    EXPECT_EQ(c.holds(board), c.expected) << c.what;
}

uint32_t intmsk(vboard::Board &b) { return word_at(b, kIntmsk); }
uint32_t utrstat0(vboard::Board &b) { return word_at(b, kUtrstat0); }  // 6: nothing waiting to be sent
uint32_t uart_rx(vboard::Board &b) { return static_cast<uint32_t>(b.uart.rx_fifo_count()); }
uint32_t pconb(vboard::Board &b) { return word_at(b, kPconb); }
uint32_t wtcon(vboard::Board &b) { return word_at(b, kWtcon); }
uint32_t tcntb0(vboard::Board &b) { return word_at(b, kTcntb0); }
// Bits 4 to 7 of IISFCON. An accepted IISFIF write adds one entry whatever its width, so the byte,
// halfword and word rows all expect 1.
uint32_t iis_tx_count(vboard::Board &b) { return (word_at(b, kIisfcon) >> 4) & 0xf; }
// Counts read cycles at the device, which shows how the bus split an access: 1 for a byte, 4 for a
// word, 0 for the refused write.
uint32_t keypad_reads(vboard::Board &b) { return static_cast<uint32_t>(b.keypad.reads()); }
// Asks the device directly, since the bus refuses reads of the latch. It holds 0xff until
// something is written.
uint32_t latch(vboard::Board &b) { return b.segs.value(); }

// The INTMSK rows write 0 over a reset value of 0x07ffffff, so even a partly accepted write would
// show. Wide writes to the latch go out lowest byte first: 0x12345678 arrives as 0x78, 0x56, 0x34,
// 0x12 and leaves 0x12, and 0xa55a arrives as 0x5a, 0xa5 and leaves 0xa5.
INSTANTIATE_TEST_SUITE_P(
    Table, BusAccess,
    ::testing::Values(
        AccessCase{"INTMSK word write", kIntmsk, 4, true, 0, true, intmsk, 0},
        AccessCase{"INTMSK byte write of 0", kIntmsk, 1, true, 0, false, intmsk, 0x07ffffff},
        AccessCase{"INTMSK halfword write", kIntmsk, 2, true, 0, false, intmsk, 0x07ffffff},
        AccessCase{"INTMSK byte write at +3", kIntmsk + 3, 1, true, 0, false, intmsk, 0x07ffffff},
        AccessCase{"INTMSK word write at +2: misaligned", kIntmsk + 2, 4, true, 0, false, intmsk, 0x07ffffff},
        AccessCase{"INTMSK byte read", kIntmsk, 1, false, 0, false, intmsk, 0x07ffffff},
        AccessCase{"INTPND written: read-only", kIntpnd, 4, true, 0, false, intmsk, 0x07ffffff},
        AccessCase{"I_ISPC read: write-only", kIispc, 4, false, 0, false, intmsk, 0x07ffffff},
        AccessCase{"a hole in the interrupt controller", 0x01e00028, 4, true, 0, false, intmsk, 0x07ffffff},
        AccessCase{"WTCON byte write of 0: the watchdog runs on", kWtcon, 1, true, 0, false, wtcon, 0x8021},
        AccessCase{"PCONB halfword write", kPconb, 2, true, 0x14f, false, pconb, 0x7ff},
        AccessCase{"TCNTB0 halfword write", kTcntb0, 2, true, 2000, false, tcntb0, 0},
        AccessCase{"UTXH0 byte write", kUtxh0, 1, true, 'K', true, utrstat0, 0},
        AccessCase{"UTXH0 word write", kUtxh0, 4, true, 'K', true, utrstat0, 0},
        AccessCase{"UTXH0 halfword write", kUtxh0, 2, true, 'K', false, utrstat0, 6},
        AccessCase{"UTXH0 byte write at +1", kUtxh0 + 1, 1, true, 'K', false, utrstat0, 6},
        AccessCase{"URXH0 halfword read", kUrxh0, 2, false, 0, false, uart_rx, 0},
        AccessCase{"IISFIF halfword write", kIisfif, 2, true, 0x1234, true, iis_tx_count, 1},
        AccessCase{"IISFIF word write", kIisfif, 4, true, 0x1234, true, iis_tx_count, 1},
        AccessCase{"IISFIF byte write (8-bit samples)", kIisfif, 1, true, 0x12, true, iis_tx_count, 1},
        AccessCase{"IISFIF byte write at +1", kIisfif + 1, 1, true, 0x12, false, iis_tx_count, 0},
        AccessCase{"IISFIF halfword write at +2", kIisfif + 2, 2, true, 0x1234, false, iis_tx_count, 0},
        AccessCase{"keypad matrix byte read", kKeypad + 0x1c, 1, false, 0xff, true, keypad_reads, 1},
        AccessCase{"keypad matrix word read: four byte cycles on its 8-bit bank", kKeypad + 0x1c, 4, false, 0xffffffff,
                   false, keypad_reads, 4},
        AccessCase{"keypad matrix byte write: read-only", kKeypad + 0x1c, 1, true, 0, false, keypad_reads, 0},
        AccessCase{"seven-segment latch byte write", kSegs, 1, true, 0x12, true, latch, 0x12},
        AccessCase{"seven-segment latch byte write at +3", kSegs + 3, 1, true, 0x34, true, latch, 0x34},
        AccessCase{"seven-segment latch word write: byte cycles, the last one stays", kSegs, 4, true, 0x12345678, false,
                   latch, 0x12},
        AccessCase{"seven-segment latch halfword write: byte cycles", kSegs + 2, 2, true, 0xa55a, false, latch, 0xa5},
        AccessCase{"seven-segment latch read: write-only", kSegs, 1, false, 0xff, false, latch, 0xff}));

TEST(BusAccessOrigin, ARefusedAccessNamesThePcTheCpuGives) {
    vboard::Board board;
    // With a source set, the error carries a PC. The table's boards have none, and there the field
    // must be empty.
    board.bus.set_pc_source([] { return 0x0c100abcu; });
    board.bus.store(kIntmsk, 1, 0);
    ASSERT_FALSE(board.log.entries().empty());
    // The log is not cleared here, so the newest entry is the one that belongs to the store.
    const auto &e = board.log.entries().back();
    ASSERT_TRUE(e.access.has_value());
    // An empty optional compares unequal to a value, so this also fails when no PC was recorded.
    EXPECT_EQ(e.access->pc, 0x0c100abcu);
    EXPECT_EQ(e.text, "byte write of 0x00000000 at 0x01e0000c (INTMSK) by the instruction at 0x0c100abc: "
                      "INTMSK takes word accesses only; ignored");
}

}  // namespace
