// The program shell around the body: an accepted command line reaches the
// run, whatever the quiet option, DEBUG and the state of the standard
// streams, and a run with nothing to report prints nothing.
#include "harness.hpp"

#include <gtest/gtest.h>

namespace {

using e2e::Stream;

// A clone whose branch is pushed: the run has nothing to list.
class PushedRepository : public testing::Test {
protected:
    void SetUp() override
    {
        m_repo.commit("first");
        m_repo.git({"update-ref", "refs/remotes/origin/main", m_repo.commit("second")});
    }

    e2e::RunResult run(std::vector<std::string> args, const e2e::Environment& extra_env = {},
                       Stream out = Stream::Pipe, Stream err = Stream::Pipe)
    {
        e2e::RunOptions options;
        options.args = std::move(args);
        options.env = e2e::base_env();
        for (const auto& [name, value] : extra_env) options.env[name] = value;
        options.cwd = m_repo.path();
        options.out = out;
        options.err = err;
        return e2e::run(options);
    }

    e2e::TempDir m_dir;
    e2e::GitRepo m_repo{m_dir.path() / "clone"};
};

TEST_F(PushedRepository, AcceptedCommandLinesRunQuietly)
{
    struct Case {
        std::vector<std::string> args;
        e2e::Environment env;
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
        const e2e::RunResult result = run(c.args, c.env);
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
        const e2e::RunResult result = run({}, {{"TERM", "xterm"}}, c.out, c.err);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
        EXPECT_FALSE(result.timed_out);
    }
}

} // namespace
