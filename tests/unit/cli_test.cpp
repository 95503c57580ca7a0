// The command line: suggestions, the usage name, the scan of the arguments,
// the texts printed by the parser and its colour rule.
#include "cli.hpp"
#include "expected_output.hpp"
#include "suggest.hpp"

#include <gtest/gtest.h>
#include <map>
#include <regex>

namespace {

using vaskelo::ScanOutcome;
using vaskelo::UsageError;

// With m matches and t transpositions the score is (m/a + m/b + (m - t)/m) / 3, where a and b are
// the lengths. For "quite" and "quiet" all five characters match and the swapped "te" counts as
// one transposition: (1 + 1 + 4/5) / 3 = 14/15.
TEST(Jaro, ScoresAgreeWithTheDefinition)
{
    struct Case {
        const char* given;
        const char* candidate;
        double expected;
    };
    const Case cases[] = {
        {"quite", "quiet", 14.0 / 15.0},
        {"hlep", "help", 11.0 / 12.0},
        {"verbose", "version", 26.0 / 35.0},
        {"q", "quiet", 11.0 / 15.0},
        {"martha", "marhta", 17.0 / 18.0},  // one transposition
        {"dixon", "dicksonx", 23.0 / 30.0}, // unequal lengths
        {"Quiet", "quiet", 13.0 / 15.0},
        {"QUIET", "quiet", 0.0},
        {"debug", "help", 29.0 / 60.0},
        {"", "", 1.0},
        {"", "quiet", 0.0},
        {"quiet", "", 0.0},
        {"ab", "ba", 0.0},              // outside the window of zero
        {"\xC3\xA9t", "et", 2.0 / 3.0}, // characters, not bytes: é, t against e, t
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.given) + " / " + c.candidate);
        // The fractions are compared with a small tolerance. The "silent" check after the loop is
        // exact instead, because there the last bit decides whether the score is above the
        // threshold.
        EXPECT_NEAR(vaskelo::jaro_similarity(c.given, c.candidate), c.expected, 1e-12);
    }
    // The threshold case: computed in this order of operations it lands just
    // above 0.7, so "silent" does suggest "quiet".
    EXPECT_EQ(vaskelo::jaro_similarity("silent", "quiet"), 0.7000000000000001);
}

// The names are given without their dashes. A single "q" is enough, at 11/15 or about 0.73, while
// "debug" reaches only 29/60 against "help". Case counts: "Quiet" loses one match and still
// passes, but "QUIET" has none.
TEST(Jaro, SuggestsTheBestNameAboveTheThreshold)
{
    struct Case {
        const char* given;
        std::optional<std::string_view> expected;
    };
    const Case cases[] = {
        {"quite", "quiet"},      {"hlep", "help"},    {"verbose", "version"},
        {"silent", "quiet"},     {"q", "quiet"},      {"Quiet", "quiet"},
        {"qui", "quiet"},        {"vers", "version"}, {"debug", std::nullopt},
        {"QUIET", std::nullopt}, {"", std::nullopt},  {"x", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(vaskelo::suggest_long_option(c.given), c.expected);
    }
}

TEST(Jaro, LaterCandidateWinsATie)
{
    // "abx" and "aby" both match two characters of "ab" and score (1 + 2/3 + 1) / 3 = 8/9, so only
    // their order in the list can decide between them.
    const std::string_view candidates[] = {"abx", "aby", "zzz"};
    EXPECT_EQ(vaskelo::best_match("ab", candidates), "aby");
    // Nothing at or below 0.7 is suggested.
    const std::string_view far[] = {"abcdefgh"};
    // Two matches in lengths 3 and 8 give (2/3 + 2/8 + 1) / 3, about 0.64. Checking the score
    // first shows that the missing suggestion comes from the threshold.
    EXPECT_LT(vaskelo::jaro_similarity("abz", "abcdefgh"), 0.7);
    EXPECT_EQ(vaskelo::best_match("abz", far), std::nullopt);
}

// Repeated and trailing slashes are skipped, so "bin//gu//" gives "gu". A path ending in "." or
// ".." does not fall back to the component before it: "bin/.." gives the default name, not "bin".
// The default also stands in for an empty path, the root, and a name that is not valid UTF-8.
TEST(UsageName, IsTheLastNormalComponentOfArgvZero)
{
    struct Case {
        const char* argv0;
        const char* expected;
    };
    const Case cases[] = {
        {"/usr/local/bin/vaskelo", "vaskelo"},
        {"vaskelo", "vaskelo"},
        {"./outgoing", "outgoing"},
        {"/opt/tools/unpushed/", "unpushed"},
        {"bin//gu//", "gu"},
        {"/opt/\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
        {"", "vaskelo"},
        {"/", "vaskelo"},
        {".", "vaskelo"},
        {"..", "vaskelo"},
        {"bin/..", "vaskelo"},
        {"bin/./", "vaskelo"},
        {"/opt/g\xff", "vaskelo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.argv0)));
        EXPECT_EQ(vaskelo::usage_name(c.argv0), c.expected);
    }
}

// A readable form of a scan outcome, for comparing tables.
std::string describe(const ScanOutcome& outcome)
{
    // A scan yields one of four alternatives. The first three are tested here, so what remains
    // further down must be a usage error and std::get cannot throw.
    if (const auto* options = std::get_if<vaskelo::Options>(&outcome)) {
        return options->quiet ? "quiet" : "accepted";
    }
    if (std::holds_alternative<vaskelo::ShowHelp>(outcome)) return "help";
    if (std::holds_alternative<vaskelo::ShowVersion>(outcome)) return "version";
    const UsageError& error = std::get<UsageError>(outcome);
    std::string text;
    switch (error.kind) {
    case UsageError::Kind::UnexpectedArgument:
        text = "argument";
        break;
    case UsageError::Kind::RepeatedQuiet:
        text = "repeated";
        break;
    case UsageError::Kind::UnexpectedValue:
        // Only this kind names an option besides the argument, and the argument is then the
        // rejected value: "--quiet=yes" becomes "value --quiet [yes]".
        text = "value " + error.option;
        break;
    }
    // The brackets keep an empty argument visible, as in "argument []".
    text += " [" + error.argument + "]";
    // The suggestion is stored without its dashes, so the tables expect "tip quiet" and not "tip
    // --quiet".
    if (error.suggestion) text += " tip " + std::string(*error.suggestion);
    return text;
}

// Arguments are read from left to right, and help, version or an error ends the scan. A first
// --quiet decides nothing, so a following --version still wins, while a second --quiet is an
// error. Letters after one dash are taken singly: "-Vq" is version before q is reached, and "-qh"
// fails at q. After "--" even "--help" is an unexpected argument. A long option is split at its
// first "=", so "--version=a=b" has the value "a=b", and an unknown name is echoed without its
// value.
TEST(Scan, FirstDecidingArgumentWins)
{
    struct Case {
        std::vector<std::string_view> args;
        const char* expected;
    };
    const Case cases[] = {
        {{}, "accepted"},
        {{"--quiet"}, "quiet"},
        {{"--"}, "accepted"},
        {{"--quiet", "--"}, "quiet"},
        {{"--", "--quiet"}, "argument [--quiet]"},
        {{"-q"}, "argument [-q]"},
        {{"--quiet", "--quiet"}, "repeated [--quiet]"},
        {{"--quiet=yes"}, "value --quiet [yes]"},
        {{"--quiet="}, "value --quiet []"},
        {{"--help=x"}, "value --help [x]"},
        {{"--version=a=b"}, "value --version [a=b]"},
        {{"--quite"}, "argument [--quite] tip quiet"},
        {{"--silent=1"}, "argument [--silent] tip quiet"},
        {{"--hlep"}, "argument [--hlep] tip help"},
        {{"--verbose"}, "argument [--verbose] tip version"},
        {{"--debug"}, "argument [--debug]"},
        {{"--Quiet"}, "argument [--Quiet] tip quiet"},
        {{"--qui"}, "argument [--qui] tip quiet"},
        {{"--=x"}, "argument [--]"},
        {{"--help", "--bogus"}, "help"},
        {{"--bogus", "--help"}, "argument [--bogus]"},
        {{"--quiet", "--version"}, "version"},
        {{"-hV"}, "help"},
        {{"-Vh"}, "version"},
        {{"-Vq"}, "version"},
        {{"-qh"}, "argument [-q]"},
        {{"-H"}, "argument [-H]"},
        {{"-"}, "argument [-]"},
        {{""}, "argument []"},
        {{"extra"}, "argument [extra]"},
        {{"--", "--help"}, "argument [--help]"},
        {{"-\xC3\xA9h"}, "argument [-\xC3\xA9]"},
        // Bytes that are not UTF-8 are echoed as U+FFFD, one per bad sequence.
        {{"a\xFFz"}, "argument [a\xEF\xBF\xBDz]"},
        {{"-\xE0\x80h"}, "argument [-\xEF\xBF\xBD]"},
        {{"--\xFF=\xFE"}, "argument [--\xEF\xBF\xBD]"},
        {{"--quiet=\xFF"}, "value --quiet [\xEF\xBF\xBD]"},
    };
    for (const Case& c : cases) {
        // PrintToString escapes bytes that are not printable, so the rows with broken UTF-8 can
        // still be told apart in the output.
        SCOPED_TRACE(testing::PrintToString(c.args));
        EXPECT_EQ(describe(vaskelo::scan_arguments(c.args)), c.expected);
    }
}

// Removes escape sequences of digits and semicolons that end in "m", the form used for colours and
// styles. Any other escape stays in the text and would make a comparison fail.
std::string without_sgr(const std::string& text)
{
    return std::regex_replace(text, std::regex("\x1b\\[[0-9;]*m"), "");
}

TEST(Texts, HelpLayoutWithAndWithoutColour)
{
    // The two calls differ in both name and colour, which shows that the name passed in is the one
    // printed.
    EXPECT_EQ(vaskelo::help_text("vaskelo", false), test_support::expected_help("vaskelo", false));
    EXPECT_EQ(vaskelo::help_text("gu", true), test_support::expected_help("gu", true));
}

TEST(Texts, VersionLineShowsTheCommandName)
{
    // Unlike the help text, this takes no command name, so the line does not depend on how the
    // program was started. The whole line is compared, so a change of the version text has to be
    // made here as well.
    EXPECT_EQ(vaskelo::version_text(), "vaskelo f10dbbc [27 Jan 2026 19:05]\n");
}

// For argument lists that must be rejected. If the scan accepts the list or asks for help or
// version, std::get throws and the test fails there, before any text is compared.
UsageError error_of(std::vector<std::string_view> args)
{
    return std::get<UsageError>(vaskelo::scan_arguments(args));
}

// The five lines are the error, a blank, the usage, a blank and the closing hint; a tip and its
// blank make seven. The usage line names an option when a value was given to it or when --help or
// --version is suggested, but not when --quiet is suggested. In the coloured form the offending
// text is yellow, the command and its options are cyan, and the suggested option is green like the
// two labels.
TEST(Texts, UsageErrorsHaveFiveOrSevenLines)
{
    struct Case {
        std::vector<std::string_view> args;
        const char* plain;
        const char* coloured;
    };
    const Case cases[] = {
        {{"-q"},
         "error: unexpected argument '-q' found\n\nUsage: vaskelo\n\n"
         "For more information, try '--help'.\n",
         "\x1b[1m\x1b[31merror:\x1b[0m unexpected argument '\x1b[1m\x1b[33m-q\x1b[0m' found\n"
         "\n\x1b[1m\x1b[32mUsage:\x1b[0m \x1b[1m\x1b[36mvaskelo\x1b[0m\n"
         "\nFor more information, try '\x1b[1m\x1b[36m--help\x1b[0m'.\n"},
        {{"--quiet", "--quiet"},
         "error: the argument '--quiet' cannot be used multiple times\n\nUsage: vaskelo\n\n"
         "For more information, try '--help'.\n",
         "\x1b[1m\x1b[31merror:\x1b[0m the argument '\x1b[1m\x1b[33m--quiet\x1b[0m' cannot be "
         "used multiple times\n"
         "\n\x1b[1m\x1b[32mUsage:\x1b[0m \x1b[1m\x1b[36mvaskelo\x1b[0m\n"
         "\nFor more information, try '\x1b[1m\x1b[36m--help\x1b[0m'.\n"},
        {{"--quiet=yes"},
         "error: unexpected value 'yes' for '--quiet' found; no more were expected\n\n"
         "Usage: vaskelo --quiet\n\nFor more information, try '--help'.\n",
         "\x1b[1m\x1b[31merror:\x1b[0m unexpected value '\x1b[1m\x1b[33myes\x1b[0m' for "
         "'\x1b[1m\x1b[36m--quiet\x1b[0m' found; no more were expected\n"
         "\n\x1b[1m\x1b[32mUsage:\x1b[0m \x1b[1m\x1b[36mvaskelo\x1b[0m "
         "\x1b[1m\x1b[36m--quiet\x1b[0m\n"
         "\nFor more information, try '\x1b[1m\x1b[36m--help\x1b[0m'.\n"},
        {{"--quite"},
         "error: unexpected argument '--quite' found\n\n"
         "  tip: a similar argument exists: '--quiet'\n\nUsage: vaskelo\n\n"
         "For more information, try '--help'.\n",
         "\x1b[1m\x1b[31merror:\x1b[0m unexpected argument '\x1b[1m\x1b[33m--quite\x1b[0m' found\n"
         "\n  \x1b[1m\x1b[32mtip:\x1b[0m a similar argument exists: "
         "'\x1b[1m\x1b[32m--quiet\x1b[0m'\n"
         "\n\x1b[1m\x1b[32mUsage:\x1b[0m \x1b[1m\x1b[36mvaskelo\x1b[0m\n"
         "\nFor more information, try '\x1b[1m\x1b[36m--help\x1b[0m'.\n"},
        {{"--hlep"},
         "error: unexpected argument '--hlep' found\n\n"
         "  tip: a similar argument exists: '--help'\n\nUsage: vaskelo --help\n\n"
         "For more information, try '--help'.\n",
         "\x1b[1m\x1b[31merror:\x1b[0m unexpected argument '\x1b[1m\x1b[33m--hlep\x1b[0m' found\n"
         "\n  \x1b[1m\x1b[32mtip:\x1b[0m a similar argument exists: "
         "'\x1b[1m\x1b[32m--help\x1b[0m'\n"
         "\n\x1b[1m\x1b[32mUsage:\x1b[0m \x1b[1m\x1b[36mvaskelo\x1b[0m "
         "\x1b[1m\x1b[36m--help\x1b[0m\n"
         "\nFor more information, try '\x1b[1m\x1b[36m--help\x1b[0m'.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const UsageError error = error_of(c.args);
        // One scanned error is rendered both ways, so the colour flag is the only difference
        // between the two texts.
        EXPECT_EQ(vaskelo::usage_error_text(error, "vaskelo", false), c.plain);
        EXPECT_EQ(vaskelo::usage_error_text(error, "vaskelo", true), c.coloured);
    }
}

// Every argument list the end-to-end tests once ran for its text: the scan
// and the plain text together.
TEST(Texts, UsageErrorTextOfEachArgumentList)
{
    // Starts with the blank line that separates it from the error or the tip above. It fits only
    // rows whose usage line is the bare command name; the others spell out their own ending.
    const std::string closing = "\nUsage: vaskelo\n\nFor more information, try '--help'.\n";
    // Brings its own leading blank line and ends its line, so it fits between an error line and
    // the closing text. The name is given without dashes.
    const auto tip = [](const std::string& name) {
        return "\n  tip: a similar argument exists: '--" + name + "'\n";
    };
    struct Case {
        std::vector<std::string_view> args;
        // A std::string, unlike the plain text of the test above, because most rows are joined at
        // run time from an error line, a tip and the closing text.
        std::string plain;
    };
    const Case cases[] = {
        {{"--quiet="},
         "error: unexpected value '' for '--quiet' found; no more were "
         "expected\n\nUsage: vaskelo --quiet\n\nFor more information, try "
         "'--help'.\n"},
        {{"--version=now"},
         "error: unexpected value 'now' for '--version' found; no more were "
         "expected\n\nUsage: vaskelo --version\n\nFor more information, try "
         "'--help'.\n"},
        {{"--silent"}, "error: unexpected argument '--silent' found\n" + tip("quiet") + closing},
        {{"--Quiet"}, "error: unexpected argument '--Quiet' found\n" + tip("quiet") + closing},
        {{"--qui"}, "error: unexpected argument '--qui' found\n" + tip("quiet") + closing},
        {{"--verbose"},
         "error: unexpected argument '--verbose' found\n" + tip("version") +
             "\nUsage: vaskelo --version\n\nFor more information, try '--help'.\n"},
        {{"--debug"}, "error: unexpected argument '--debug' found\n" + closing},
        {{"--bogus", "--help"}, "error: unexpected argument '--bogus' found\n" + closing},
        {{"--", "--help"}, "error: unexpected argument '--help' found\n" + closing},
        {{"-"}, "error: unexpected argument '-' found\n" + closing},
        {{""}, "error: unexpected argument '' found\n" + closing},
        {{"extra"}, "error: unexpected argument 'extra' found\n" + closing},
        {{"--quiet", "-qh"}, "error: unexpected argument '-q' found\n" + closing},
        {{"-\xFFh"}, "error: unexpected argument '-\xEF\xBF\xBD' found\n" + closing},
    };
    // Each list goes through the scan first, so a row fails when either the scan or the wording
    // changes.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        EXPECT_EQ(vaskelo::usage_error_text(error_of(c.args), "vaskelo", false), c.plain);
    }
}

// Styling may add escape sequences but must not change a word or a space.
TEST(Texts, UncolouredTextIsTheColouredOneWithoutStyles)
{
    EXPECT_EQ(vaskelo::help_text("vaskelo", false),
              without_sgr(vaskelo::help_text("vaskelo", true)));
    // These cover a tip that also changes the usage line, an error without a tip, a rejected
    // value, and a tip that leaves the usage line bare.
    for (const std::string_view argument : {"--verbose", "extra", "--version=1", "--silent"}) {
        const UsageError error = error_of({argument});
        EXPECT_EQ(vaskelo::usage_error_text(error, "gu", false),
                  without_sgr(vaskelo::usage_error_text(error, "gu", true)));
    }
}

// The rows fix this order: a non-empty NO_COLOR turns colour off, then a non-empty CLICOLOR_FORCE
// turns it on, even as "0" and without a terminal, then CLICOLOR set to "0" turns it off. After
// that colour needs a terminal and one more sign: TERM set to something other than "dumb", or
// CLICOLOR or CI being set.
TEST(ParserColor, DecidedPerStreamInItsOwnOrder)
{
    using Env = std::map<std::string, std::string>;
    struct Case {
        Env env;
        // Whether the stream being decided for is a terminal. It is passed in, so the outcome does
        // not depend on where the tests run.
        bool terminal;
        bool expected;
    };
    const Case cases[] = {
        {{}, false, false},
        {{}, true, false}, // a terminal without TERM, CLICOLOR or CI
        {{{"TERM", "xterm"}}, true, true},
        {{{"TERM", "xterm"}}, false, false},
        {{{"TERM", "dumb"}}, true, false},
        {{{"TERM", "dumb"}, {"CI", ""}}, true, true},
        {{{"TERM", "dumb"}, {"CLICOLOR", "1"}}, true, true},
        {{{"TERM", "dumb"}, {"CLICOLOR", "yes"}}, true, true},
        {{{"TERM", ""}}, true, true},
        {{{"CLICOLOR_FORCE", "1"}}, false, true},
        {{{"CLICOLOR_FORCE", "0"}}, false, true},
        {{{"CLICOLOR_FORCE", "0"}}, true, true},
        {{{"CLICOLOR_FORCE", ""}}, false, false},
        {{{"NO_COLOR", "1"}, {"CLICOLOR_FORCE", "1"}}, false, false},
        {{{"NO_COLOR", ""}, {"TERM", "xterm"}}, true, true},
        {{{"NO_COLOR", ""}, {"CLICOLOR_FORCE", "1"}}, false, true},
        {{{"NO_COLOR", "\xff"}, {"TERM", "xterm"}}, true, false},
        {{{"CLICOLOR", "0"}, {"TERM", "xterm"}}, true, false},
        {{{"CLICOLOR", "0"}, {"CLICOLOR_FORCE", "x"}}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.env) + (c.terminal ? " terminal" : ""));
        // Stands in for the process environment, so the variables of the machine running the tests
        // have no influence.
        const auto lookup = [&c](const char* name) -> std::optional<std::string_view> {
            const auto found = c.env.find(name);
            // An unset variable has to differ from one set to the empty string: an empty CI still
            // counts as a sign for colour, while an empty NO_COLOR has no effect.
            if (found == c.env.end()) return std::nullopt;
            // The view points into the map of the case, which outlives the call.
            return std::string_view(found->second);
        };
        EXPECT_EQ(vaskelo::parser_color(lookup, c.terminal), c.expected);
    }
}

} // namespace
