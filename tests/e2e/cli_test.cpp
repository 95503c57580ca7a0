// The command line as a user meets it: help, version and usage errors, their
// streams, colours and exit statuses.
#include "expected_output.hpp"
#include "harness.hpp"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

using test_support::Stream;

const std::string k_help = test_support::expected_help("vaskelo", false);
const std::string k_help_coloured = test_support::expected_help("vaskelo", true);

const std::string k_version = "vaskelo f10dbbc [27 Jan 2026 19:05]\n";

const std::string k_closing = "\nUsage: vaskelo\n\nFor more information, try '--help'.\n";

const std::string k_q_error = "error: unexpected argument '-q' found\n" + k_closing;

const std::string k_q_error_coloured =
    "\x1b[1m\x1b[31merror:\x1b[0m unexpected argument '\x1b[1m\x1b[33m-q\x1b[0m' found\n"
    "\n\x1b[1m\x1b[32mUsage:\x1b[0m \x1b[1m\x1b[36mvaskelo\x1b[0m\n"
    "\nFor more information, try '\x1b[1m\x1b[36m--help\x1b[0m'.\n";

struct Invocation {
    std::vector<std::string> args;
    test_support::Environment env = {};
    Stream out = Stream::Pipe;
    Stream err = Stream::Pipe;
};

// Runs in an empty directory, so nothing but the command line can matter.
test_support::RunResult run_cli(const Invocation& invocation)
{
    static const test_support::TempDir outside;
    test_support::RunOptions options;
    options.args = invocation.args;
    options.env = test_support::base_env(invocation.env);
    options.cwd = outside.path();
    options.out = invocation.out;
    options.err = invocation.err;
    return test_support::run(options);
}

TEST(CommandLine, HelpAndVersionGoToStdoutWithStatusZero)
{
    struct Case {
        std::vector<std::string> args;
        const std::string& expected;
    };
    const Case cases[] = {
        {{"-h"}, k_help},
        {{"--help"}, k_help},
        {{"-V"}, k_version},
        {{"--version"}, k_version},
        {{"-hV"}, k_help},
        {{"-Vh"}, k_version},
        {{"--help", "--bogus"}, k_help},
        {{"--quiet", "-V", "extra"}, k_version},
        {{"--quiet", "--help"}, k_help},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const test_support::RunResult result = run_cli({c.args});
        EXPECT_EQ(result.out, c.expected);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
    }
}

// Which argument lists are usage errors, and their texts, are the unit
// tests' (tests/unit/cli_test.cpp); here the stream and the status.
TEST(CommandLine, UsageErrorsGoToStderrWithStatusTwo)
{
    struct Case {
        std::vector<std::string> args;
        std::string expected;
    };
    const Case cases[] = {
        {{"-q"}, k_q_error},
        {{"--hlep"},
         "error: unexpected argument '--hlep' found\n\n"
         "  tip: a similar argument exists: '--help'\n"
         "\nUsage: vaskelo --help\n\nFor more information, try '--help'.\n"},
        // Bytes of argv that are not UTF-8 come back as U+FFFD, one per bad
        // sequence.
        {{"caf\xE9-\xF0\x9F\x98"},
         "error: unexpected argument 'caf\xEF\xBF\xBD-\xEF\xBF\xBD' found\n" + k_closing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const test_support::RunResult result = run_cli({c.args});
        EXPECT_EQ(result.err, c.expected);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.status, 2);
    }
}

// The order of the colour variables is the unit tests' (ParserColor); here
// the kinds of stream and which stream decides.
TEST(CommandLine, ColourIsDecidedPerPrintoutForItsStream)
{
    struct Case {
        const char* name;
        Invocation invocation;
        bool coloured;
    };
    const Case cases[] = {
        {"help to a pipe", {{"-h"}}, false},
        {"help to a file", {{"-h"}, {}, Stream::File}, false},
        {"forced into a file", {{"-h"}, {{"CLICOLOR_FORCE", "1"}}, Stream::File}, true},
        {"terminal", {{"-h"}, {{"TERM", "xterm"}}, Stream::Terminal}, true},
        {"help on a terminal, stderr not",
         {{"-h"}, {{"TERM", "xterm"}}, Stream::Terminal, Stream::File},
         true},
        {"error with stdout a terminal",
         {{"-q"}, {{"TERM", "xterm"}}, Stream::Terminal, Stream::File},
         false},
        {"error to a terminal",
         {{"-q"}, {{"TERM", "xterm"}}, Stream::Pipe, Stream::Terminal},
         true},
        {"error forced", {{"-q"}, {{"CLICOLOR_FORCE", "yes"}}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test_support::RunResult result = run_cli(c.invocation);
        if (c.invocation.args.front() == "-h") {
            EXPECT_EQ(result.out, c.coloured ? k_help_coloured : k_help);
            EXPECT_EQ(result.err, "");
            EXPECT_EQ(result.status, 0);
        } else {
            EXPECT_EQ(result.err, c.coloured ? k_q_error_coloured : k_q_error);
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(result.status, 2);
        }
    }
    // The version line has no style to colour.
    EXPECT_EQ(run_cli({{"-V"}, {{"CLICOLOR_FORCE", "1"}}}).out, k_version);
}

TEST(CommandLine, UsageLinesShowTheNameItWasRunBy)
{
    const test_support::TempDir dir;
    const std::filesystem::path link = dir.path() / "gu";
    std::filesystem::create_symlink(test_support::binary_path(), link);
    test_support::RunOptions options;
    options.env = test_support::base_env();
    options.cwd = dir.path();

    options.args = {"--help"};
    EXPECT_EQ(test_support::run_built_program(link.string(), options).out,
              test_support::expected_help("gu", false));

    options.args = {"--version"};
    EXPECT_EQ(test_support::run_built_program(link.string(), options).out, k_version);

    options.args = {"--hlep"};
    const test_support::RunResult error = test_support::run_built_program(link.string(), options);
    EXPECT_EQ(error.err, "error: unexpected argument '--hlep' found\n\n"
                         "  tip: a similar argument exists: '--help'\n\n"
                         "Usage: gu --help\n\nFor more information, try '--help'.\n");
    EXPECT_EQ(error.status, 2);

    // A name that is not a normal, valid UTF-8 component gives the command name.
    options.argv0 = "/opt/bin/g\xFF";
    EXPECT_EQ(test_support::run_built_program(link.string(), options).err,
              "error: unexpected argument '--hlep' found\n\n"
              "  tip: a similar argument exists: '--help'\n\n"
              "Usage: vaskelo --help\n\nFor more information, try '--help'.\n");
}

TEST(CommandLine, WriteFailuresKeepTheStatus)
{
    // Closed streams are reopened on /dev/null at start-up.
    const test_support::RunResult help = run_cli({{"--help"}, {}, Stream::Closed});
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.status, 0);
    const test_support::RunResult error = run_cli({{"-q"}, {}, Stream::Pipe, Stream::Closed});
    EXPECT_EQ(error.out, "");
    EXPECT_EQ(error.status, 2);

    // A pipe nobody reads any more: a FIFO whose only reader is closed before
    // the write, so the write fails with EPIPE every time.
    const test_support::TempDir dir;
    test_support::RunOptions options;
    options.env = test_support::base_env();
    options.cwd = dir.path();
    options.args = {"-c",
                    "mkfifo fifo && exec 3<>fifo && exec 4>fifo && exec 3<&- && "
                    "\"$@\" --help >&4; echo \"help $?\"; \"$@\" -q 2>&4; echo \"error $?\"",
                    "sh"};
    const std::vector<std::string> command = test_support::binary_command();
    options.args.insert(options.args.end(), command.begin(), command.end());
    const test_support::RunResult broken = test_support::run_program("sh", options);
    EXPECT_EQ(broken.out, "help 0\nerror 2\n");
    EXPECT_EQ(broken.err, "");
}

} // namespace
