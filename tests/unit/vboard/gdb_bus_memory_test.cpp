// The debugger's memory accesses through the board's bus: bytes of memory,
// registers read whole and written only as the register map takes them, none
// of it taken for the firmware's guest errors, the ROM read only, and
// failures at the address where nothing answers.
#include "gdb/bus_memory.h"

#include "board/board.h"
#include "gdb/debug_target.h"

#include <gtest/gtest.h>

#include <array>
#include <span>
#include <string>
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

TEST_F(BusMemoryTest, RegistersInWholeAccessesThatReachTheDevice) {
    const uint64_t before = board.bus.device_accesses();
    EXPECT_EQ(read(0x01e0000c, 4), (std::vector<uint8_t>{0xff, 0xff, 0xff, 0x07}));  // INTMSK at reset
    EXPECT_EQ(board.bus.device_accesses(), before + 1);
    EXPECT_EQ(read(0x01e00000, 8), (std::vector<uint8_t>{7, 0, 0, 0, 0, 0, 0, 0}));  // INTCON, INTPND
    EXPECT_EQ(board.bus.device_accesses(), before + 3);
    // Bytes off a word register's own address: the register read whole, the bytes asked for kept.
    EXPECT_EQ(read(0x01e0000e, 5), (std::vector<uint8_t>{0xff, 0x07, 0x1b, 0x1b, 0x1b}));  // INTMSK, I_PSLV
    EXPECT_EQ(board.bus.device_accesses(), before + 5);
    // A write-only register and a gap between registers read as the bus floats, the device untouched.
    EXPECT_EQ(read(0x01e00024, 12), std::vector<uint8_t>(12, 0));  // I_ISPC, nothing at +0x28..+0x2f
    EXPECT_EQ(board.bus.device_accesses(), before + 5);

    const std::array<uint8_t, 4> mask = {0xff, 0xdf, 0xff, 0x03};
    vboard::gdb::write_bus(board.bus, 0x01e0000c, mask);
    EXPECT_EQ(board.intc.mask(), 0x03ffdfffu);
    EXPECT_EQ(board.bus.device_accesses(), before + 6);
}

TEST_F(BusMemoryTest, WritesTheMapRefusesFailWithoutChangingAnything) {
    struct Case {
        const char *what;
        uint32_t address;
        std::vector<uint8_t> bytes;
        const char *why;
    };
    const Case cases[] = {
        {"read-only", 0x01e00004, {1, 0, 0, 0}, "INTPND is read-only"},
        {"narrow", 0x01e0000c, {0}, "INTMSK takes word accesses only"},
        {"off its address", 0x01e0000e, {0, 0}, "not written"},
        {"gap", 0x01e00028, {0, 0, 0, 0}, "no register there"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        try {
            vboard::gdb::write_bus(board.bus, c.address, c.bytes);
            ADD_FAILURE() << "written";
        } catch (const MemoryError &e) {
            EXPECT_EQ(e.address, c.address);
            EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(board.intc.mask(), 0x07ffffffu);
}

TEST_F(BusMemoryTest, TheDebuggerIsNeverTakenForTheFirmware) {
    std::vector<uint8_t> out(0x40);
    vboard::gdb::read_bus(board.bus, 0x01e00000, out);  // the whole interrupt controller, byte by byte too
    for (uint32_t a = 0x01e00000; a < 0x01e00040; ++a) vboard::gdb::read_bus(board.bus, a, std::span(out).first(1));
    try {
        vboard::gdb::write_bus(board.bus, 0x01e00004, std::vector<uint8_t>{1, 0, 0, 0});
    } catch (const MemoryError &) {
    }
    int taps = 0;
    board.bus.add_write_tap([&](uint32_t, uint32_t) { ++taps; });
    vboard::gdb::write_bus(board.bus, 0x01e0000c, std::vector<uint8_t>{0, 0, 0, 0});
    EXPECT_EQ(board.log.count(vboard::Log::Kind::GuestError), 0u);
    EXPECT_EQ(taps, 0);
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
