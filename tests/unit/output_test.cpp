// Whole-line writes to stdout and how their failures are reported.
#include "child_process.hpp"
#include "lib_cli/output.hpp"

#include <gtest/gtest.h>

namespace {

// The child reports what write_stdout returned through its exit status, one
// bit per write.
int as_bits(std::initializer_list<bool> results)
{
    int bits = 0;
    int bit = 1;
    for (const bool ok : results) {
        if (ok) bits |= bit;
        bit <<= 1;
    }
    return bits;
}

TEST(Output, WritesWholeLinesAndReportsTheirFailures)
{
    const auto write_twice = [] {
        const bool first = lib_cli::write_stdout("one\n");
        const bool second = lib_cli::write_stdout("two\n");
        std::exit(as_bits({first, second}));
    };
    const test_support::ChildResult to_file = test_support::run_in_child(write_twice);
    EXPECT_EQ(to_file.out, "one\ntwo\n");
    EXPECT_EQ(to_file.status, as_bits({true, true}));

    for (const test_support::ChildStdout kind :
         {test_support::ChildStdout::BrokenPipe, test_support::ChildStdout::Full}) {
        EXPECT_EQ(test_support::run_in_child(write_twice, {}, kind).status,
                  as_bits({false, false}));
    }
}

TEST(Output, AFailureDoesNotTaintLaterWrites)
{
    // The stream keeps its error flag until cleared; after the failed line,
    // descriptor 1 is swapped for a working file under the same stream.
    const test_support::ChildResult result = test_support::run_in_child(
        [] {
            const bool failed = lib_cli::write_stdout("lost\n");
            const int file = dup(2);
            dup2(file, 1);
            const bool later = lib_cli::write_stdout("kept\n");
            std::exit(as_bits({failed, later}));
        },
        {}, test_support::ChildStdout::Full);
    EXPECT_EQ(result.status, as_bits({false, true}));
    EXPECT_EQ(result.err, "kept\n");
}

TEST(Output, FlushHandsOverAnUnfinishedLine)
{
    const test_support::ChildResult result = test_support::run_in_child([] {
        lib_cli::write_stdout("no line feed");
        const bool flushed = lib_cli::flush_stdout();
        std::_Exit(flushed ? 0 : 1); // no exit-time flush: only ours counts
    });
    EXPECT_EQ(result.out, "no line feed");
    EXPECT_EQ(result.status, 0);
}

} // namespace
