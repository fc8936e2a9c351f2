// SDRAM and SRAM at power-on: a pattern drawn from a seed, or zeros; and the
// map of the bytes written since, at the edges of its words and pages.
#include "machine/bus.h"
#include "machine/log.h"
#include "test_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using vboard::Bus;
using vboard::RamContents;

// Powers the memory on and copies the SDRAM out of the bus, so that an earlier result can still be
// compared after a later call has filled the same cells anew.
std::vector<uint8_t> sdram_after(Bus &bus, const RamContents &c) {
    bus.power_on_memory(c);
    const auto b = bus.sdram().bytes();
    return {b.begin(), b.end()};
}

TEST(RamPowerOn, APatternFromTheSeedTheSameEveryTimeOrZeros) {
    vboard::Log log;
    Bus bus(log, false);
    const auto first = sdram_after(bus, {});
    EXPECT_EQ(sdram_after(bus, {}), first) << "the same seed, the same cells";
    EXPECT_NE(sdram_after(bus, {RamContents::Fill::Pattern, 7}), first) << "another seed";
    // No run of equal bytes a start-up loop could mistake for cleared memory.
    const auto zeros = std::search_n(first.begin(), first.end(), 8, uint8_t{0});
    EXPECT_EQ(zeros, first.end()) << "8 zero bytes at " << (zeros - first.begin());
    const auto sram = bus.sram().bytes();
    EXPECT_FALSE(std::equal(sram.begin(), sram.end(), first.begin())) << "SRAM's pattern is its own";
    const auto zero = sdram_after(bus, {RamContents::Fill::Zero, 0});
    EXPECT_TRUE(std::all_of(zero.begin(), zero.end(), [](uint8_t b) { return b == 0; }));
    // Filling with zeros at power-on must leave the map of written bytes alone, so the first SDRAM
    // byte still counts as unwritten.
    EXPECT_FALSE(bus.sdram().written(Bus::kSdramBase, 1)) << "zeros are not written by anyone";
}

struct MarkCase {
    const char *what;
    uint32_t offset, n;
};

class RamWritten : public ::testing::TestWithParam<MarkCase> {};

TEST_P(RamWritten, MarksExactlyTheBytesWrittenAndCountsWholePages) {
    vboard::Log log;
    Bus bus(log, false);
    bus.power_on_memory({});
    vboard::Ram &ram = bus.sdram();
    // 0x10000 is 16 times 4096, so it leaves the offset's place within a page unchanged, and it
    // keeps at - 1 above the SDRAM base even for small offsets.
    const uint32_t at = Bus::kSdramBase + 0x10000 + GetParam().offset, n = GetParam().n;
    ram.mark_written(at, n);
    EXPECT_TRUE(ram.written(at, n));
    EXPECT_FALSE(ram.written(at - 1, 1)) << "the byte before";
    EXPECT_FALSE(ram.written(at + n, 1)) << "the byte after";
    // This span holds n - 1 written bytes after one unwritten byte, so written() has to want the
    // whole span and not just some byte of it.
    EXPECT_FALSE(ram.written(at - 1, n)) << "a span reaching one byte before";
    // The page asked about is the one holding the first byte. 12 bytes from 4090 put 6 in each of
    // two pages and fill neither, while 4097 bytes from 4096 fill the first page and spill one
    // byte into the next.
    const bool whole_page = GetParam().offset % 4096 == 0 && n >= 4096;
    EXPECT_EQ(ram.page_written(at), whole_page);
    ram.mark_written(at, n);  // again: counted once
    EXPECT_EQ(ram.page_written(at), whole_page);
}

INSTANTIATE_TEST_SUITE_P(Spans, RamWritten,
                         ::testing::Values(MarkCase{"byte", 5, 1}, MarkCase{"word across 64 bytes", 62, 4},
                                           MarkCase{"64 bytes unaligned", 1, 64},
                                           MarkCase{"across a page", 4090, 12}, MarkCase{"one page", 4096, 4096},
                                           MarkCase{"a page and a byte", 4096, 4097}),
                         [](const auto &info) { return test_name(info.param.what); });

}  // namespace
