// Styled text: the escape sequences, their code order, the resumption after
// an embedded reset, and the colour decision.
#include "child_process.hpp"
#include "lib_cli/styling.hpp"

#include <gtest/gtest.h>
#include <map>

namespace {

using lib_cli::StyledText;
using lib_cli::TerminalColor;
using lib_cli::TextEffect;

// Starts the buffer with "<" so every expected string also proves that render_to appends to what
// the caller already holds and doesn't replace it.
std::string rendered(const StyledText& text, bool color)
{
    std::string out = "<";
    text.render_to(out, color);
    return out;
}

TEST(StyledText, EachColourHasItsForegroundAndBackgroundCode)
{
    // One row drives two checks, so a foreground and its background cannot drift apart unnoticed.
    // The bright colours leave the first run of numbers: White is 37 and 47, but BrightBlack is 90
    // and 100, so one fixed offset from the first colour would fail here.
    struct Case {
        TerminalColor color;
        const char* foreground;
        const char* background;
    };
    const Case cases[] = {
        {TerminalColor::Black, "30", "40"},        {TerminalColor::Red, "31", "41"},
        {TerminalColor::Green, "32", "42"},        {TerminalColor::Yellow, "33", "43"},
        {TerminalColor::Blue, "34", "44"},         {TerminalColor::Magenta, "35", "45"},
        {TerminalColor::Cyan, "36", "46"},         {TerminalColor::White, "37", "47"},
        {TerminalColor::BrightBlack, "90", "100"}, {TerminalColor::BrightRed, "91", "101"},
        {TerminalColor::BrightGreen, "92", "102"}, {TerminalColor::BrightYellow, "93", "103"},
        {TerminalColor::BrightBlue, "94", "104"},  {TerminalColor::BrightMagenta, "95", "105"},
        {TerminalColor::BrightCyan, "96", "106"},  {TerminalColor::BrightWhite, "97", "107"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.foreground);
        // The foreground is set on creation and the background is added to plain text, so each
        // sequence must hold a single code. Red gives ESC[31m in the first check and ESC[41m in
        // the second, both closed by ESC[0m.
        EXPECT_EQ(rendered(StyledText::with_foreground("x", c.color), true),
                  std::string("<\x1b[") + c.foreground + "mx\x1b[0m");
        EXPECT_EQ(rendered(StyledText::plain("x").background(c.color), true),
                  std::string("<\x1b[") + c.background + "mx\x1b[0m");
    }
}

TEST(StyledText, CodesComeAsEffectsInTableOrderThenBackgroundThenForeground)
{
    // Single effects come first and pin each code by itself, then two combined rows pin the order.
    // In the first of those, yellow is set before red background, and Dim before Bold, yet the
    // result is 1;2;41;33. The last row adds all eight effects in exactly the reverse of the
    // expected order, which is not numeric: 4 and 7 precede 3.
    struct Case {
        StyledText text;
        const char* expected;
    };
    const Case cases[] = {
        {StyledText::with_effect("x", TextEffect::Bold), "<\x1b[1mx\x1b[0m"},
        {StyledText::with_effect("x", TextEffect::Dim), "<\x1b[2mx\x1b[0m"},
        {StyledText::with_effect("x", TextEffect::Underline), "<\x1b[4mx\x1b[0m"},
        {StyledText::with_effect("x", TextEffect::Reverse), "<\x1b[7mx\x1b[0m"},
        {StyledText::with_effect("x", TextEffect::Italic), "<\x1b[3mx\x1b[0m"},
        {StyledText::with_effect("x", TextEffect::Blink), "<\x1b[5mx\x1b[0m"},
        {StyledText::with_effect("x", TextEffect::Hidden), "<\x1b[8mx\x1b[0m"},
        {StyledText::with_effect("x", TextEffect::Strikethrough), "<\x1b[9mx\x1b[0m"},
        {StyledText::with_foreground("x", TerminalColor::Yellow)
             .background(TerminalColor::Red)
             .add_effect(TextEffect::Dim)
             .add_effect(TextEffect::Bold),
         "<\x1b[1;2;41;33mx\x1b[0m"},
        {StyledText::with_effect("x", TextEffect::Strikethrough)
             .add_effect(TextEffect::Hidden)
             .add_effect(TextEffect::Blink)
             .add_effect(TextEffect::Italic)
             .add_effect(TextEffect::Reverse)
             .add_effect(TextEffect::Underline)
             .add_effect(TextEffect::Dim)
             .add_effect(TextEffect::Bold),
         "<\x1b[1;2;4;7;3;5;8;9mx\x1b[0m"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rendered(c.text, true), c.expected);
        // The same styled value is rendered again with colour off, where effects and colours must
        // leave no bytes behind.
        EXPECT_EQ(rendered(c.text, false), "<x");
    }
}

TEST(StyledText, PlainAndUncolouredTextIsWrittenBare)
{
    // With no style there is nothing to resume, so a reset inside the text passes through once,
    // with no sequence after it and no closing reset.
    EXPECT_EQ(rendered(StyledText::plain("a\x1b[0mb"), true), "<a\x1b[0mb");
    EXPECT_EQ(rendered(StyledText::with_foreground("a\x1b[0mb", TerminalColor::Red), false),
              "<a\x1b[0mb");
    // Empty text does not suppress the styling: the opening sequence and the closing reset are
    // still written when colour is on.
    EXPECT_EQ(rendered(StyledText::with_foreground("", TerminalColor::Red), true),
              "<\x1b[31m\x1b[0m");
    EXPECT_EQ(rendered(StyledText::with_foreground("", TerminalColor::Red), false), "<");
}

TEST(StyledText, StyleResumesAfterEveryResetInsideTheText)
{
    struct Case {
        const char* text;
        const char* expected;
    };
    // A text with n resets yields n+1 openings and n+1 resets. With two resets and nothing else,
    // the output is opening, reset, opening, reset, opening, closing reset. A reset at the very
    // end is no exception: the style is reopened and closed again around nothing.
    const Case cases[] = {
        {"a\x1b[0mb", "\x1b[31ma\x1b[0m\x1b[31mb\x1b[0m"},
        {"\x1b[0m\x1b[0m", "\x1b[31m\x1b[0m\x1b[31m\x1b[0m\x1b[31m\x1b[0m"},
        {"a\x1b[0m", "\x1b[31ma\x1b[0m\x1b[31m\x1b[0m"},
        // Only the exact four-byte reset is looked for.
        {"a\x1b[mb\x1b[00mc\x1b[0", "\x1b[31ma\x1b[mb\x1b[00mc\x1b[0\x1b[0m"},
    };
    for (const Case& c : cases) {
        // Converted to std::string because googletest would print a char pointer with its address
        // as well as its text.
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        std::string out;
        StyledText::with_foreground(c.text, TerminalColor::Red).render_to(out, true);
        EXPECT_EQ(out, c.expected);
    }
}

TEST(ColorDecision, FollowsForceThenNoColorThenClicolorAndTheTerminal)
{
    using Env = std::map<std::string, std::string>;
    struct Case {
        Env env;
        bool terminal;
        bool expected;
    };
    // Rows follow the precedence. CLICOLOR_FORCE wins with any value but "0", even an empty one
    // and without a terminal; "0" acts as if it were unset. NO_COLOR then forbids colour whatever
    // its value, including "" and "0". CLICOLOR forbids it only when exactly "0", so "no" and
    // "false" fall through to the terminal. For example, CLICOLOR_FORCE=0 with NO_COLOR=1 skips
    // the first rule and stops at the second, giving false on a terminal.
    const Case cases[] = {
        {{}, true, true},
        {{}, false, false},
        {{{"CLICOLOR_FORCE", ""}}, false, true},
        {{{"CLICOLOR_FORCE", "1"}, {"NO_COLOR", "1"}}, false, true},
        {{{"CLICOLOR_FORCE", "0"}}, true, true},
        {{{"CLICOLOR_FORCE", "0"}, {"NO_COLOR", "1"}}, true, false},
        {{{"NO_COLOR", ""}}, true, false},
        {{{"NO_COLOR", "0"}}, true, false},
        {{{"CLICOLOR", "0"}}, true, false},
        {{{"CLICOLOR", "0"}, {"CLICOLOR_FORCE", "1"}}, false, true},
        {{{"CLICOLOR", "0"}, {"CLICOLOR_FORCE", "1"}}, true, true},
        {{{"CLICOLOR", "false"}}, true, true},
        {{{"CLICOLOR", "no"}}, true, true},
        {{{"CLICOLOR", "1"}}, false, false},
        // A value that is not valid UTF-8 counts as absent.
        {{{"CLICOLOR_FORCE", "\xff"}}, false, false},
        {{{"NO_COLOR", "\xff"}}, true, true},
        {{{"CLICOLOR", "0\xff"}}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.env) + (c.terminal ? " terminal" : " no terminal"));
        // Keeps absent (nullopt) apart from set but empty, which the rows with "" depend on. The
        // returned view points into c.env, which outlives the call to decide_color.
        const auto lookup = [&c](const char* name) -> std::optional<std::string_view> {
            const auto found = c.env.find(name);
            if (found == c.env.end()) return std::nullopt;
            return std::string_view(found->second);
        };
        EXPECT_EQ(lib_cli::decide_color(lookup, [&c] { return c.terminal; }), c.expected);
    }
}

TEST(ColorDecision, TerminalIsNotAskedWhenClicolorIsZero)
{
    int asked = 0;
    // The terminal is passed as a callable, so counting its calls shows whether the decision
    // needed it at all.
    const auto terminal = [&asked] {
        ++asked;
        return true;
    };
    const auto clicolor_zero = [](const char* name) -> std::optional<std::string_view> {
        // Compared as string_view, since comparing the raw pointers would test addresses and not
        // the text.
        if (std::string_view(name) == "CLICOLOR") return "0";
        return std::nullopt;
    };
    EXPECT_FALSE(lib_cli::decide_color(clicolor_zero, terminal));
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(lib_cli::decide_color([](const char*) { return std::nullopt; }, terminal));
    // The count runs on from the first call, which added nothing, so 1 means that the second
    // decision asked exactly once.
    EXPECT_EQ(asked, 1);
}

TEST(ColorDecision, IsTakenOnceAndKept)
{
    // stdout is a file in the child: only the forcing variable gives colour,
    // and changing the environment afterwards changes nothing.
    const test_support::ChildResult result = test_support::run_in_child(
        [] {
            // The decision has to be taken before the environment changes below; the render_to
            // calls without a colour flag then rely on it.
            lib_cli::take_color_decision(test_support::child_variable);
            std::string line;
            StyledText::with_foreground("a", TerminalColor::Red).render_to(line);
            // Either decision made afresh after these two lines would be "no colour", so a
            // coloured "b" can only come from the kept one.
            setenv("NO_COLOR", "1", 1);
            unsetenv("CLICOLOR_FORCE");
            StyledText::with_foreground("b", TerminalColor::Red).render_to(line);
            std::fputs(line.c_str(), stdout);
        },
        {{"CLICOLOR_FORCE", "1"}});
    EXPECT_EQ(result.out, "\x1b[31ma\x1b[0m\x1b[31mb\x1b[0m");
    EXPECT_EQ(result.status, 0);

    // The reverse direction, in a new child so that it starts without the decision taken above.
    // Forcing colour after the decision must not colour "b" either.
    const test_support::ChildResult plain = test_support::run_in_child([] {
        lib_cli::take_color_decision(test_support::child_variable);
        std::string line;
        StyledText::with_foreground("a", TerminalColor::Red).render_to(line);
        setenv("CLICOLOR_FORCE", "1", 1);
        StyledText::with_foreground("b", TerminalColor::Red).render_to(line);
        std::fputs(line.c_str(), stdout);
    });
    EXPECT_EQ(plain.out, "ab");
}

} // namespace
