// The models' reports as the log keeps them: each distinct one once, with its
// count and the context of its first coming (time, PC, register), the last
// few as they came, and a bound on what a runaway loop leaves.
#include "board/board.h"
#include "run/diagnosis.h"
#include "machine/log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vboard::Log;

// Feeds reports into a Log and checks the two views it keeps of them: entries(), where reports
// equal in kind, device and text merge into one with a count, and recent(), which keeps repeats.
// The first two tests use a bare Log, one with a context callback whose time the test sets, one
// flooded past both limits. The last goes through a Board, where a bus access makes the report and
// the board's clock and the PC source supply its context.
TEST(Log, KeepsEachDistinctReportOnceWithItsCountAndFirstContext) {
    Log log;
    vboard::Picos now = 0;
    // Captures now by reference, so each report gets the time set just before it. The PC follows
    // from the time (10 gives 0x0c10000a), so a context taken from the wrong report shows in both.
    log.set_context([&] { return Log::Context{now, 0x0c100000u + static_cast<uint32_t>(now), "REG"}; });
    struct Report {
        vboard::Picos at;
        Log::Kind kind;
        const char *device, *text;
    };
    const Report reports[] = {
        {10, Log::Kind::GuestError, "uart0", "stale byte"},
        {20, Log::Kind::GuestError, "uart0", "stale byte"},
        {30, Log::Kind::Unimplemented, "uart0", "stale byte"},  // another kind: another entry
        {40, Log::Kind::GuestError, "iis", "stale byte"},       // another device
        {50, Log::Kind::GuestError, "uart0", "stale byte"},
        {60, Log::Kind::GuestError, "uart0", "lost"},
    };
    for (const Report &r : reports) {
        now = r.at;
        if (r.kind == Log::Kind::GuestError) log.guest_error(r.device, r.text);
        else log.unimplemented(r.device, r.text);
    }
    struct Expected {
        Log::Kind kind;
        const char *device, *text;
        uint64_t count;
        vboard::Picos first;
    };
    // In the order of first coming: the reports at 10, 20 and 50 merge into the first entry, count
    // 3, while a change of kind, device or text alone opens another.
    const Expected expected[] = {
        {Log::Kind::GuestError, "uart0", "stale byte", 3, 10},
        {Log::Kind::Unimplemented, "uart0", "stale byte", 1, 30},
        {Log::Kind::GuestError, "iis", "stale byte", 1, 40},
        {Log::Kind::GuestError, "uart0", "lost", 1, 60},
    };
    // Fatal, because the loop below indexes entries() by the expected rows.
    ASSERT_EQ(log.entries().size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const Log::Entry &e = log.entries()[i];
        EXPECT_EQ(e.kind, expected[i].kind) << i;
        EXPECT_EQ(e.device, expected[i].device) << i;
        EXPECT_EQ(e.text, expected[i].text) << i;
        EXPECT_EQ(e.count, expected[i].count) << i;
        EXPECT_EQ(e.first.time, expected[i].first) << i;
        EXPECT_EQ(e.first.pc, 0x0c100000u + expected[i].first) << i;
        EXPECT_EQ(e.first.reg, "REG") << i;
    }
    EXPECT_EQ(log.count(Log::Kind::GuestError), 5u) << "repetitions counted";
    EXPECT_EQ(log.count(Log::Kind::Unimplemented), 1u);
    // All six reports, repeats included, so this needs Log::kRecent to be at least 6.
    ASSERT_EQ(log.recent().size(), std::size(reports));
    EXPECT_EQ(log.recent().back().text, "lost");
    EXPECT_EQ(log.recent().back().context.time, 60u);
}

TEST(Log, BoundsWhatALoopOfChangingReportsLeaves) {
    Log log;
    // Each text differs, so nothing merges: the last five find no room among the entries and go to
    // dropped(), yet count() still includes them.
    const size_t n = Log::kMaxDistinct + 5;
    for (size_t i = 0; i < n; ++i) log.guest_error("uart0", "byte " + std::to_string(i) + " lost");
    EXPECT_EQ(log.entries().size(), Log::kMaxDistinct);
    EXPECT_EQ(log.dropped(), 5u);
    EXPECT_EQ(log.count(Log::Kind::GuestError), n);
    ASSERT_EQ(log.recent().size(), Log::kRecent);
    EXPECT_EQ(log.recent().front().text, "byte " + std::to_string(n - Log::kRecent) + " lost") << "the last ones, oldest first";
    // At most 3 findings and a closing line make 4; the n - 3 in that line takes in the five
    // dropped reports too.
    const std::vector<std::string> lines = vboard::finding_lines(log, nullptr, 3);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines.back(), "... and " + std::to_string(n - 3) + " more distinct (summary.json lists them)");
}

// On the board, a device's report carries the board's time, the CPU's PC and
// the register the access was made to.
TEST(Log, ABoardReportNamesTheTimeThePcAndTheRegister) {
    vboard::Board board;
    uint32_t pc = 0x0c100abc;
    board.bus.set_pc_source([&] { return pc; });
    constexpr uint32_t kUrxh0 = 0x01d00024;
    // Picos are picoseconds: 1'000'000 is one microsecond, the 0.000001 s of the description
    // below.
    board.clock.advance_to(1'000'000);
    board.bus.load(kUrxh0, 1);  // nothing received: a stale byte
    pc = 0x0c100ac0;
    board.clock.advance_to(2'000'000);
    // The same report from a later time and another PC raises the count only; the first context
    // stays.
    board.bus.load(kUrxh0, 1);
    ASSERT_EQ(board.log.entries().size(), 1u);
    const Log::Entry &e = board.log.entries().front();
    EXPECT_EQ(e.count, 2u);
    EXPECT_EQ(e.first.time, 1'000'000u);
    EXPECT_EQ(e.first.pc, 0x0c100abcu);
    EXPECT_EQ(e.first.reg, "URXH0");
    EXPECT_EQ(vboard::describe_finding(e, nullptr),
              "guest error: uart0: read of URXH0 with nothing received: stale byte "
              "(at URXH0; 2 times, first at 0.000001 s; by 0x0c100abc)");
}

}  // namespace
