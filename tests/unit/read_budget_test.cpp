#include "lib_git/read_budget.hpp"

#include <cstdint>
#include <gtest/gtest.h>

namespace {

using lib_git::ReadBudget;

constexpr std::uint64_t k_window = lib_git::k_read_window_size;

// Each 64 KiB window of the file gets as many reads as the budget was
// given, then is left to the mapping; a budget of no reads, or one told to
// stop, never takes one. The last question here is the eighth, as many as
// 4 windows of 2 reads allow: it ends the reads.
TEST(ReadBudgetTest, TakesAFewReadsInEachWindow)
{
    ReadBudget twice(4 * k_window - 1, 2);
    ReadBudget never(4 * k_window - 1, 0);
    ReadBudget none;

    struct Case {
        std::uint64_t offset;
        bool taken;
    };
    for (const Case& c :
         {Case{0, true}, Case{k_window - 1, true}, Case{10, false}, Case{k_window, true},
          Case{2 * k_window, true}, Case{2 * k_window + 5, true}, Case{3 * k_window - 2, false},
          Case{3 * k_window, false}}) {
        SCOPED_TRACE(c.offset);
        EXPECT_EQ(twice.take_read(c.offset), c.taken);
        EXPECT_FALSE(never.take_read(c.offset));
        EXPECT_FALSE(none.take_read(c.offset));
    }
    twice.stop_reading();
    EXPECT_FALSE(twice.reads_left());
    EXPECT_FALSE(twice.take_read(k_window + 1));
}

// A run that asks about the file as often as all its windows together
// allow reads (here 3 windows, once each: 3 questions) is a long one: from
// then on the mapping serves it, even where a window has had no read yet.
TEST(ReadBudgetTest, StopsTakingReadsForARunThatKeepsAsking)
{
    ReadBudget once(3 * k_window, 1);
    EXPECT_TRUE(once.take_read(0));
    EXPECT_FALSE(once.take_read(1));
    EXPECT_TRUE(once.reads_left());
    EXPECT_FALSE(once.take_read(2));
    EXPECT_FALSE(once.reads_left());
    EXPECT_FALSE(once.take_read(2 * k_window));
}

} // namespace
