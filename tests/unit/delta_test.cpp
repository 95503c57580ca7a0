#include "lib_git/delta.hpp"
#include "pack_fixture.hpp"

#include <gtest/gtest.h>
#include <string>
#include <string_view>

namespace {

using fixture::copy_op;
using fixture::insert_op;
using fixture::make_delta;
using lib_git::Bytes;

constexpr std::string_view k_base = "0123456789abcdefghij";

Bytes bytes_of(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

struct DeltaCase {
    std::string_view name;
    std::string delta;
    std::string expected; // the result, or the error text
    bool fails = false;
};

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

INSTANTIATE_TEST_SUITE_P(
    Instructions, ApplyDeltaTest,
    testing::Values(
        DeltaCase{"insert_only", make_delta(20, 5, {insert_op("hello")}), "hello"},
        DeltaCase{"copy_all", make_delta(20, 20, {copy_op(0, 20)}), std::string(k_base)},
        DeltaCase{"copy_insert_copy",
                  make_delta(20, 9, {copy_op(10, 5), insert_op("-"), copy_op(0, 3)}), "abcde-012"},
        DeltaCase{"copy_to_last_byte", make_delta(20, 1, {copy_op(19, 1)}), "j"},
        DeltaCase{"empty_result", make_delta(20, 0, {}), ""}));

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
        DeltaCase{"result_size_missing", fixture::delta_size(20), "delta header is damaged", true},
        DeltaCase{"size_longer_than_64_bits", std::string(10, '\xff') + "\x01" + "\x01",
                  "delta header is damaged", true},
        // Refused before anything is allocated for it.
        DeltaCase{"result_size_beyond_limit",
                  make_delta(20, lib_git::k_max_object_size + 1, {insert_op("a")}),
                  "delta result is too large", true}));

TEST(ApplyDeltaTest, CopiesWithMultiByteOffsetsAndTheDefaultSize)
{
    std::string base(0x20000, '\0');
    for (std::size_t i = 0; i < base.size(); ++i) base[i] = static_cast<char>(i * 7 + i / 251);
    const std::string delta =
        make_delta(base.size(), 0x10000 + 0x102 + 3,
                   {copy_op(0xff01, 0x10000), copy_op(0x10203, 0x102), copy_op(0x1fffd, 3)});
    std::vector<std::uint8_t> out;
    const auto applied = lib_git::apply_delta(bytes_of(base), bytes_of(delta), out);
    ASSERT_TRUE(applied) << applied.error().message;
    EXPECT_EQ(std::string(out.begin(), out.end()),
              base.substr(0xff01, 0x10000) + base.substr(0x10203, 0x102) + base.substr(0x1fffd));
}

TEST(DeltaHeaderTest, ReadsBothSizesAndTheirLength)
{
    const std::string delta = fixture::delta_size(300) + fixture::delta_size(5) + "rest";
    const auto header = lib_git::parse_delta_header(bytes_of(delta));
    ASSERT_TRUE(header) << header.error().message;
    EXPECT_EQ(header->base_size, 300u);
    EXPECT_EQ(header->result_size, 5u);
    EXPECT_EQ(header->length, 3u);
}

} // namespace
