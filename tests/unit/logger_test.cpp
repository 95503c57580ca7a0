// The console logger: the maximum level from quiet and DEBUG, the line each
// level gives, filtering before formatting, and the one-time installation.
#include "child_process.hpp"
#include "lib_cli/logger.hpp"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <regex>

namespace {

using lib_cli::LevelFilter;
using lib_cli::LogLevel;

TEST(LoggerLevel, QuietAndDebugGiveTheMaximumLevel)
{
    struct Case {
        bool quiet;
        std::optional<std::string_view> debug;
        LevelFilter expected;
    };
    // A DEBUG that is set wins over quiet, whatever its text: "", "0" and "false" all give Debug.
    // A value that is not valid UTF-8, such as "\xff" or the cut-off sequence in "on\xc3", counts
    // as unset, so quiet alone decides: Info without it, Warn with it.
    const Case cases[] = {
        {false, std::nullopt, LevelFilter::Info}, {true, std::nullopt, LevelFilter::Warn},
        {false, "", LevelFilter::Debug},          {false, "0", LevelFilter::Debug},
        {false, "false", LevelFilter::Debug},     {true, "1", LevelFilter::Debug},
        {true, "", LevelFilter::Debug},           {false, "\xff", LevelFilter::Info},
        {true, "on\xc3", LevelFilter::Warn},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.debug) + (c.quiet ? " quiet" : ""));
        EXPECT_EQ(lib_cli::level_for(c.quiet, c.debug), c.expected);
    }
}

TEST(LoggerLine, EachLevelHasItsStyleAndNoStyleWithoutColour)
{
    struct Case {
        LogLevel level;
        const char* coloured;
    };
    // The codes are red, yellow, dim and magenta. Info has no style at all, so it gets no reset
    // either.
    const Case cases[] = {
        {LogLevel::Error, "\x1b[31mmsg\x1b[0m\n"},
        {LogLevel::Warn, "\x1b[33mmsg\x1b[0m\n"},
        {LogLevel::Info, "msg\n"},
        {LogLevel::Debug, "\x1b[2mmsg\x1b[0m\n"},
        {LogLevel::Trace, "\x1b[35mmsg\x1b[0m\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.level));
        // "msg" holds nothing that needs rendering, so the terminal flag must make no difference
        // here.
        for (const bool terminal : {false, true}) {
            EXPECT_EQ(lib_cli::format_log_line(c.level, "msg", true, terminal), c.coloured);
            EXPECT_EQ(lib_cli::format_log_line(c.level, "msg", false, terminal), "msg\n");
        }
    }
}

TEST(LoggerLine, MessagesAreNotAlteredBeyondTheStyle)
{
    // Line breaks stay on a terminal too.
    for (const bool terminal : {false, true}) {
        SCOPED_TRACE(terminal);
        // The reset and the line's own "\n" follow the message's last line break, which is not
        // trimmed: "one\ntwo\n" ends in two line breaks.
        EXPECT_EQ(lib_cli::format_log_line(LogLevel::Error, "one\ntwo\n", true, terminal),
                  "\x1b[31mone\ntwo\n\x1b[0m\n");
        EXPECT_EQ(lib_cli::format_log_line(LogLevel::Error, "one\ntwo\n", false, terminal),
                  "one\ntwo\n\n");
        // An empty message still gives a complete line, with both sequences when coloured.
        EXPECT_EQ(lib_cli::format_log_line(LogLevel::Warn, "", true, terminal),
                  "\x1b[33m\x1b[0m\n");
        EXPECT_EQ(lib_cli::format_log_line(LogLevel::Warn, "", false, terminal), "\n");
    }
}

TEST(LoggerLine, OnATerminalTheMessageIsRenderedBeforeItIsStyled)
{
    // The message's own reset is shown, not acted on, so the style has no
    // reset to resume after; the style's sequences are the logger's own.
    const std::string_view message = "ref \"a\x1b[0m\x1b]0;x\x07\rb\xe2\x80\xae\x9b\"";
    struct Case {
        bool color;
        bool terminal;
        std::string_view expected;
    };
    const Case cases[] = {
        {true, true, "\x1b[33mref \"a\\u{1b}[0m\\u{1b}]0;x\\u{7}\\u{d}b\\u{202e}\\x9b\"\x1b[0m\n"},
        {false, true, "ref \"a\\u{1b}[0m\\u{1b}]0;x\\u{7}\\u{d}b\\u{202e}\\x9b\"\n"},
        // Not a terminal: the bytes stay, and the style resumes after the
        // message's reset, as it always did.
        {true, false, "\x1b[33mref \"a\x1b[0m\x1b[33m\x1b]0;x\x07\rb\xe2\x80\xae\x9b\"\x1b[0m\n"},
        {false, false, "ref \"a\x1b[0m\x1b]0;x\x07\rb\xe2\x80\xae\x9b\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "color " << c.color << " terminal " << c.terminal);
        EXPECT_EQ(lib_cli::format_log_line(LogLevel::Warn, message, c.color, c.terminal),
                  c.expected);
    }
}

// Counts the messages that were really built. The tests reset it inside the child, and the child's
// count comes back as its exit status.
int g_evaluations = 0;

// Passes the message through with a side effect, which shows whether the logging macro evaluated
// its argument.
std::string counted(std::string message)
{
    ++g_evaluations;
    return message;
}

TEST(Logger, RecordsBeforeInstallAreDroppedUnformatted)
{
    const test_support::ChildResult result = test_support::run_in_child(
        [] {
            g_evaluations = 0;
            LIB_CLI_LOG(LogLevel::Error, "test", counted("before install"));
            std::exit(g_evaluations);
        },
        {{"CLICOLOR_FORCE", "1"}});
    // The status is the number of messages built, so 0 means that even an Error record left its
    // argument unevaluated.
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    // Asked in the parent, where nothing is installed: the tests here install the logger in child
    // processes only, and installing it in the parent would break this check.
    EXPECT_EQ(lib_cli::max_log_level(), LevelFilter::Off);
}

TEST(Logger, InstalledLoggerPrintsThePassingLevelsOnly)
{
    struct Case {
        bool quiet;
        test_support::Environment env;
        const char* expected;
    };
    const test_support::Environment force = {{"CLICOLOR_FORCE", "1"}};
    const Case cases[] = {
        {false, force, "\x1b[31mE\x1b[0m\n\x1b[33mW\x1b[0m\nI\n"},
        {true, force, "\x1b[31mE\x1b[0m\n\x1b[33mW\x1b[0m\n"},
        {true,
         {{"CLICOLOR_FORCE", "1"}, {"DEBUG", "0"}},
         "\x1b[31mE\x1b[0m\n\x1b[33mW\x1b[0m\nI\n\x1b[2mD\x1b[0m\n"},
        {false,
         {{"CLICOLOR_FORCE", "1"}, {"DEBUG", ""}},
         "\x1b[31mE\x1b[0m\n\x1b[33mW\x1b[0m\nI\n\x1b[2mD\x1b[0m\n"},
        {true,
         {{"CLICOLOR_FORCE", "1"}, {"DEBUG", "\xff"}},
         "\x1b[31mE\x1b[0m\n\x1b[33mW\x1b[0m\n"},
        // stdout is a file: no colour without the forcing variable.
        {false, {}, "E\nW\nI\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.env) + (c.quiet ? " quiet" : ""));
        const bool quiet = c.quiet;
        // A process can install the logger only once, so each case needs a child of its own.
        const test_support::ChildResult result = test_support::run_in_child(
            [quiet] {
                lib_cli::ConsoleLogger::install(quiet, test_support::child_variable);
                g_evaluations = 0;
                LIB_CLI_LOG(LogLevel::Error, "test", counted("E"));
                LIB_CLI_LOG(LogLevel::Warn, "test", counted("W"));
                LIB_CLI_LOG(LogLevel::Info, "test", counted("I"));
                LIB_CLI_LOG(LogLevel::Debug, "test", counted("D"));
                LIB_CLI_LOG(LogLevel::Trace, "test", counted("T"));
                // Filtered records must not even build their message.
                std::exit(g_evaluations);
            },
            c.env);
        EXPECT_EQ(result.out, c.expected);
        EXPECT_EQ(result.err, "");
        // Each message is a single line, so the line breaks expected equal the messages built:
        // quiet without DEBUG prints E and W, and the status must be 2. A filtered record that
        // still built its message would raise the status but not the output.
        EXPECT_EQ(result.status,
                  std::count(c.expected, c.expected + std::strlen(c.expected), '\n'));
    }
}

TEST(Logger, LinesToAFileKeepTheMessagesBytes)
{
    const test_support::ChildResult result = test_support::run_in_child(
        [] {
            lib_cli::ConsoleLogger::install(false, test_support::child_variable);
            LIB_CLI_LOG(LogLevel::Warn, "test", std::string("w \x1b]0;x\x07\xe2\x80\xae\x9b"));
            LIB_CLI_LOG(LogLevel::Error, "test", std::string("e \x1b[2J\r\xc2\x9b"));
        },
        {{"CLICOLOR_FORCE", "1"}});
    // Colour is forced, but stdout is still no terminal, so the style is added and the control
    // bytes stay raw. Neither message holds a reset, so the style is not resumed within them.
    EXPECT_EQ(result.out, "\x1b[33mw \x1b]0;x\x07\xe2\x80\xae\x9b\x1b[0m\n"
                          "\x1b[31me \x1b[2J\r\xc2\x9b\x1b[0m\n");
    EXPECT_EQ(result.status, 0);
}

TEST(Logger, FailedWritesAreIgnored)
{
    // Two ways for a write to fail. A broken pipe also raises SIGPIPE, whose default action would
    // end the child before it could report.
    for (const test_support::ChildStdout kind :
         {test_support::ChildStdout::BrokenPipe, test_support::ChildStdout::Full}) {
        const test_support::ChildResult result = test_support::run_in_child(
            [] {
                lib_cli::ConsoleLogger::install(false, test_support::child_variable);
                LIB_CLI_LOG(LogLevel::Error, "test", std::string("lost"));
                // Forces out a line that may still be buffered, so that the failure happens before
                // "returned" is written.
                lib_cli::process_logger().flush();
                std::fputs("returned\n", stderr);
            },
            {}, kind);
        EXPECT_EQ(result.err, "returned\n");
        EXPECT_EQ(result.status, 0);
    }
}

TEST(Logger, SecondInstallReportsTheInvariantAndAborts)
{
    // The exit with 0 is reached only if the second install goes through, and then the status
    // check below fails.
    const test_support::ChildResult result = test_support::run_in_child([] {
        lib_cli::ConsoleLogger::install(false, test_support::child_variable);
        lib_cli::ConsoleLogger::install(true, test_support::child_variable);
        std::exit(0);
    });
    // The position names the check in the logger's source, wherever it stands.
    const std::regex expected("thread 'main' failed at lib_cli/src/logger:"
                              "[0-9]+:[0-9]+: the process logger is installed only once\n");
    // The whole of stderr has to match, so any further output beside the one message fails too.
    EXPECT_TRUE(std::regex_match(result.err, expected)) << result.err;
    EXPECT_EQ(result.status, 128 + SIGABRT);
    EXPECT_EQ(result.out, "");
}

} // namespace
