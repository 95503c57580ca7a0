#include "remote_tips.hpp"

#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace {

using lib_git::CommitId;

CommitId id_from(std::mt19937_64& random)
{
    CommitId id;
    for (auto& byte : id.bytes) byte = static_cast<std::uint8_t>(random());
    return id;
}

// The set grows through many sizes, or is sized up front, or sized too
// small; every id put in must stay found, and ids never put in must not be,
// whatever slots they probe.
TEST(RemoteTipSet, HoldsExactlyWhatWasInsertedAcrossGrowth)
{
    for (const std::size_t reserved : {std::size_t{0}, std::size_t{5000}, std::size_t{100}}) {
        SCOPED_TRACE("reserved " + std::to_string(reserved));
        std::mt19937_64 random(7);
        std::vector<CommitId> inserted;
        vaskelo::RemoteTipSet set;
        set.reserve(reserved);
        EXPECT_TRUE(set.empty());
        for (int i = 0; i < 5000; ++i) {
            inserted.push_back(id_from(random));
            set.insert(inserted.back());
        }
        // Smaller than the table: the table stays as it is.
        set.reserve(10);
        // Ids that share their first eight bytes land on the same slot.
        CommitId clash = inserted.front();
        clash.bytes[19] ^= 1;
        for (const auto& id : inserted) set.insert(id);
        EXPECT_EQ(set.size(), inserted.size()) << "inserting again changes nothing";
        for (const auto& id : inserted) EXPECT_TRUE(set.contains(id));
        EXPECT_FALSE(set.contains(clash));
        for (int i = 0; i < 5000; ++i) EXPECT_FALSE(set.contains(id_from(random)));
        set.insert(clash);
        EXPECT_TRUE(set.contains(clash));
        EXPECT_TRUE(set.contains(inserted.front()));
    }
}

// The all-zero id is an id like any other, not a marker of a free slot.
TEST(RemoteTipSet, TheNullIdIsAnIdLikeAnyOther)
{
    vaskelo::RemoteTipSet set;
    EXPECT_FALSE(set.contains(CommitId{}));
    set.insert(CommitId{});
    set.insert(CommitId{});
    EXPECT_FALSE(set.empty());
    EXPECT_EQ(set.size(), 1u);
    EXPECT_TRUE(set.contains(CommitId{}));
    CommitId one;
    one.bytes[0] = 1;
    EXPECT_FALSE(set.contains(one));
}

} // namespace
