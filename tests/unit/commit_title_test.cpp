#include "commit_title.hpp"

#include <gtest/gtest.h>
#include <string>
#include <string_view>

namespace {

using vaskelo::commit_title;
using vaskelo::short_id;

struct TitleCase {
    std::string_view name;
    std::string raw;
    std::string title;
};

void PrintTo(const TitleCase& c, std::ostream* os)
{
    *os << c.name;
}

std::string case_name(const testing::TestParamInfo<TitleCase>& info)
{
    return std::string(info.param.name);
}

class CommitTitleTest : public testing::TestWithParam<TitleCase> {};

TEST_P(CommitTitleTest, TitleOfRawMessage)
{
    EXPECT_EQ(commit_title(GetParam().raw), GetParam().title);
    // Made without a copy where it can be, the title is the same.
    std::string storage;
    EXPECT_EQ(commit_title(GetParam().raw, storage), GetParam().title);
    // Made in pieces, as a huge title is printed, the same bytes.
    std::string joined;
    vaskelo::write_commit_title(GetParam().raw, [&](std::string_view piece) { joined += piece; });
    EXPECT_EQ(joined, GetParam().title);
    EXPECT_TRUE(GetParam().raw.starts_with(vaskelo::raw_title(GetParam().raw)));
}

// The worked results of the title rule.
INSTANTIATE_TEST_SUITE_P(
    LineBreaks, CommitTitleTest,
    testing::Values(TitleCase{"paragraph_then_body", "Fix parser\n\nLonger text\n", "Fix parser"},
                    TitleCase{"trailing_newline", "Fix parser\n", "Fix parser"},
                    TitleCase{"no_newline", "Fix parser", "Fix parser"},
                    TitleCase{"crlf_breaks", "Subject\r\n\r\nBody", "Subject"},
                    TitleCase{"leading_blank_lines", "\n\nSubject\n\nBody", "Subject"},
                    TitleCase{"two_line_title", "First line\nsecond line\n\nBody",
                              "First line\nsecond line"},
                    TitleCase{"two_byte_second_line", "A\nBB\n\nC", "A\nBB"},
                    TitleCase{"one_byte_line_passes_over_blank", "A\nB\n\nC", "A\nB\n\nC"},
                    TitleCase{"empty", "", ""},
                    // A CR not followed by LF is no line break and stays in the title.
                    TitleCase{"lone_cr", "One\rTwo\n\nBody", "One\rTwo"},
                    // LF then CRLF is a blank line as well.
                    TitleCase{"lf_then_crlf", "Title\n\r\nBody", "Title"},
                    // A CRLF whose LF is passed over does not count as a break.
                    TitleCase{"crlf_one_byte_line", "A\r\nB\r\n\r\nC", "A\r\nB\r\n\r\nC"},
                    TitleCase{"only_newlines", "\n\n\n", ""},
                    TitleCase{"blank_first_line_of_spaces", "  \n\nBody", ""},
                    TitleCase{"message_ending_in_blank_line", "Title\n\n", "Title"},
                    // Breaks found far apart, a CR long before the first LF.
                    TitleCase{"long_lines",
                              std::string(40, 'a') + "\r" + std::string(40, 'b') + "\n" +
                                  std::string(40, 'c') + "\r\n\r\nBody",
                              std::string(40, 'a') + "\r" + std::string(40, 'b') + "\n" +
                                  std::string(40, 'c')}),
    case_name);

// Decoding: one U+FFFD per maximal ill-formed subpart.
INSTANTIATE_TEST_SUITE_P(
    Utf8, CommitTitleTest,
    testing::Values(
        TitleCase{"latin1_e_acute", "Caf\xE9", "Caf\uFFFD"},
        TitleCase{"valid_multibyte_kept", "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
                  "Caf\u00E9 \u20AC \U0001F600"},
        TitleCase{"truncated_three_byte", "a\xE2\x82z", "a\uFFFDz"},
        TitleCase{"truncated_four_byte_at_end", "a\xF0\x9F\x98", "a\uFFFD"},
        TitleCase{"surrogate_is_three_subparts", "a\xED\xA0\x80z", "a\uFFFD\uFFFD\uFFFDz"},
        TitleCase{"overlong_two_byte", "\xC0\xAF", "\uFFFD\uFFFD"},
        TitleCase{"overlong_three_byte", "\xE0\x80\xAF", "\uFFFD\uFFFD\uFFFD"},
        TitleCase{"above_max_code_point", "\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
        TitleCase{"lone_continuation_bytes", "\x80\xBF", "\uFFFD\uFFFD"},
        TitleCase{"invalid_lead_bytes", "\xF5\xFF", "\uFFFD\uFFFD"},
        // U+FFFD is no white space: trimming stops at an ill-formed byte.
        TitleCase{"ill_formed_between_white_space", " \xE2\x80\x83\xFF \xC2\xA0", "\uFFFD"},
        TitleCase{"white_space_between_ill_formed", "\xFF \xFF", "\uFFFD \uFFFD"},
        // The Unicode standard's own example of maximal subparts.
        TitleCase{"unicode_example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
                  "a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"},
        // An ill-formed byte at the edge is not white space and survives trimming.
        TitleCase{"replacement_not_trimmed", " \xE9 ", "\uFFFD"}),
    case_name);

// Trimming: every White_Space character at both ends, none inside.
INSTANTIATE_TEST_SUITE_P(
    WhiteSpace, CommitTitleTest,
    testing::Values(
        TitleCase{"ascii_spaces", "  Fix parser \t", "Fix parser"},
        TitleCase{"vertical_tab_form_feed", "\v\fTitle\f\v", "Title"},
        TitleCase{"next_line_and_nbsp", "\u0085\u00A0Title\u00A0\u0085", "Title"},
        TitleCase{"ogham_and_en_quad_to_hair_space", "\u1680\u2000\u2005\u200ATitle\u2003",
                  "Title"},
        TitleCase{"line_and_paragraph_separators", "\u2028Title\u2029", "Title"},
        TitleCase{"narrow_medium_ideographic", "\u202F\u205F\u3000Title\u3000", "Title"},
        TitleCase{"inner_white_space_kept", "A \u3000 B", "A \u3000 B"},
        TitleCase{"zero_width_space_is_not_white_space", "\u200BTitle\u200B", "\u200BTitle\u200B"},
        TitleCase{"inner_line_break_kept", " A\nB \n\nC", "A\nB"},
        TitleCase{"only_white_space", " \u00A0\u3000 ", ""}),
    case_name);

// ASCII is passed over eight bytes at a time: a byte that breaks the form is
// found wherever it stands relative to those steps.
TEST(CommitTitle, EveryByteOfLongAsciiTitlesIsChecked)
{
    for (std::size_t size = 1; size <= 24; ++size) {
        for (std::size_t at = 0; at < size; ++at) {
            SCOPED_TRACE(std::to_string(size) + " " + std::to_string(at));
            std::string raw(size, 'a');
            std::string title = raw;
            raw[at] = '\xFF';
            title.replace(at, 1, "\uFFFD");
            EXPECT_EQ(commit_title(raw), title);
            raw.replace(at, 1, "\u00E9");
            EXPECT_EQ(commit_title(raw), raw);
            raw.erase(at + 1, 1); // a lead byte without its continuation
            EXPECT_EQ(commit_title(raw), title);
        }
    }
}

TEST(ShortId, FirstNineDigitsOfTheTextForm)
{
    const auto id = lib_git::ObjectId::from_hex("1f3e8a0c5b7d00112233445566778899aabbccdd",
                                                lib_git::HashAlgorithm::Sha1);
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(short_id(*id), "1f3e8a0c5");

    // Ids sharing their first 9 digits keep the same short id: nothing is lengthened.
    const auto sibling = lib_git::ObjectId::from_hex("1f3e8a0c5fffffffffffffffffffffffffffffff",
                                                     lib_git::HashAlgorithm::Sha1);
    ASSERT_TRUE(sibling.has_value());
    EXPECT_EQ(short_id(*sibling), short_id(*id));
}

} // namespace
