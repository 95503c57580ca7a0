// The harness every e2e suite relies on: stream kinds, statuses, input and
// stable fixture ids.
#include "harness.hpp"
#include "test_tools.hpp"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

// Runs one script with `sh -c` in the base environment. Tests that need a time limit or another
// program fill in RunOptions themselves.
test_support::RunResult shell(const std::string& script, test_support::Stream out,
                              test_support::Stream err, const std::string& input = {})
{
    test_support::RunOptions options;
    options.args = {"-c", script};
    options.env = test_support::base_env();
    options.out = out;
    options.err = err;
    options.input = input;
    return test_support::run_program("sh", options);
}

TEST(Harness, StreamKindsReachTheChildAsDeclared)
{
    // `test -t` asks whether a descriptor is a terminal. Each answer is written to the stream it
    // is about, so a mix-up of the two streams shows as well. The unusual exit status 3 shows that
    // the child's own status comes through unchanged.
    const std::string script =
        "if test -t 1; then printf 'out:tty\\n'; else printf 'out:no\\n'; fi;"
        "if test -t 2; then printf 'err:tty\\n' >&2; else printf 'err:no\\n' >&2; fi; exit 3";
    struct Case {
        test_support::Stream out, err;
        const char* expected_out;
        const char* expected_err;
    };
    // The comparison is exact, so the Terminal cases also require a bare "\n": a carriage return
    // added by the terminal's output processing would fail them.
    const Case cases[] = {
        {test_support::Stream::Pipe, test_support::Stream::Pipe, "out:no\n", "err:no\n"},
        {test_support::Stream::Terminal, test_support::Stream::Pipe, "out:tty\n", "err:no\n"},
        {test_support::Stream::Pipe, test_support::Stream::Terminal, "out:no\n", "err:tty\n"},
        {test_support::Stream::Terminal, test_support::Stream::Terminal, "out:tty\n", "err:tty\n"},
        {test_support::Stream::File, test_support::Stream::File, "out:no\n", "err:no\n"},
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
    // The inner redirection covers only `echo x` and hides its complaint about the failed write,
    // so that err holds the verdict alone.
    auto result = shell("if echo x 2>/dev/null; then echo open >&2; else echo closed >&2; fi",
                        test_support::Stream::Closed, test_support::Stream::Pipe);
    EXPECT_EQ(result.err, "closed\n");
}

TEST(Harness, BrokenPipeHasNoReader)
{
    // The first write meets the closed reading end: SIGPIPE, as in a pipeline
    // whose reader has gone.
    auto result = shell("echo x; echo after >&2", test_support::Stream::BrokenPipe,
                        test_support::Stream::Pipe);
    // 13 is SIGPIPE. The shell itself must die of it: were the signal ignored, the first echo
    // would merely fail and "after" would reach err.
    EXPECT_EQ(result.status, 128 + 13);
    EXPECT_EQ(result.err, "");
}

TEST(Harness, InputIsFedAndSignalsBecomeStatuses)
{
    // cat stops only at the end of its input, so the harness must also close the input once the
    // bytes are written.
    EXPECT_EQ(shell("cat", test_support::Stream::Pipe, test_support::Stream::Pipe, "abc\n").out,
              "abc\n");
    // `$$` is the shell's own process id, so the direct child ends by signal 15 and the status is
    // 143.
    EXPECT_EQ(shell("kill -TERM $$", test_support::Stream::Pipe, test_support::Stream::Pipe).status,
              128 + 15);
}

TEST(Harness, TimeoutKillsTheChild)
{
    test_support::RunOptions options;
    options.args = {"-c", "sleep 30"};
    options.env = test_support::base_env();
    // Far below the 30 seconds of the sleep, so only the time limit can end the child; the status
    // 137 then stands for SIGKILL.
    options.timeout = std::chrono::milliseconds(200);
    auto result = test_support::run_program("sh", options);
    EXPECT_TRUE(result.timed_out);
    EXPECT_EQ(result.status, 128 + 9);
}

TEST(Harness, FixtureCommitsHaveStableIds)
{
    // Two separate directories, so that an id depending on the repository's path would differ.
    test_support::TempDir first, second;
    test_support::GitRepo a(first.path() / "repo"), b(second.path() / "repo");
    const std::string first_id = a.commit("one");
    // A commit id is a hash over tree, parents, names, times and message, so equal ids need all of
    // these to be fixed by the fixture.
    EXPECT_EQ(first_id, b.commit("one"));
    a.commit("two");
    EXPECT_EQ(a.rev("HEAD~1"), first_id);
    EXPECT_EQ(a.git({"symbolic-ref", "HEAD"}), "refs/heads/main\n");
}

// The newer tools some suites build fixtures with or run: each must be there
// and work, or the failure says why (never a skip).
TEST(TestTools, TheModernGitWritesReftablesAndStarshipRuns)
{
    const auto git = test_support::modern_git();
    // Fatal, because `*git` is used below; the error text becomes the failure message.
    ASSERT_TRUE(git.has_value()) << git.error();
    test_support::TempDir dir;
    test_support::RunOptions init;
    init.args = {"init", "-q", "--ref-format=reftable", (dir.path() / "repo").string()};
    init.env = test_support::git_env();
    const test_support::RunResult made = test_support::run_program(*git, init);
    ASSERT_EQ(made.status, 0) << made.err;
    // A reftable repository keeps its real HEAD in the tables. The HEAD file is a stub with an
    // invalid branch name, there so that the directory is still recognised as a repository.
    EXPECT_EQ(test_support::read_file(dir.path() / "repo/.git/HEAD"), "ref: refs/heads/.invalid\n");
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "repo/.git/reftable/tables.list"));

    const auto starship = test_support::starship_command();
    ASSERT_TRUE(starship.has_value()) << starship.error();
    test_support::RunOptions version;
    // The command may be more than one word: the first is the program, the others are its leading
    // arguments, and `--version` has to come after them.
    version.args.assign(starship->begin() + 1, starship->end());
    version.args.push_back("--version");
    version.env = test_support::base_env();
    const test_support::RunResult shown = test_support::run_program(starship->front(), version);
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_TRUE(shown.out.starts_with("starship ")) << shown.out;
}

} // namespace
