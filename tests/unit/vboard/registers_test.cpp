// A device's registers as the register file holds them: from the map's reset
// values, read back as held, written as the map says (writable bits,
// write-one-to-clear bits, nothing for a read-only one), found by any offset
// of a register's span.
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
};

TEST(RegisterFile, HoldsReadsBackAndStoresWritesAsTheMapSays) {
    vboard::RegisterFile regs(kMap);
    struct Case {
        const char *what;
        uint32_t offset, value;
        uint32_t read_at, reads;
    };
    const Case cases[] = {
        {"only the writable bits change", 0x00, 0xff, 0x00, 0x3f},
        {"a 1 clears its bit, a 0 keeps it", 0x04, 0x1a, 0x04, 0xea},
        {"anywhere in a register's span", 0x0c, 0x1234, 0x08, 0x1234},
        {"a read-only register keeps its value", 0x10, 0x55, 0x10, 7},
    };
    for (const Case &c : cases) {
        regs.write(c.offset, c.value);
        EXPECT_EQ(regs.read(c.read_at), c.reads) << c.what;
    }
    EXPECT_EQ(regs[kMap[2]], 0x1234u);
    regs.reset();
    for (const Register &r : kMap) EXPECT_EQ(regs.read(r.offset), r.reset) << r.name;
}

}  // namespace
