// The harness every e2e suite relies on: stream kinds, statuses, input and
// stable fixture ids.
#include "harness.hpp"

#include <gtest/gtest.h>

namespace {

e2e::RunResult shell(const std::string& script, e2e::Stream out, e2e::Stream err,
                     const std::string& input = {})
{
    e2e::RunOptions options;
    options.args = {"-c", script};
    options.env = e2e::base_env();
    options.out = out;
    options.err = err;
    options.input = input;
    return e2e::run_program("sh", options);
}

TEST(Harness, StreamKindsReachTheChildAsDeclared)
{
    const std::string script =
        "if test -t 1; then printf 'out:tty\\n'; else printf 'out:no\\n'; fi;"
        "if test -t 2; then printf 'err:tty\\n' >&2; else printf 'err:no\\n' >&2; fi; exit 3";
    struct Case {
        e2e::Stream out, err;
        const char* expected_out;
        const char* expected_err;
    };
    const Case cases[] = {
        {e2e::Stream::Pipe, e2e::Stream::Pipe, "out:no\n", "err:no\n"},
        {e2e::Stream::Terminal, e2e::Stream::Pipe, "out:tty\n", "err:no\n"},
        {e2e::Stream::Pipe, e2e::Stream::Terminal, "out:no\n", "err:tty\n"},
        {e2e::Stream::Terminal, e2e::Stream::Terminal, "out:tty\n", "err:tty\n"},
        {e2e::Stream::File, e2e::Stream::File, "out:no\n", "err:no\n"},
    };
    for (const auto& c : cases) {
        auto result = shell(script, c.out, c.err);
        EXPECT_EQ(result.out, c.expected_out);
        EXPECT_EQ(result.err, c.expected_err);
        EXPECT_EQ(result.status, 3);
        EXPECT_FALSE(result.timed_out);
    }
}

TEST(Harness, ClosedStreamIsClosedInTheChild)
{
    auto result = shell("if echo x 2>/dev/null; then echo open >&2; else echo closed >&2; fi",
                        e2e::Stream::Closed, e2e::Stream::Pipe);
    EXPECT_EQ(result.err, "closed\n");
}

TEST(Harness, BrokenPipeHasNoReader)
{
    // The first write meets the closed reading end: SIGPIPE, as in a pipeline
    // whose reader has gone.
    auto result = shell("echo x; echo after >&2", e2e::Stream::BrokenPipe, e2e::Stream::Pipe);
    EXPECT_EQ(result.status, 128 + 13);
    EXPECT_EQ(result.err, "");
}

TEST(Harness, InputIsFedAndSignalsBecomeStatuses)
{
    EXPECT_EQ(shell("cat", e2e::Stream::Pipe, e2e::Stream::Pipe, "abc\n").out, "abc\n");
    EXPECT_EQ(shell("kill -TERM $$", e2e::Stream::Pipe, e2e::Stream::Pipe).status, 128 + 15);
}

TEST(Harness, TimeoutKillsTheChild)
{
    e2e::RunOptions options;
    options.args = {"-c", "sleep 30"};
    options.env = e2e::base_env();
    options.timeout = std::chrono::milliseconds(200);
    auto result = e2e::run_program("sh", options);
    EXPECT_TRUE(result.timed_out);
    EXPECT_EQ(result.status, 128 + 9);
}

TEST(Harness, FixtureCommitsHaveStableIds)
{
    e2e::TempDir first, second;
    e2e::GitRepo a(first.path() / "repo"), b(second.path() / "repo");
    const std::string first_id = a.commit("one");
    EXPECT_EQ(first_id, b.commit("one"));
    a.commit("two");
    EXPECT_EQ(a.rev("HEAD~1"), first_id);
    EXPECT_EQ(a.git({"symbolic-ref", "HEAD"}), "refs/heads/main\n");
}

} // namespace
