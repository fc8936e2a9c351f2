// The debugger's memory accesses through the board's bus: bytes of memory,
// registers in whole aligned accesses, the ROM read only, and failures at
// the address where nothing answers.
#include "gdb/bus_memory.h"

#include "board.h"
#include "gdb/debug_target.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

using vboard::gdb::MemoryError;

class BusMemoryTest : public ::testing::Test {
protected:
    std::vector<uint8_t> read(uint32_t address, size_t n) {
        std::vector<uint8_t> out(n);
        vboard::gdb::read_bus(board.bus, address, out);
        return out;
    }
    // The failing address of a read or write, or nullopt when it worked.
    template <typename Access>
    std::optional<uint32_t> failure(Access access) {
        try {
            access();
        } catch (const MemoryError &e) {
            return e.address;
        }
        return std::nullopt;
    }
    vboard::Board board;
};

TEST_F(BusMemoryTest, MemoryIsBytes) {
    const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5, 6, 7};
    vboard::gdb::write_bus(board.bus, 0x0c100001, bytes);
    EXPECT_EQ(read(0x0c100001, 7), bytes);
    EXPECT_EQ(board.bus.load(0x0c100004, 4), 0x07060504u);
    vboard::gdb::write_bus(board.bus, 0x10000000, bytes);
    EXPECT_EQ(read(0x10000000, 7), bytes);
    board.bus.rom().host(0x20)[0] = 0xea;
    EXPECT_EQ(read(0x20, 1), std::vector<uint8_t>{0xea});
}

TEST_F(BusMemoryTest, RegistersInWholeAlignedAccesses) {
    const uint64_t before = board.bus.device_accesses();
    EXPECT_EQ(read(0x01e0000c, 4), (std::vector<uint8_t>{0xff, 0xff, 0xff, 0x07}));  // INTMSK at reset
    EXPECT_EQ(board.bus.device_accesses(), before + 1);
    EXPECT_EQ(read(0x01e00000, 8), (std::vector<uint8_t>{7, 0, 0, 0, 0, 0, 0, 0}));  // INTCON, INTPND
    EXPECT_EQ(board.bus.device_accesses(), before + 3);
    read(0x01e0000e, 5);  // halfword, halfword, byte
    EXPECT_EQ(board.bus.device_accesses(), before + 6);

    const std::array<uint8_t, 4> mask = {0xff, 0xdf, 0xff, 0x03};
    vboard::gdb::write_bus(board.bus, 0x01e0000c, mask);
    EXPECT_EQ(board.intc.mask(), 0x03ffdfffu);
    EXPECT_EQ(board.bus.device_accesses(), before + 7);
}

TEST_F(BusMemoryTest, FailuresNameTheirAddress) {
    std::vector<uint8_t> out(4, 0xaa);
    // The last two bytes of the on-chip SRAM are read, then nothing answers.
    vboard::gdb::write_bus(board.bus, 0x10001ffe, std::vector<uint8_t>{0x12, 0x34});
    EXPECT_EQ(failure([&] { vboard::gdb::read_bus(board.bus, 0x10001ffe, out); }), 0x10002000u);
    EXPECT_EQ(out, (std::vector<uint8_t>{0x12, 0x34, 0xaa, 0xaa}));
    EXPECT_EQ(failure([&] { read(0x08000000, 4); }), 0x08000000u);
    EXPECT_EQ(failure([&] { vboard::gdb::write_bus(board.bus, 0x0bfffffe, std::vector<uint8_t>{0, 0}); }), 0x0bfffffeu);
    // The ROM keeps its contents.
    board.bus.rom().host(0x100)[0] = 0x5a;
    EXPECT_EQ(failure([&] { vboard::gdb::write_bus(board.bus, 0x100, std::vector<uint8_t>{0}); }), 0x100u);
    EXPECT_EQ(board.bus.rom().host(0x100)[0], 0x5a);
    EXPECT_EQ(failure([&] { read(0x0c000000, 16); }), std::nullopt);
}

}  // namespace
