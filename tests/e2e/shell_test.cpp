// The program shell around the body: an accepted command line reaches the
// run whatever the quiet option, DEBUG and the state of the standard streams;
// a run with nothing to list prints nothing, and a failed run prints its one
// error line on stdout, coloured by the logger's rule.
#include "harness.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using test_support::Stream;

// A clone whose branch is pushed: the run has nothing to list.
class PushedRepository : public testing::Test {
protected:
    void SetUp() override
    {
        m_repo.commit("first");
        m_repo.git({"update-ref", "refs/remotes/origin/main", m_repo.commit("second")});
    }

    test_support::RunResult run(std::vector<std::string> args,
                                const test_support::Environment& extra_env = {},
                                Stream out = Stream::Pipe, Stream err = Stream::Pipe)
    {
        test_support::RunOptions options;
        options.args = std::move(args);
        options.env = test_support::base_env(extra_env);
        options.cwd = m_repo.path();
        options.out = out;
        options.err = err;
        return test_support::run(options);
    }

    test_support::TempDir m_dir;
    test_support::GitRepo m_repo{m_dir.path() / "clone"};
};

TEST_F(PushedRepository, AcceptedCommandLinesRunQuietly)
{
    struct Case {
        std::vector<std::string> args;
        test_support::Environment env;
    };
    const Case cases[] = {
        {{}, {}},
        {{"--quiet"}, {}},
        {{"--"}, {}},
        {{"--quiet", "--"}, {}},
        {{}, {{"DEBUG", ""}}},
        {{}, {{"DEBUG", "0"}}},
        {{"--quiet"}, {{"DEBUG", "1"}}},
        {{}, {{"DEBUG", "\xFF\xFE"}}},
        {{}, {{"CLICOLOR_FORCE", "1"}, {"TERM", "xterm"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args) + " " + testing::PrintToString(c.env));
        const test_support::RunResult result = run(c.args, c.env);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
    }
}

TEST_F(PushedRepository, RunsWithClosedOrTerminalStandardStreams)
{
    struct Case {
        Stream out;
        Stream err;
    };
    const Case cases[] = {
        {Stream::Closed, Stream::Pipe},   {Stream::Pipe, Stream::Closed},
        {Stream::Closed, Stream::Closed}, {Stream::Terminal, Stream::Terminal},
        {Stream::File, Stream::File},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.out)) + "/" +
                     std::to_string(static_cast<int>(c.err)));
        const test_support::RunResult result = run({}, {{"TERM", "xterm"}}, c.out, c.err);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
        EXPECT_FALSE(result.timed_out);
    }
}

// The report for a search from `dir` that finds no repository: it stops
// early at the first directory on another device, if the way up has one.
std::string not_found_message(const std::filesystem::path& dir)
{
    std::string message = "Could not find a git repository in '.' or in any of its parents";
    struct stat start {};
    if (stat(dir.c_str(), &start) != 0) return message;
    for (std::filesystem::path cursor = dir; cursor != cursor.parent_path();) {
        cursor = cursor.parent_path();
        struct stat info {};
        if (stat(cursor.c_str(), &info) == 0 && info.st_dev != start.st_dev) {
            return message + " within device limits below '" + cursor.string() + "'";
        }
    }
    return message;
}

// Outside any repository the run fails: its one error line is the whole
// output, styled by the logger's colour rule, never the parser's. The order
// of the colour variables is the unit tests' (ColorDecision); here the kinds
// of stream.
TEST(OutsideAnyRepository, FailureIsOneErrorLineOnStdout)
{
    const test_support::TempDir dir;
    const std::string message = not_found_message(dir.path());
    const std::string plain = message + "\n";
    const std::string red = "\x1b[31m" + message + "\x1b[0m\n";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        test_support::Environment env;
        Stream out;
        std::string expected;
    };
    const Case cases[] = {
        {"pipe", {}, {}, Stream::Pipe, plain},
        {"quiet", {"--quiet"}, {}, Stream::Pipe, plain},
        {"quiet with DEBUG", {"--quiet"}, {{"DEBUG", "\xFF"}}, Stream::Pipe, plain},
        {"file", {}, {{"TERM", "xterm"}, {"CI", "1"}}, Stream::File, plain},
        {"terminal", {}, {}, Stream::Terminal, red},
        {"forced into a pipe", {}, {{"CLICOLOR_FORCE", ""}}, Stream::Pipe, red},
        {"closed stdout", {}, {}, Stream::Closed, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::RunOptions options;
        options.args = c.args;
        options.env = test_support::base_env(c.env);
        options.cwd = dir.path();
        options.out = c.out;
        const test_support::RunResult result = test_support::run(options);
        EXPECT_EQ(result.out, c.expected);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 1);
    }
}

} // namespace
