/*
 * Feeds index files built in memory by make_index to PackIndex::parse and checks the lookups that
 * follow: find turns an id into a position, and id_at and offset_at turn the position back into
 * the id and its pack offset. One parameterised suite repeats the same checks over several
 * layouts, and one of its tests also writes the index to disk to search it through a mapped file.
 * Plain tests cover behaviour tied to one version, such as eight-byte offsets. A second
 * parameterised suite holds damaged files, each with the exact message its refusal must give.
 */
#include "harness.hpp"
#include "lib_git/file_access.hpp"
#include "lib_git/pack_index.hpp"
#include "lib_git/read_budget.hpp"
#include "library_values.hpp"
#include "pack_fixture.hpp"

#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace {

using lib_git::Bytes;
using lib_git::ObjectId;
using lib_git::PackIndex;
using test_support::make_id;
using test_support::make_index;

using test_support::bytes_of;

using lib_git::HashAlgorithm;

// A version of the index and the hash of its ids: SHA-1 in both versions,
// SHA-256 in version 2, as git writes them.
struct Layout {
    int version;
    HashAlgorithm hash;
};

// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of
// Layout. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const Layout& layout, std::ostream* os)
{
    *os << "v" << layout.version << " " << lib_git::hash_name(layout.hash);
}

// Derives everything from the layout under test, so a test body that builds ids through id() and
// files through index_bytes() runs unchanged for both versions and both hashes.
class PackIndexVersionTest : public testing::TestWithParam<Layout> {
protected:
    HashAlgorithm hash() const { return GetParam().hash; }
    ObjectId id(std::uint8_t first, std::uint8_t last = 0) const
    {
        return make_id(first, last, hash());
    }

    // Ids that share first bytes, sit at both ends of the fan-out table and
    // leave gaps between them.
    std::vector<std::pair<ObjectId, std::uint64_t>> entries() const
    {
        // Keep these in ascending id order: FindsTheSameByReadingTheFile expects the entry at
        // place i to be found at position i. The offsets are deliberately out of order, so a
        // mix-up of positions shows. The last one, 0x7fffffff, is the largest that fits in 31
        // bits, so version 2 stores all six without its eight-byte table.
        return {{id(0x00, 1), 12}, {id(0x10, 1), 4000}, {id(0x10, 2), 300},
                {id(0x10, 9), 77}, {id(0x7f, 0), 5555}, {id(0xff, 0xff), 0x7fffffff}};
    }

    // The checksum passed on has the length of the layout's hash, and FindsEveryIdAndItsOffset
    // later compares it with what pack_checksum() returns.
    std::string index_bytes(const std::vector<std::pair<ObjectId, std::uint64_t>>& of) const
    {
        return make_index(of, GetParam().version, test_support::pack_checksum_of(hash()));
    }
};

// Goes full circle for each entry: from id to position, from position back to id, and from
// position to offset. A wrong position therefore fails even where two ids share a first byte.
TEST_P(PackIndexVersionTest, FindsEveryIdAndItsOffset)
{
    const auto k_entries = entries();
    const std::string data = index_bytes(k_entries);
    const auto index = PackIndex::parse(bytes_of(data), hash());
    ASSERT_TRUE(index) << index.error().message;
    EXPECT_EQ(index->count(), k_entries.size());
    // Inside the loop, id is the entry's own id and hides the fixture's id() helper.
    for (const auto& [id, offset] : k_entries) {
        const auto position = index->find(id);
        ASSERT_TRUE(position) << id.hex();
        EXPECT_EQ(index->id_at(*position), id);
        const auto found = index->offset_at(*position);
        ASSERT_TRUE(found) << found.error().message;
        EXPECT_EQ(*found, offset) << id.hex();
    }
    EXPECT_EQ(std::string(index->pack_checksum().begin(), index->pack_checksum().end()),
              test_support::pack_checksum_of(hash()));
}

// Absent ids are missed, and so is every id of the other hash, whatever its
// bytes.
TEST_P(PackIndexVersionTest, MissesIdsItDoesNotHold)
{
    // The absent ids aim at the edges of the search. (0x00, 0) sorts before the first entry,
    // (0x10, 5) falls between two ids with the same first byte, (0x10, 10) comes after the last of
    // them, 0x50 has no ids under its first byte at all, and (0xff, 0xfe) is just below the last
    // entry.
    const std::string data = index_bytes(entries());
    const auto index = PackIndex::parse(bytes_of(data), hash());
    ASSERT_TRUE(index) << index.error().message;
    for (const ObjectId& absent :
         {id(0x00, 0), id(0x10, 5), id(0x10, 10), id(0x50, 0), id(0xff, 0xfe)})
        EXPECT_FALSE(index->find(absent)) << absent.hex();
    ObjectId other_hash = id(0x10, 1);
    // Only the hash field changes. The bytes still begin like the held id (0x10, 1), so a lookup
    // that compared bytes alone would wrongly find it.
    other_hash.hash = hash() == HashAlgorithm::Sha1 ? HashAlgorithm::Sha256 : HashAlgorithm::Sha1;
    EXPECT_FALSE(index->find(other_hash));
}

// A count of zero is valid, not damage: parsing succeeds, and a lookup has to miss without reading
// an id.
TEST_P(PackIndexVersionTest, AcceptsAnEmptyIndex)
{
    const std::string data = index_bytes({});
    const auto index = PackIndex::parse(bytes_of(data), hash());
    ASSERT_TRUE(index) << index.error().message;
    EXPECT_EQ(index->count(), 0u);
    EXPECT_FALSE(index->find(id(0x00)));
}

// Looked up with reads of the index file, every id is found as in the
// mapping and every other id missed; without the descriptor kept, the
// lookup searches the mapping instead, with the same answers.
TEST_P(PackIndexVersionTest, FindsTheSameByReadingTheFile)
{
    const test_support::TempDir dir;
    const auto path = dir.path() / "pack.idx";
    const auto k_entries = entries();
    test_support::write_file(path, index_bytes(k_entries));
    // The one number plays two parts: non-zero makes map() keep the descriptor, and the same value
    // goes into the read budget. The pass with 0 thus has neither a descriptor nor reads to spend.
    for (const std::uint8_t reads : {std::uint8_t{255}, std::uint8_t{0}}) {
        SCOPED_TRACE(reads > 0 ? "kept" : "not kept");
        const auto file = lib_git::MappedFile::map(path, reads > 0);
        ASSERT_TRUE(file);
        const auto index = PackIndex::parse(file->bytes(), hash());
        ASSERT_TRUE(index) << index.error().message;
        // Narrows the file to the bytes of the id table, the part that find_id searches.
        const lib_git::FileRegion ids = file->region(index->id_bytes());
        lib_git::ReadBudget budget(file->bytes().size(), reads);
        const auto find = [&](const ObjectId& id) {
            // Each lookup starts from a fresh cursor, so none depends on where the one before it
            // ended. The budget, by contrast, is shared by all eleven lookups of a pass.
            lib_git::FanoutTable::Cursor cursor;
            return lib_git::find_id(index->table(), id, ids, budget, cursor);
        };
        // The loop index is the expected position, which holds because entries() is sorted by id.
        for (std::uint32_t i = 0; i < k_entries.size(); ++i)
            EXPECT_EQ(find(k_entries[i].first), std::optional<std::uint32_t>(i));
        for (const ObjectId& absent :
             {id(0x00, 0), id(0x10, 5), id(0x10, 10), id(0x50, 0), id(0xff, 0xfe)})
            EXPECT_FALSE(find(absent)) << absent.hex();
    }
}

// Every TEST_P of the fixture runs once for each layout listed here, so a layout added to this
// list goes through all of them.
INSTANTIATE_TEST_SUITE_P(Versions, PackIndexVersionTest,
                         testing::Values(Layout{1, HashAlgorithm::Sha1},
                                         Layout{2, HashAlgorithm::Sha1},
                                         Layout{2, HashAlgorithm::Sha256}));

// An index of the other hash is damage: version 1 holds SHA-1 ids only, and
// a version 2 index sized for one hash does not add up for the other.
// Version 3, which git does not write, is refused.
TEST(PackIndexTest, RefusesAnIndexOfTheOtherHashOrVersion)
{
    const std::vector<std::pair<ObjectId, std::uint64_t>> sha1 = {{make_id(0x10, 1), 12},
                                                                  {make_id(0x20, 1), 40}};
    const std::string v1 = make_index(sha1, 1);
    EXPECT_EQ(PackIndex::parse(bytes_of(v1), HashAlgorithm::Sha256).error().message,
              "pack index is damaged: version 1 holds SHA-1 ids only");
    const std::string v2 = make_index(sha1, 2);
    // The sizes cannot agree. Two SHA-1 objects take 8 + 1024 + 2 * 28 + 2 * 20 = 1128 bytes,
    // while two SHA-256 objects need 8 + 1024 + 2 * 40 + 2 * 32 = 1176.
    EXPECT_FALSE(PackIndex::parse(bytes_of(v2), HashAlgorithm::Sha256));
    std::string v3 = v2;
    // The version is a big-endian 32-bit number in bytes 4 to 7, after the four-byte signature, so
    // byte 7 is its lowest.
    v3[7] = 3;
    // The same message is expected under both hashes, although the size is wrong for SHA-256: the
    // version has to be judged before the size is held against the object count.
    for (const HashAlgorithm hash : {HashAlgorithm::Sha1, HashAlgorithm::Sha256})
        EXPECT_EQ(PackIndex::parse(bytes_of(v3), hash).error().message,
                  "pack index is damaged: unsupported version");
}

// A four-byte offset with its top bit set is not an offset but a place in the table of eight-byte
// ones. 0x80000000 is the smallest value that has to go there, and 12 between the two large ones
// checks that plain and large offsets mix.
TEST(PackIndexTest, ReadsEightByteOffsets)
{
    const std::vector<std::pair<ObjectId, std::uint64_t>> entries = {
        {make_id(0x01), 0x80000000u}, {make_id(0x02), 12}, {make_id(0x03), 0x123456789abcull}};
    const std::string data = make_index(entries, 2);
    const auto index = PackIndex::parse(bytes_of(data), lib_git::HashAlgorithm::Sha1);
    ASSERT_TRUE(index) << index.error().message;
    for (const auto& [id, offset] : entries) {
        const auto found = index->offset_at(*index->find(id));
        ASSERT_TRUE(found) << found.error().message;
        EXPECT_EQ(*found, offset);
    }
}

TEST(PackIndexTest, RefusesAnEightByteOffsetOutsideItsTable)
{
    std::string data = make_index({{make_id(0x01), 12}}, 2);
    // The one 4-byte offset sits after the header, fan-out, id and CRC.
    const std::size_t offset_at = 8 + 1024 + 20 + 4;
    // The top bit asks for the large offset table and the other 31 bits, all zero, for its entry
    // 0. That table is empty here, since the offset 12 needed no place in it.
    data.replace(offset_at, 4, test_support::be32(0x80000000u));
    const auto index = PackIndex::parse(bytes_of(data), lib_git::HashAlgorithm::Sha1);
    // Parsing still succeeds: a single offset is checked when it is asked for, not when the index
    // is opened.
    ASSERT_TRUE(index) << index.error().message;
    const auto found = index->offset_at(0);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().message, "pack index is damaged: large offset out of range");
}

// The data is a whole index file and the error is the complete message. The name serves to tell
// the cases apart in test output.
struct DamagedCase {
    std::string_view name;
    std::string data;
    std::string_view error;
};

void PrintTo(const DamagedCase& c, std::ostream* os)
{
    *os << c.name;
}

// Overwrites one of the 256 four-byte counts in a copy of the file. The header is the number of
// bytes before the table, 0 in version 1 and 8 in version 2, so entry 0x10 of a version 2 file is
// at 8 + 4 * 16 = 72.
std::string with_fanout_entry(std::string data, std::size_t header, int entry, std::uint32_t value)
{
    data.replace(header + 4 * static_cast<std::size_t>(entry), 4, test_support::be32(value));
    return data;
}

// With first bytes 0x20 and 0x40, the fan-out counts are 0 below 0x20, 1 from there and 2 from
// 0x40 on. The fan-out cases rely on this: a 2 at entry 0x30 is followed by a 1, and a 5 at entry
// 0x10 by a 0.
const std::vector<std::pair<ObjectId, std::uint64_t>> k_two = {{make_id(0x20), 12},
                                                               {make_id(0x40), 99}};

class DamagedPackIndexTest : public testing::TestWithParam<DamagedCase> {};

TEST_P(DamagedPackIndexTest, IsRefused)
{
    const auto index = PackIndex::parse(bytes_of(GetParam().data), lib_git::HashAlgorithm::Sha1);
    ASSERT_FALSE(index);
    EXPECT_EQ(index.error().message, GetParam().error);
}

// Each file must get past the checks that come before the one it is meant for. The unknown version
// is therefore padded with 1024 + 40 bytes, or it would be too small. Two objects fill 1024 + 2 *
// 24 + 40 bytes in version 1, and the truncated file has room for one. Four bytes appended to
// version 2 are half a large offset, while sixteen are two whole ones, too many for two objects.
INSTANTIATE_TEST_SUITE_P(
    Layouts, DamagedPackIndexTest,
    testing::Values(
        DamagedCase{"empty_file", "", "pack index is damaged: file is too small"},
        DamagedCase{"v2_without_fanout", std::string("\xfftOc", 4) + test_support::be32(2),
                    "pack index is damaged: file is too small"},
        DamagedCase{"v2_unknown_version",
                    std::string("\xfftOc", 4) + test_support::be32(3) +
                        std::string(1024 + 40, '\0'),
                    "pack index is damaged: unsupported version"},
        DamagedCase{"v1_truncated", make_index(k_two, 1).substr(0, 1024 + 24 + 40),
                    "pack index is damaged: file is too small for its object count"},
        DamagedCase{"v2_truncated", make_index(k_two, 2).substr(0, 8 + 1024 + 2 * 28),
                    "pack index is damaged: file is too small for its object count"},
        DamagedCase{"v1_trailing_bytes", make_index(k_two, 1) + "x",
                    "pack index is damaged: file size does not match its object count"},
        DamagedCase{"v2_partial_large_offset", make_index(k_two, 2) + "1234",
                    "pack index is damaged: large offset table has a partial entry"},
        DamagedCase{"v2_large_table_too_big", make_index(k_two, 2) + std::string(16, '\0'),
                    "pack index is damaged: large offset table is larger than its object count "
                    "allows"},
        // A count that goes down would send the binary search outside the ids.
        DamagedCase{"v1_fanout_decreasing", with_fanout_entry(make_index(k_two, 1), 0, 0x30, 2),
                    "pack index is damaged: fan-out table is not sorted"},
        DamagedCase{"v2_fanout_decreasing", with_fanout_entry(make_index(k_two, 2), 8, 0x10, 5),
                    "pack index is damaged: fan-out table is not sorted"}));

} // namespace
