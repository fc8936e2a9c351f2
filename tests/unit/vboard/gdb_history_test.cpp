// The snapshots of a debugger's recording: pages the next snapshot did not
// change shared, the budget kept by dropping the oldest, lookups by position.
#include "gdb/history.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace {

using vboard::gdb::History;

constexpr size_t kPage = History::kPageSize;

std::vector<uint8_t> state_with(size_t pages, uint8_t fill, size_t changed_page = SIZE_MAX) {
    std::vector<uint8_t> s(pages * kPage + 100, fill);  // a short last page too
    if (changed_page != SIZE_MAX) s[changed_page * kPage + 7] ^= 0xff;
    return s;
}

TEST(GdbHistory, ASnapshotCostsThePagesThatChangedAndGivesItsStateBack) {
    History h(SIZE_MAX);
    const auto first = state_with(8, 1), second = state_with(8, 1, 3), third = state_with(8, 1, 8);
    h.add(100, 10, first);
    EXPECT_EQ(h.bytes(), first.size());
    h.add(200, 20, second);
    EXPECT_EQ(h.bytes(), first.size() + kPage);  // page 3 only
    h.add(300, 30, third);
    EXPECT_EQ(h.bytes(), first.size() + 2 * kPage + 100);  // page 3 back as it was, and the short last page
    EXPECT_EQ(h.state(*h.at_or_before(100)), first);
    EXPECT_EQ(h.state(*h.at_or_before(299)), second);
    EXPECT_EQ(h.state(h.last()), third);
}

TEST(GdbHistory, PastTheBudgetTheOldestGoAndTheirPagesStayWithTheNext) {
    const auto a = state_with(4, 1), b = state_with(4, 1, 0), c = state_with(4, 1, 1);
    History h(a.size() + 2 * kPage);
    h.add(1, 1, a);
    h.add(2, 2, b);
    EXPECT_EQ(h.size(), 2u);
    h.add(3, 3, c);  // pages 0 and 1 new: over, the first goes; what the second shared with it stays
    EXPECT_EQ(h.size(), 2u);
    EXPECT_EQ(h.first().position, 2u);
    EXPECT_EQ(h.bytes(), a.size() + 2 * kPage);
    EXPECT_EQ(h.state(h.first()), b);
    EXPECT_EQ(h.state(h.last()), c);
    h.add(4, 4, b);  // pages 0 and 1 again: the oldest goes, and the bytes held are the whole of what is left
    EXPECT_EQ(h.size(), 2u);
    EXPECT_EQ(h.bytes(), a.size() + 2 * kPage);
    EXPECT_EQ(h.state(h.first()), c);
    EXPECT_EQ(h.state(h.last()), b);
    History tiny(1);  // the newest is always kept
    tiny.add(1, 1, a);
    tiny.add(2, 2, b);
    EXPECT_EQ(tiny.size(), 1u);
    EXPECT_EQ(tiny.state(tiny.first()), b);
}

TEST(GdbHistory, LookupsByPositionAndTheSamePositionTakenAgain) {
    History h(SIZE_MAX);
    for (uint64_t p : {10, 20, 30}) h.add(p, p, state_with(1, static_cast<uint8_t>(p)));
    struct Case {
        uint64_t position;
        const char *name;
        std::optional<uint64_t> at_or_before, before, after;
    };
    for (const Case &c :
         {Case{5, "before all", {}, {}, 10}, Case{10, "at the first", 10, {}, 20}, Case{25, "between", 20, 20, 30},
          Case{30, "at the last", 30, 20, {}}, Case{99, "after all", 30, 30, {}}}) {
        const auto pos = [](const History::Snapshot *s) { return s ? std::optional(s->position) : std::nullopt; };
        EXPECT_EQ(pos(h.at_or_before(c.position)), c.at_or_before) << c.name;
        EXPECT_EQ(pos(h.before(c.position)), c.before) << c.name;
        EXPECT_EQ(pos(h.after(c.position)), c.after) << c.name;
    }
    h.add(30, 31, state_with(1, 7));  // an input at the same boundary: its state takes the place
    EXPECT_EQ(h.size(), 3u);
    EXPECT_EQ(h.last().time, 31u);
    EXPECT_EQ(h.state(h.last()), state_with(1, 7));
}

}  // namespace
