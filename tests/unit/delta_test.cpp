/*
 * Checks how git deltas are applied to a base, in full and for just the start of the result, and
 * how their header is read. Tables of cases feed two parameterized tests: each case carries a
 * delta, and the test compares either the rebuilt bytes or the exact error text. The prefix test
 * chains three calls, since the length from delta_prefix_size() decides how much of the delta the
 * other two get to see. Separate tests cover large offsets and the header's length.
 */
#include "lib_git/delta.hpp"
#include "library_values.hpp"
#include "pack_fixture.hpp"

#include <gtest/gtest.h>
#include <string>
#include <string_view>

namespace {

using lib_git::Bytes;
using test_support::copy_op;
using test_support::insert_op;
using test_support::make_delta;

// 20 bytes, so offsets run from 0 to 19: 'a' sits at 10 and 'j' at 19. Changing its length breaks
// the declared base size of 20 in the tables below.
constexpr std::string_view k_base = "0123456789abcdefghij";

using test_support::bytes_of;

struct DeltaCase {
    std::string_view name;
    std::string delta;
    std::string expected; // the result, or the error text
    bool fails = false;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DeltaCase. It makes a failing test show the case's name instead of a dump of its bytes.
void PrintTo(const DeltaCase& c, std::ostream* os)
{
    *os << c.name;
}

class ApplyDeltaTest : public testing::TestWithParam<DeltaCase> {};

TEST_P(ApplyDeltaTest, AppliesOrRefuses)
{
    const auto& c = GetParam();
    // Left-over bytes of an earlier, longer object must not survive.
    std::vector<std::uint8_t> out(100, 'x');
    const auto applied = lib_git::apply_delta(bytes_of(k_base), bytes_of(c.delta), out);
    if (c.fails) {
        ASSERT_FALSE(applied);
        EXPECT_EQ(applied.error().message, c.expected);
    } else {
        ASSERT_TRUE(applied) << applied.error().message;
        EXPECT_EQ(std::string(out.begin(), out.end()), c.expected);
    }
}

// Every delta declares the 20 bytes of k_base and the exact size of its result, such as 5 + 1 + 3
// = 9 for copy_insert_copy. copy_to_last_byte ends exactly at the base's end (19 + 1 = 20), and
// empty_result has to shrink the 100 bytes already in the output to none.
INSTANTIATE_TEST_SUITE_P(
    Instructions, ApplyDeltaTest,
    testing::Values(
        DeltaCase{"insert_only", make_delta(20, 5, {insert_op("hello")}), "hello"},
        DeltaCase{"copy_all", make_delta(20, 20, {copy_op(0, 20)}), std::string(k_base)},
        DeltaCase{"copy_insert_copy",
                  make_delta(20, 9, {copy_op(10, 5), insert_op("-"), copy_op(0, 3)}), "abcde-012"},
        DeltaCase{"copy_to_last_byte", make_delta(20, 1, {copy_op(19, 1)}), "j"},
        DeltaCase{"empty_result", make_delta(20, 0, {}), ""}));

// Several cases miss a bound by little: copying 6 bytes from 15 ends at 21, one past the base.
// 0x91 announces one offset byte and one size byte, but a single byte follows; 0x05 announces five
// bytes of data and three follow. That literal is split because "\x05abc" would read on as one hex
// escape, and the zero instruction needs std::string(1, '\0') because a plain "\0" would give an
// empty string. Ten 0xff bytes carry 7 bits each, 70 in all, too many for a 64-bit size.
INSTANTIATE_TEST_SUITE_P(
    Damaged, ApplyDeltaTest,
    testing::Values(
        DeltaCase{"base_size_mismatch", make_delta(19, 1, {insert_op("a")}),
                  "delta does not fit the size of its base", true},
        DeltaCase{"copy_past_base_end", make_delta(20, 6, {copy_op(15, 6)}),
                  "delta copies from outside its base", true},
        DeltaCase{"copy_offset_past_base", make_delta(20, 1, {copy_op(0x01000000, 1)}),
                  "delta copies from outside its base", true},
        DeltaCase{"default_copy_size_past_base", make_delta(20, 0x10000, {copy_op(0, 0x10000)}),
                  "delta copies from outside its base", true},
        DeltaCase{"copy_arguments_missing", make_delta(20, 1, {"\x91\x01"}),
                  "delta copy instruction is truncated", true},
        DeltaCase{"insert_data_missing",
                  make_delta(20, 5,
                             {"\x05"
                              "abc"}),
                  "delta insert instruction is truncated", true},
        DeltaCase{"reserved_instruction", make_delta(20, 1, {std::string(1, '\0')}),
                  "delta holds the reserved instruction 0", true},
        DeltaCase{"result_longer_than_declared", make_delta(20, 3, {insert_op("hello")}),
                  "delta result exceeds its declared size", true},
        DeltaCase{"result_shorter_than_declared", make_delta(20, 10, {insert_op("hello")}),
                  "delta result falls short of its declared size", true},
        DeltaCase{"no_header", "", "delta header is damaged", true},
        DeltaCase{"result_size_missing", test_support::delta_size(20), "delta header is damaged",
                  true},
        DeltaCase{"size_longer_than_64_bits", std::string(10, '\xff') + "\x01" + "\x01",
                  "delta header is damaged", true},
        // Refused before anything is allocated for it.
        DeltaCase{"result_size_beyond_limit",
                  make_delta(20, lib_git::k_max_object_size + 1, {insert_op("a")}),
                  "delta result is too large", true}));

TEST(ApplyDeltaTest, CopiesWithMultiByteOffsetsAndTheDefaultSize)
{
    std::string base(0x20000, '\0');
    // Multiplying by 7 alone would repeat every 256 bytes and hide a lost high offset byte. With i
    // / 251 added, bytes 0x100 apart differ by 1 or 2, and bytes 0x10000 apart by 5 or 6.
    for (std::size_t i = 0; i < base.size(); ++i) base[i] = static_cast<char>(i * 7 + i / 251);
    // The first copy has the size that git encodes as zero, 0x10000; the second needs three offset
    // bytes and two size bytes; the third ends exactly at the base's end, 0x1fffd + 3 = 0x20000.
    const std::string delta =
        make_delta(base.size(), 0x10000 + 0x102 + 3,
                   {copy_op(0xff01, 0x10000), copy_op(0x10203, 0x102), copy_op(0x1fffd, 3)});
    std::vector<std::uint8_t> out;
    const auto applied = lib_git::apply_delta(bytes_of(base), bytes_of(delta), out);
    ASSERT_TRUE(applied) << applied.error().message;
    EXPECT_EQ(std::string(out.begin(), out.end()),
              base.substr(0xff01, 0x10000) + base.substr(0x10203, 0x102) + base.substr(0x1fffd));
}

// The start of a delta's result: `limit` bytes rebuilt from `base`, the
// first bytes of a base of `base_size` bytes, by `delta` cut to what
// delta_prefix_size() says it needs.
struct PrefixCase {
    std::string_view name;
    std::string delta;
    std::uint64_t limit = 0;
    std::string expected;    // the start of the result, or the error text
    // How many leading bytes of the base the start of the result depends on, which is the highest
    // end of a copy and not the sum of the copied sizes.
    std::uint64_t reach = 0; // of the base
    bool fails = false;
    std::string_view base = k_base;
    // Stays at the full 20 even where `base` is shortened, because the delta's header is checked
    // against the whole base and not against the part at hand.
    std::uint64_t base_size = k_base.size();
};

void PrintTo(const PrefixCase& c, std::ostream* os)
{
    *os << c.name;
}

class DeltaPrefixTest : public testing::TestWithParam<PrefixCase> {};

TEST_P(DeltaPrefixTest, RebuildsTheStartOrRefuses)
{
    const auto& c = GetParam();
    // substr() stops at the end of the string, so a delta shorter than the computed length is
    // passed whole.
    const std::string delta =
        c.delta.substr(0, static_cast<std::size_t>(lib_git::delta_prefix_size(c.limit)));
    const auto prefix = lib_git::delta_prefix(bytes_of(delta), c.limit);
    std::vector<std::uint8_t> out(100, 'x');
    const auto applied =
        lib_git::apply_delta_prefix(bytes_of(c.base), c.base_size, bytes_of(delta), c.limit, out);
    // Only the apply call is judged for a failing case: delta_prefix() is given no base, so it
    // cannot notice one that is too short.
    if (c.fails) {
        ASSERT_FALSE(applied);
        EXPECT_EQ(applied.error().message, c.expected);
        return;
    }
    ASSERT_TRUE(prefix) << prefix.error().message;
    ASSERT_TRUE(applied) << applied.error().message;
    EXPECT_EQ(std::string(out.begin(), out.end()), c.expected);
    EXPECT_EQ(prefix->result_size, c.expected.size());
    EXPECT_EQ(prefix->base_reach, c.reach);
}

// Result bytes 0 to 4 come from base 10 to 14, byte 5 is the insert, and bytes 6 to 8 come from
// base 0 to 2.
const std::string k_copy_insert_copy =
    make_delta(20, 9, {copy_op(10, 5), insert_op("-"), copy_op(0, 3)});

// 40 inserts of 127 bytes: far longer than the prefix of it that the
// first 130 bytes of the result need.
std::string many_inserts()
{
    std::vector<std::string> ops;
    // 127 is the most one insert can carry, as the high bit of its length byte marks a copy. A new
    // letter for each insert shows in the result where one ends and the next begins.
    for (char c = 'A'; c < 'A' + 40; ++c) ops.push_back(insert_op(std::string(127, c)));
    return make_delta(20, 40 * 127, ops);
}

// The reach follows the part of a copy that is used: 3 bytes of the copy from 10 give 13, while 6
// bytes use that copy whole and give 15. The later copy of base 0 to 2 does not lower it. A limit
// of 100 yields just the 9 bytes there are, and 130 bytes of the inserts are 127 of 'A' and 3 of
// 'B'.
INSTANTIATE_TEST_SUITE_P(
    Starts, DeltaPrefixTest,
    testing::Values(PrefixCase{"nothing", k_copy_insert_copy, 0, "", 0},
                    PrefixCase{"inside_the_first_copy", k_copy_insert_copy, 3, "abc", 13},
                    PrefixCase{"through_an_insert", k_copy_insert_copy, 6, "abcde-", 15},
                    PrefixCase{"past_the_end", k_copy_insert_copy, 100, "abcde-012", 15},
                    PrefixCase{"inserts_only_reach_no_base",
                               make_delta(20, 5, {insert_op("hello")}), 4, "hell", 0},
                    PrefixCase{"delta_cut_to_its_needed_start", many_inserts(), 130,
                               std::string(127, 'A') + "BBB", 0},
                    // The base is needed only as far as the copies reach.
                    PrefixCase{"base_given_as_far_as_reached", make_delta(20, 6, {copy_op(2, 6)}),
                               4, "2345", 6, false, k_base.substr(0, 6)},
                    // Instructions past the start are neither read nor checked.
                    PrefixCase{"damage_past_the_start_unseen",
                               make_delta(20, 12, {insert_op("hello "), copy_op(15, 6)}), 6,
                               "hello ", 0}));

// An instruction that is reached is checked whole, even if the limit needs one byte of it: the
// copy from 15 fails for ending at 21. In base_shorter_than_reached the start needs base bytes 2
// to 5, so 5 bytes are one too few. The reach of 0 is a filler, as failing cases return before it
// is compared.
INSTANTIATE_TEST_SUITE_P(
    Damaged, DeltaPrefixTest,
    testing::Values(
        PrefixCase{"copy_outside_the_declared_base", make_delta(20, 6, {copy_op(15, 6)}), 1,
                   "delta copies from outside its base", 0, true},
        PrefixCase{"base_shorter_than_reached", make_delta(20, 6, {copy_op(2, 6)}), 4,
                   "delta copies from outside its base", 0, true, k_base.substr(0, 5)},
        PrefixCase{"base_of_another_size", make_delta(19, 1, {insert_op("a")}), 1,
                   "delta does not fit the size of its base", 0, true},
        PrefixCase{"result_longer_than_declared", make_delta(20, 3, {insert_op("hello")}), 1,
                   "delta result exceeds its declared size", 0, true},
        PrefixCase{"result_shorter_than_its_start", make_delta(20, 10, {insert_op("hello")}), 8,
                   "delta result falls short of its declared size", 0, true},
        PrefixCase{"result_size_beyond_limit",
                   make_delta(20, lib_git::k_max_object_size + 1, {insert_op("a")}), 1,
                   "delta result is too large", 0, true},
        PrefixCase{"no_header", "", 1, "delta header is damaged", 0, true}));

TEST(DeltaHeaderTest, ReadsBothSizesAndTheirLength)
{
    // Sizes take 7 bits per byte, so 300 (2 * 128 + 44) needs two bytes and 5 needs one, which
    // makes the length 3. The trailing text must not be counted.
    const std::string delta = test_support::delta_size(300) + test_support::delta_size(5) + "rest";
    const auto header = lib_git::parse_delta_header(bytes_of(delta));
    ASSERT_TRUE(header) << header.error().message;
    EXPECT_EQ(header->base_size, 300u);
    EXPECT_EQ(header->result_size, 5u);
    EXPECT_EQ(header->length, 3u);
}

} // namespace
