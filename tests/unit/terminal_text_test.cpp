// Text from outside shown on a terminal: which characters become escapes,
// which stay, and how ill-formed bytes are written.
#include "child_process.hpp"
#include "lib_cli/terminal_text.hpp"

#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using namespace std::string_view_literals;

std::string rendered(std::string_view text)
{
    std::string out = "<";
    lib_cli::append_terminal_text(out, text);
    return out.substr(1);
}

struct Case {
    std::string_view text;
    std::string_view shown;
};

void check(std::initializer_list<Case> cases)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        EXPECT_EQ(rendered(c.text), c.shown);
        // Rendered in pieces, the same bytes.
        std::string joined;
        lib_cli::render_terminal_text(c.text, [&](std::string_view piece) { joined += piece; });
        EXPECT_EQ(joined, c.shown);
    }
}

TEST(TerminalText, C0ControlsAndDelBecomeEscapesButLineBreaksAndTabStay)
{
    check({
        {"", ""},
        {"Fix typo", "Fix typo"},
        {"a\0b"sv, R"(a\u{0}b)"},
        {"\x01\x07\x08\x0b\x0c\x1f", R"(\u{1}\u{7}\u{8}\u{b}\u{c}\u{1f})"},
        {"\x1b[2J\x1b]52;c;aGk=\x07", R"(\u{1b}[2J\u{1b}]52;c;aGk=\u{7})"},
        {"del\x7f", R"(del\u{7f})"},
        {"one\ntwo\tthree", "one\ntwo\tthree"},
        {"one\r\ntwo", "one\r\ntwo"},         // CR LF is a line break
        {"over\rwrite", R"(over\u{d}write)"}, // a lone CR returns the cursor
        {"end\r", R"(end\u{d})"},             // CR at the very end
        {"\r\r\n", "\\u{d}\r\n"},             // only the CR directly before LF
        {"\n\r", "\n\\u{d}"},                 // LF CR is no line break
    });
}

TEST(TerminalText, C1ControlsAndBidiEmbeddingsBecomeEscapesOtherCharactersStay)
{
    check({
        {"\xc2\x80", R"(\u{80})"},
        {"\xc2\x9bK", R"(\u{9b}K)"},             // CSI as one character
        {"\xc2\x9f\xc2\xa0", "\\u{9f}\xc2\xa0"}, // U+00A0 is a character
        {"\xe2\x80\xaa\xe2\x80\xae", R"(\u{202a}\u{202e})"},
        {"\xe2\x81\xa6\xe2\x81\xa9", R"(\u{2066}\u{2069})"},
        {"\xe2\x80\xa9\xe2\x80\xaf", "\xe2\x80\xa9\xe2\x80\xaf"}, // neighbours stay
        {"\xe2\x81\xa5\xe2\x81\xaa", "\xe2\x81\xa5\xe2\x81\xaa"},
        // The directional marks reorder what follows them as the embeddings do.
        {"a\xe2\x80\x8e"
         "b",
         R"(a\u{200e}b)"},
        {"a\xe2\x80\x8f"
         "b",
         R"(a\u{200f}b)"},
        {"a\xd8\x9c"
         "b",
         R"(a\u{61c}b)"},
        {"\xe2\x80\x8d\xe2\x80\x90\xd8\x9b\xd8\x9d",
         "\xe2\x80\x8d\xe2\x80\x90\xd8\x9b\xd8\x9d"}, // neighbours stay
        // The backslash stays.
        {R"(a\u{1b}\x9b)", R"(a\u{1b}\x9b)"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"\xef\xbf\xbd", "\xef\xbf\xbd"}, // U+FFFD is a character
    });
}

TEST(TerminalText, EachByteOutsideWellFormedUtf8BecomesAHexEscape)
{
    check({
        {"\x9bK", R"(\x9bK)"}, // raw C1 CSI
        {"a\xffz", R"(a\xffz)"},
        {"\x80\xbf", R"(\x80\xbf)"},                 // lone continuation bytes
        {"\xc0\xaf", R"(\xc0\xaf)"},                 // overlong "/"
        {"\xc1\x9b", R"(\xc1\x9b)"},                 // overlong ESC "[": no CSI either
        {"\xe0\x80\x9b", R"(\xe0\x80\x9b)"},         // overlong, three bytes
        {"\xf0\x80\x80\x9b", R"(\xf0\x80\x80\x9b)"}, // overlong, four bytes
        {"\xed\xa0\x80", R"(\xed\xa0\x80)"},         // a surrogate
        {"\xf4\x90\x80\x80", R"(\xf4\x90\x80\x80)"}, // above U+10FFFF
        {"\xe2\x80", R"(\xe2\x80)"},                 // cut at the end
        {"\xe2\x80\xc3\xa9", "\\xe2\\x80\xc3\xa9"},  // a new lead ends the subpart
        {"\xe2\x80\x1b", R"(\xe2\x80\u{1b})"},
    });
}

TEST(TerminalText, AppendsToWhatIsThereAndKeepsLongTextsWhole)
{
    std::string out = "\x1b[93mkept\x1b[0m ";
    lib_cli::append_terminal_text(out, "t\x1b");
    EXPECT_EQ(out, "\x1b[93mkept\x1b[0m t\\u{1b}");

    // A long title of mixed content comes out as the sum of its pieces.
    const std::string piece = "ab\xe2\x80\xae\x85\n";
    std::string text;
    std::string expected;
    for (int i = 0; i < 100000; ++i) {
        text += piece;
        expected += "ab\\u{202e}\\x85\n";
    }
    EXPECT_EQ(rendered(text), expected);
}

// A huge title is handed on as views into it, with the escapes between: no
// copy of it is made. Each piece is valid while the sink has it.
TEST(TerminalText, RendersInPiecesThatViewTheText)
{
    const std::string text = std::string(1 << 20, 'x') + "\x1b" + std::string(1 << 20, 'y');
    std::vector<std::pair<const char*, std::string>> pieces;
    lib_cli::render_terminal_text(text, [&](std::string_view piece) {
        pieces.emplace_back(piece.data(), std::string(piece));
    });
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0].first, text.data());
    EXPECT_EQ(pieces[0].second, std::string(1 << 20, 'x'));
    EXPECT_EQ(pieces[1].second, "\\u{1b}");
    EXPECT_EQ(pieces[2].first, text.data() + (1 << 20) + 1);
    EXPECT_EQ(pieces[2].second, std::string(1 << 20, 'y'));
}

TEST(TerminalText, UntrustedTextIsRenderedOnlyWhenStdoutIsATerminal)
{
    // The child's stdout is a file: the bytes stay as they are, whatever
    // the colour variables say.
    const test_support::ChildResult result = test_support::run_in_child(
        [] {
            std::string line;
            lib_cli::append_untrusted_text(line, "\x1b]0;x\x07\xe2\x80\xae\x9b\r\n");
            std::fwrite(line.data(), 1, line.size(), stdout);
        },
        {{"CLICOLOR_FORCE", "1"}});
    EXPECT_EQ(result.out, "\x1b]0;x\x07\xe2\x80\xae\x9b\r\n");
    EXPECT_EQ(result.status, 0);
}

} // namespace
