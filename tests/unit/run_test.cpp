// The run wrapper: the body's outcome becomes the exit status and, on
// failure, one error line on stdout.
#include "child_process.hpp"
#include "lib_cli/output.hpp"
#include "lib_cli/run.hpp"

#include <gtest/gtest.h>

namespace {

using Outcome = std::expected<void, lib_cli::RunFailure>;
using Body = std::function<Outcome()>;

Body failing_with(lib_cli::RunFailure failure)
{
    // The failure is captured by value, as the body runs long after this call has returned.
    return [failure] { return Outcome(std::unexpected(failure)); };
}

TEST(RunAndExit, TurnsTheOutcomeIntoStatusAndReport)
{
    struct Case {
        const char* name;
        bool quiet;
        Body body;
        test_support::Environment env;
        const char* out;
        int status;
    };
    // Colour is forced by the environment in two cases: it wraps the message in red, but a failed
    // output stays without any report, since only the status can still tell of it. The quiet flag
    // does not silence a failure's message.
    const Case cases[] = {
        {"success", false, [] { return Outcome(); }, {}, "", 0},
        {"failure",
         false,
         failing_with("no remote branches configured"),
         {},
         "no remote branches configured\n",
         1},
        {"quiet failure", true, failing_with("boom"), {}, "boom\n", 1},
        {"coloured failure",
         true,
         failing_with("boom"),
         {{"CLICOLOR_FORCE", "1"}},
         "\x1b[31mboom\x1b[0m\n",
         1},
        {"output failed",
         false,
         failing_with(lib_cli::OutputFailed{}),
         {{"CLICOLOR_FORCE", "1"}},
         "",
         1},
        {"unfinished line flushed at exit",
         false,
         [] {
             // Without a newline at its end, the text must still have reached stdout when the
             // process is gone.
             lib_cli::write_stdout("partial");
             return Outcome();
         },
         {},
         "partial",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool quiet = c.quiet;
        const Body& body = c.body;
        // run_and_exit ends the process it runs in, so each case needs a child, whose streams and
        // status are then compared.
        const test_support::ChildResult result = test_support::run_in_child(
            [quiet, &body] { lib_cli::run_and_exit(quiet, test_support::child_variable, body); },
            c.env);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, c.status);
    }
}

TEST(RunAndExit, ALostReportStillFails)
{
    // Neither kind of stdout can take the error line. The status must still be 1, and stderr stays
    // empty rather than carrying the report instead.
    for (const test_support::ChildStdout kind :
         {test_support::ChildStdout::BrokenPipe, test_support::ChildStdout::Full}) {
        const test_support::ChildResult result = test_support::run_in_child(
            [] {
                lib_cli::run_and_exit(false, test_support::child_variable, failing_with("boom"));
            },
            {}, kind);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 1);
    }
}

} // namespace
