// The id set the walk marks its commits in and the program holds its
// remote-tracking tips in: whatever the order of growth and sizing, every id
// put in stays found and no other id is.
#include "lib_git/object_id_set.hpp"

#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace {

using lib_git::HashAlgorithm;
using lib_git::ObjectId;
using lib_git::ObjectIdSet;

ObjectId null_id(HashAlgorithm hash)
{
    ObjectId id;
    id.hash = hash;
    return id;
}

ObjectId id_from(std::mt19937_64& random, HashAlgorithm hash)
{
    ObjectId id = null_id(hash);
    for (std::size_t i = 0; i < id.size(); ++i) id.bytes[i] = static_cast<std::uint8_t>(random());
    return id;
}

std::vector<ObjectId> random_ids(HashAlgorithm hash)
{
    std::mt19937_64 random(7);
    std::vector<ObjectId> ids;
    for (int i = 0; i < 5000; ++i) ids.push_back(id_from(random, hash));
    return ids;
}

// Ids that differ in their first two bytes only, except that every tenth
// shares its hashed prefix with the one before, so that probing past an
// occupied slot is exercised.
std::vector<ObjectId> counted_ids_with_clashes(HashAlgorithm hash)
{
    std::vector<ObjectId> ids;
    for (std::uint32_t i = 1; i <= 5000; ++i) {
        ObjectId id = null_id(hash);
        id.bytes[0] = static_cast<std::uint8_t>(i);
        id.bytes[1] = static_cast<std::uint8_t>(i >> 8);
        if (i % 10 == 0) {
            id = ids.back();
            id.bytes[id.size() - 1] ^= 0xff;
        }
        ids.push_back(id);
    }
    return ids;
}

// Ids with one byte set, at every place: none of them is the null id, which
// marks a free slot.
std::vector<ObjectId> ids_with_one_byte_set(HashAlgorithm hash)
{
    std::vector<ObjectId> ids;
    for (std::size_t place = 0; place < lib_git::id_size(hash); ++place) {
        for (const std::uint8_t value : {0x01, 0x80}) {
            ObjectId id = null_id(hash);
            id.bytes[place] = value;
            ids.push_back(id);
        }
    }
    return ids;
}

// The set grows through many sizes, or is sized up front, or sized too
// small; every id put in must stay found, and ids never put in must not be,
// whatever slots they probe. Each hash has its slots of its own size.
class ObjectIdSetOfHash : public testing::TestWithParam<HashAlgorithm> {};

TEST_P(ObjectIdSetOfHash, HoldsExactlyWhatWasInsertedAcrossGrowth)
{
    const HashAlgorithm hash = GetParam();
    const HashAlgorithm other_hash =
        hash == HashAlgorithm::Sha1 ? HashAlgorithm::Sha256 : HashAlgorithm::Sha1;
    struct Case {
        const char* name;
        std::size_t reserved;
        std::vector<ObjectId> ids;
    };
    const std::vector<Case> cases = {
        {"random ids, growing from empty", 0, random_ids(hash)},
        {"random ids, sized up front", 5000, random_ids(hash)},
        {"random ids, sized too small", 100, random_ids(hash)},
        {"counted ids with clashes, growing from empty", 0, counted_ids_with_clashes(hash)},
        {"ids with one byte set", 0, ids_with_one_byte_set(hash)},
    };
    for (const auto& [name, reserved, ids] : cases) {
        SCOPED_TRACE(name);
        ObjectIdSet set;
        set.reserve(reserved, hash);
        EXPECT_TRUE(set.empty());
        for (const ObjectId& id : ids) EXPECT_TRUE(set.insert(id));
        // Smaller than the table: the table stays as it is.
        set.reserve(10, hash);
        for (const ObjectId& id : ids) EXPECT_FALSE(set.insert(id));
        EXPECT_EQ(set.size(), ids.size()) << "inserting again changes nothing";
        for (const ObjectId& id : ids) EXPECT_TRUE(set.contains(id));

        // Ids that share their first eight bytes land on the same slot.
        ObjectId clash = ids.front();
        clash.bytes[clash.size() - 1] ^= 1;
        EXPECT_FALSE(set.contains(clash));
        std::mt19937_64 other(8);
        for (int i = 0; i < 5000; ++i) EXPECT_FALSE(set.contains(id_from(other, hash)));
        ObjectId absent = null_id(hash);
        std::fill_n(absent.bytes.begin(), absent.size(), 0xee);
        EXPECT_FALSE(set.contains(absent));
        // The same leading bytes as an id of the other hash name another object.
        ObjectId same_bytes = ids.front();
        same_bytes.hash = other_hash;
        EXPECT_FALSE(set.contains(same_bytes));

        // The null id, which the table uses for free slots, is held all the same.
        EXPECT_FALSE(set.contains(null_id(hash)));
        EXPECT_TRUE(set.insert(null_id(hash)));
        EXPECT_FALSE(set.insert(null_id(hash)));
        EXPECT_TRUE(set.contains(null_id(hash)));
        EXPECT_FALSE(set.contains(null_id(other_hash)));
        EXPECT_EQ(set.size(), ids.size() + 1);

        EXPECT_TRUE(set.insert(clash));
        EXPECT_TRUE(set.contains(clash));
        EXPECT_TRUE(set.contains(ids.front()));
    }
}

INSTANTIATE_TEST_SUITE_P(Hashes, ObjectIdSetOfHash,
                         testing::Values(HashAlgorithm::Sha1, HashAlgorithm::Sha256),
                         [](const auto& info) {
                             return std::string(lib_git::hash_name(info.param));
                         });

// The all-zero id is an id like any other, not a marker of a free slot,
// even in a set that has no table yet.
TEST(ObjectIdSet, TheNullIdIsAnIdLikeAnyOther)
{
    ObjectIdSet set;
    EXPECT_FALSE(set.contains(ObjectId{}));
    EXPECT_TRUE(set.insert(ObjectId{}));
    EXPECT_FALSE(set.insert(ObjectId{}));
    EXPECT_FALSE(set.empty());
    EXPECT_EQ(set.size(), 1u);
    EXPECT_TRUE(set.contains(ObjectId{}));
    ObjectId one;
    one.bytes[0] = 1;
    EXPECT_FALSE(set.contains(one));
}

} // namespace
