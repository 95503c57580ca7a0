/*
 * Checks how the header of a pack and the headers of its entries are read from byte strings built
 * in memory. Nothing is decompressed: filler such as "zz" takes the place of an entry's data,
 * since parse_entry_header stops where the data begins. The entry tests wrap their bytes with
 * pack_with, which puts the first entry at offset 12, and then ask for a header by its offset in
 * the pack. Valid headers are compared field by field, damaged ones by their exact message.
 */
#include "lib_git/pack.hpp"
#include "library_values.hpp"
#include "pack_fixture.hpp"

#include <gtest/gtest.h>
#include <string>

namespace {

using lib_git::Bytes;
using lib_git::PackEntryKind;
using test_support::be32;
using test_support::entry_header;
using test_support::make_id;

using test_support::bytes_of;

// A pack with `entry` at offset 12, some data after it and the trailer.
std::string pack_with(const std::string& entry)
{
    // Signature, version and count take four bytes each, which is what puts the entry at 12. The
    // count stays 1 even when a test passes several entries, because a header is looked up by
    // offset and not by number.
    return "PACK" + be32(2) + be32(1) + entry + test_support::k_pack_checksum;
}

TEST(PackHeaderTest, AcceptsVersionsTwoAndThree)
{
    for (std::uint32_t version : {2u, 3u}) {
        // Twenty zero bytes fill the place of the trailer. The count of 7 is returned although no
        // entries follow: this function neither counts entries nor verifies the checksum.
        const std::string pack = "PACK" + be32(version) + be32(7) + std::string(20, '\0');
        const auto count = lib_git::parse_pack_header(bytes_of(pack), lib_git::HashAlgorithm::Sha1);
        ASSERT_TRUE(count) << count.error().message;
        EXPECT_EQ(*count, 7u);
    }
}

TEST(PackHeaderTest, RefusesDamagedHeaders)
{
    // The first case is a bare 12-byte header with no room for a trailer. The other two carry 20
    // filler bytes to get past that size check and fail on the signature and on version 4, the
    // first one above the accepted range.
    const std::pair<std::string, std::string> cases[] = {
        {"PACK" + be32(2) + be32(0), "pack file is too small"},
        {"KCAP" + be32(2) + be32(0) + std::string(20, '\0'), "pack file has no pack signature"},
        {"PACK" + be32(4) + be32(0) + std::string(20, '\0'),
         "pack file has an unsupported version"},
    };
    for (const auto& [pack, error] : cases) {
        const auto count = lib_git::parse_pack_header(bytes_of(pack), lib_git::HashAlgorithm::Sha1);
        ASSERT_FALSE(count) << error;
        EXPECT_EQ(count.error().message, error);
    }
}

TEST(PackEntryHeaderTest, ReadsEveryKind)
{
    struct Case {
        std::string entry;
        PackEntryKind kind;
        std::uint64_t size;
        std::size_t header_length;
    };
    // The first byte holds four bits of the size and each later byte seven more. So 15 fits in one
    // byte and 16 needs two, while 0x123456789 has 33 bits: five bytes carry 4 + 4 * 7 = 32, and a
    // sixth is needed.
    const Case cases[] = {
        {entry_header(1, 5) + "zz", PackEntryKind::Commit, 5, 1},
        {entry_header(2, 15) + "zz", PackEntryKind::Tree, 15, 1},
        {entry_header(3, 16) + "zz", PackEntryKind::Blob, 16, 2},
        {entry_header(4, 0x123456789ull) + "zz", PackEntryKind::Tag, 0x123456789ull, 6},
        // The longest size Git accepts: 4 + 8 * 7 bits.
        {entry_header(3, (1ull << 60) - 1) + "zz", PackEntryKind::Blob, (1ull << 60) - 1, 9},
    };
    for (const auto& c : cases) {
        const std::string pack = pack_with(c.entry);
        const auto header =
            lib_git::parse_entry_header(bytes_of(pack), 12, lib_git::HashAlgorithm::Sha1);
        ASSERT_TRUE(header) << header.error().message;
        EXPECT_EQ(header->kind, c.kind);
        EXPECT_EQ(header->size, c.size);
        // Data offsets count from the start of the pack, not of the entry: the blob of size 16 has
        // its data at 12 + 2 = 14.
        EXPECT_EQ(header->data_offset, 12 + c.header_length);
    }
}

TEST(PackEntryHeaderTest, ReadsDeltaBases)
{
    // A blob at 12, padding, then an OFS_DELTA 300 bytes further on whose
    // distance needs two bytes, then a REF_DELTA.
    std::string body = entry_header(3, 1) + "zz" + std::string(297, 'p');
    // The blob's header, its two bytes and the padding make 1 + 2 + 297 = 300 bytes, so this entry
    // starts at 12 + 300 = 312. One byte of distance reaches 127 at most, hence two for 300.
    body += entry_header(6, 9) + test_support::ofs_distance(300) + "zz";
    // Must be taken before the next entry is appended. It comes to 312 + 1 + 2 + 2 = 317.
    const std::size_t ref_at = 12 + body.size();
    body += entry_header(7, 4) + test_support::raw_id(make_id(0xab, 0xcd)) + "zz";
    const std::string pack = pack_with(body);

    const auto ofs = lib_git::parse_entry_header(bytes_of(pack), 312, lib_git::HashAlgorithm::Sha1);
    ASSERT_TRUE(ofs) << ofs.error().message;
    EXPECT_EQ(ofs->kind, PackEntryKind::OfsDelta);
    EXPECT_EQ(ofs->size, 9u);
    // The stored distance comes back as an absolute offset: 312 - 300 = 12, the start of the blob.
    EXPECT_EQ(ofs->base_offset, 12u);
    EXPECT_EQ(ofs->data_offset, 312u + 1 + 2);

    const auto ref =
        lib_git::parse_entry_header(bytes_of(pack), ref_at, lib_git::HashAlgorithm::Sha1);
    ASSERT_TRUE(ref) << ref.error().message;
    EXPECT_EQ(ref->kind, PackEntryKind::RefDelta);
    EXPECT_EQ(ref->base_id, make_id(0xab, 0xcd));
    // One byte of type and size, then the base id as 20 raw bytes.
    EXPECT_EQ(ref->data_offset, ref_at + 1 + 20);
}

// The error leaves out the "pack entry is damaged: " that the messages share; IsRefused puts it in
// front.
struct DamagedEntry {
    std::string_view name;
    std::string entry; // placed at offset 12
    // Most cases ask for the entry at 12. The first three ask elsewhere, for an entry that is
    // itself well formed.
    std::uint64_t offset;
    std::string_view error;
};

void PrintTo(const DamagedEntry& c, std::ostream* os)
{
    *os << c.name;
}

class DamagedEntryTest : public testing::TestWithParam<DamagedEntry> {};

TEST_P(DamagedEntryTest, IsRefused)
{
    const std::string pack = pack_with(GetParam().entry);
    const auto header = lib_git::parse_entry_header(bytes_of(pack), GetParam().offset,
                                                    lib_git::HashAlgorithm::Sha1);
    ASSERT_FALSE(header);
    EXPECT_EQ(header.error().message, "pack entry is damaged: " + std::string(GetParam().error));
}

// The rows sit right at the limits. Offset 11 is the last byte of the pack header, and 12 + 3 is
// the first of the trailer. In "\xb0\x80" both bytes announce another one, so reading on would
// take checksum bytes for size bits. A distance of 0 would make an entry its own base, and a
// distance of 12 from offset 12 leads to 0, inside the pack header. The truncated base id has 19
// of its 20 bytes.
INSTANTIATE_TEST_SUITE_P(
    Headers, DamagedEntryTest,
    testing::Values(DamagedEntry{"offset_inside_pack_header", entry_header(3, 1) + "zz", 11,
                                 "offset outside the pack"},
                    DamagedEntry{"offset_in_trailer", entry_header(3, 1) + "zz", 12 + 3,
                                 "offset outside the pack"},
                    DamagedEntry{"offset_far_past_end", entry_header(3, 1) + "zz", 1ull << 40,
                                 "offset outside the pack"},
                    DamagedEntry{"type_zero", entry_header(0, 1) + "zz", 12, "unknown entry type"},
                    DamagedEntry{"type_five", entry_header(5, 1) + "zz", 12, "unknown entry type"},
                    DamagedEntry{"size_ends_at_trailer", "\xb0\x80", 12, "header is truncated"},
                    DamagedEntry{"size_beyond_60_bits", entry_header(3, 1ull << 60) + "zz", 12,
                                 "size is too long"},
                    DamagedEntry{"ofs_distance_zero",
                                 entry_header(6, 1) + std::string(1, '\0') + "zz", 12,
                                 "delta base offset out of range"},
                    DamagedEntry{"ofs_base_before_pack",
                                 entry_header(6, 1) + test_support::ofs_distance(12) + "z", 12,
                                 "delta base offset out of range"},
                    DamagedEntry{"ofs_distance_overflows",
                                 entry_header(6, 1) + std::string(10, '\xff') + "\x7fz", 12,
                                 "delta base offset is damaged"},
                    DamagedEntry{"ofs_distance_truncated", entry_header(6, 1) + "\x80", 12,
                                 "delta base offset is damaged"},
                    DamagedEntry{"ref_base_truncated", entry_header(7, 1) + std::string(19, 'i'),
                                 12, "header is truncated"},
                    DamagedEntry{"no_data", entry_header(3, 1), 12, "data is missing"}));

} // namespace
