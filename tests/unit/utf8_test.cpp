// UTF-8 validation and the replacement of ill-formed bytes, one U+FFFD per
// maximal subpart.
#include "lib_cli/utf8.hpp"

#include <gtest/gtest.h>

namespace {

constexpr const char* k_fffd = "\xEF\xBF\xBD";

std::string replaced(int count)
{
    std::string out;
    for (int i = 0; i < count; ++i) out += k_fffd;
    return out;
}

TEST(Utf8, ValidTextIsKeptAndInvalidBytesAreReplacedPerMaximalSubpart)
{
    struct Case {
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"", ""},
        {"plain ascii", "plain ascii"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"\xEF\xBF\xBF\xF4\x8F\xBF\xBF", "\xEF\xBF\xBF\xF4\x8F\xBF\xBF"}, // U+FFFF, U+10FFFF
        {"a\xFFz", "a" + replaced(1) + "z"},
        {"\x80\xBF", replaced(2)},                      // lone continuation bytes
        {"\xC0\xAF", replaced(2)},                      // overlong, C0 never leads
        {"\xE0\x80\xAF", replaced(3)},                  // overlong: E0 needs A0..BF next
        {"\xED\xA0\x80", replaced(3)},                  // a surrogate
        {"\xF4\x90\x80\x80", replaced(4)},              // above U+10FFFF
        {"\xF5\x80", replaced(2)},                      // F5 never leads
        {"\xE2\x82", replaced(1)},                      // truncated at the end
        {"\xF0\x9F\x98z", replaced(1) + "z"},           // truncated before ASCII
        {"\xE2\x82\xC3\xA9", replaced(1) + "\xC3\xA9"}, // a new lead ends the subpart
        // The Unicode standard's own example of the substitution.
        {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         "a" + replaced(3) + "b" + replaced(1) + "c" + replaced(2) + "d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        EXPECT_EQ(lib_cli::to_valid_utf8(c.input), c.expected);
        EXPECT_EQ(lib_cli::is_valid_utf8(c.input), c.input == c.expected);
    }
}

TEST(Utf8, DecodesCodePointsAndEncodesThemBack)
{
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    const std::u32string code_points = lib_cli::decode_utf8(text);
    EXPECT_EQ(code_points, (std::u32string{U'a', U'\u00E9', U'\u20AC', U'\U0001F600'}));
    EXPECT_EQ(lib_cli::encode_utf8(code_points), text);

    // Each ill-formed subpart is one replacement character.
    EXPECT_EQ(lib_cli::decode_utf8("\xE0\x80x"), (std::u32string{U'\uFFFD', U'\uFFFD', U'x'}));
}

} // namespace
