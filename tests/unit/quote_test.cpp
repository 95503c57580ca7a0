#include "lib_git/quote.hpp"

#include <gtest/gtest.h>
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
    };
    for (const auto& c : cases)
        EXPECT_EQ(lib_git::quoted_form(c.text), c.quoted) << "text: " << c.text;
}

} // namespace
