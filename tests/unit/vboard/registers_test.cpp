// A device's registers as the register file holds them: from the map's reset
// values, read back as held (a read clearing the read-to-clear bits), written
// as the map says (writable bits, write-one-to-clear bits, nothing for a
// read-only one) and giving the value held before, found by any offset of a
// register's span.
#include "machine/registers.h"

#include <gtest/gtest.h>

#include <array>

namespace {

using vboard::Register;

constexpr std::array kMap = {
    Register{.name = "A", .offset = 0x00, .writable = 0x0f, .reset = 0x35},
    Register{.name = "B", .offset = 0x04, .writable = 0x0f, .reset = 0xf0, .clear_on_one = 0x30},
    Register{.name = "C", .offset = 0x08, .span = 8},
    Register{.name = "D", .offset = 0x10, .access = vboard::Access::ReadOnly, .reset = 7},
    Register{.name = "E", .offset = 0x14, .access = vboard::Access::ReadOnly, .reset = 0x1f, .clear_on_read = 0x11},
};

TEST(RegisterFile, HoldsReadsBackAndStoresWritesAsTheMapSays) {
    vboard::RegisterFile regs(kMap);
    struct Case {
        const char *what;
        uint32_t held, offset, value;
        uint32_t read_at, reads;
    };
    const Case cases[] = {
        {"only the writable bits change", 0x35, 0x00, 0xff, 0x00, 0x3f},
        {"a 1 clears its bit, a 0 keeps it", 0xf0, 0x04, 0x1a, 0x04, 0xea},
        {"anywhere in a register's span", 0, 0x0c, 0x1234, 0x08, 0x1234},
        {"a read-only register keeps its value", 7, 0x10, 0x55, 0x10, 7},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(regs.write(c.offset, c.value), c.held) << c.what << ": the value held before";
        EXPECT_EQ(regs.read(c.read_at), c.reads) << c.what;
    }
    EXPECT_EQ(regs[kMap[2]], 0x1234u);
    EXPECT_EQ(regs.read(0x14), 0x1fu) << "the first read shows the read-to-clear bits";
    EXPECT_EQ(regs.read(0x14), 0x0eu) << "the next one does not";
    regs.reset();
    for (const Register &r : kMap) EXPECT_EQ(regs.read(r.offset), r.reset) << r.name;
}

}  // namespace
