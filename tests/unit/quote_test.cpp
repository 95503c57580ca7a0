#include "lib_git/quote.hpp"

#include <gtest/gtest.h>
#include <string>
#include <string_view>

namespace {

TEST(QuotedForm, EscapesQuotesBackslashesAndControlCharacters)
{
    using namespace std::string_view_literals;
    struct Case {
        std::string_view text;
        std::string_view quoted;
    };
    const Case cases[] = {
        {"", R"("")"},
        {"refs/remotes/origin/main", R"("refs/remotes/origin/main")"},
        {"a\"b", R"("a\"b")"},
        {"a\\b", R"("a\\b")"},
        {"l1\nl2\r\t", R"("l1\nl2\r\t")"},
        {"\x1b[0m", R"("\u{1b}[0m")"},
        {"a\0b"sv, R"("a\u{0}b")"},
        {"\x7f", R"("\u{7f}")"},
        {"\x01\x1f", R"("\u{1}\u{1f}")"},
        {"caf\xc3\xa9 \xff", "\"caf\xc3\xa9 \xff\""}, // non-ASCII bytes are kept
        // C1 controls, as characters and as raw bytes.
        {"\xc2\x80", R"("\u{80}")"},
        {"a\xc2\x9bK", R"("a\u{9b}K")"},
        {"\xc2\x9f\xc2\xa0", "\"\\u{9f}\xc2\xa0\""}, // U+00A0 is no control
        {"\x80", R"("\x80")"},
        {"a\x9bK", R"("a\x9bK")"},
        {"\x9f\xa0\xff", "\"\\x9f\xa0\xff\""}, // other stray bytes are kept
        {"\xc1\x9b", "\"\xc1\\x9b\""},         // overlong: the 0x9B is raw
        {"\xe2\x80z", "\"\xe2\\x80z\""},       // cut short: every byte stray
        // Well-formed characters whose UTF-8 holds bytes 0x80..0x9F stay.
        {"\xc4\x81", "\"\xc4\x81\""},                 // a with macron
        {"\xd1\x80", "\"\xd1\x80\""},                 // Cyrillic er
        {"\xe2\x82\xac", "\"\xe2\x82\xac\""},         // euro sign
        {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""}, // four bytes
        // Bidi controls are left to the terminal rendering of the whole line.
        {"\xe2\x80\xae", "\"\xe2\x80\xae\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lib_git::quoted_form(c.text), c.quoted) << "text: " << c.text;
}

std::string repeated(std::string_view piece, std::size_t times)
{
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(QuotedForm, ValuesPast256BytesAreCutBetweenCharacters)
{
    const std::string ellipsis = "\xe2\x80\xa6";
    struct Case {
        std::string name;
        std::string text;
        std::string quoted;
    };
    const Case cases[] = {
        {"255 bytes", repeated("a", 255), "\"" + repeated("a", 255) + "\""},
        {"256 bytes", repeated("a", 256), "\"" + repeated("a", 256) + "\""},
        {"257 bytes", repeated("a", 257), "\"" + repeated("a", 256) + ellipsis + "\""},
        {"a long line", repeated("x", 1 << 20), "\"" + repeated("x", 256) + ellipsis + "\""},
        // The limit counts the value's bytes, not the escapes they become.
        {"escaped bytes", repeated("\x1b", 300), "\"" + repeated("\\u{1b}", 256) + ellipsis + "\""},
        {"raw C1 bytes", repeated("\x9b", 300), "\"" + repeated("\\x9b", 256) + ellipsis + "\""},
        // A character that does not fit whole is left out whole.
        {"two-byte character across the limit", repeated("a", 255) + "\xc3\xa9",
         "\"" + repeated("a", 255) + ellipsis + "\""},
        {"three-byte characters", repeated("\xe2\x82\xac", 90),
         "\"" + repeated("\xe2\x82\xac", 85) + ellipsis + "\""},
        {"four-byte character ending at the limit", repeated("a", 252) + "\xf0\x9f\x98\x80z",
         "\"" + repeated("a", 252) + "\xf0\x9f\x98\x80" + ellipsis + "\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lib_git::quoted_form(c.text), c.quoted);
    }
}

} // namespace
