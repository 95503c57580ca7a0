#include "harness.hpp"
#include "lib_git/fanout.hpp"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using lib_git::ObjectId;

using lib_git::HashAlgorithm;

// A fan-out table and its sorted ids of `hash` laid out as the file formats
// hold them, each id `stride` bytes apart.
struct Layout {
    std::vector<std::uint8_t> fanout = std::vector<std::uint8_t>(256 * 4);
    std::vector<std::uint8_t> ids;
    lib_git::FanoutTable table;

    Layout(std::vector<ObjectId> sorted, std::size_t stride, HashAlgorithm hash)
    {
        std::vector<std::uint32_t> counts(256);
        for (const ObjectId& id : sorted) ++counts[id.bytes[0]];
        std::uint32_t total = 0;
        for (int i = 0; i < 256; ++i) {
            total += counts[i];
            for (int b = 0; b < 4; ++b)
                fanout[4 * i + b] = static_cast<std::uint8_t>(total >> (24 - 8 * b));
        }
        ids.assign(sorted.size() * stride, 0xee);
        for (std::size_t i = 0; i < sorted.size(); ++i)
            std::copy_n(sorted[i].bytes.begin(), sorted[i].size(), ids.begin() + i * stride);
        table = {fanout.data(), ids.data(), hash, stride, total};
    }
};

// find_in_windows() over `layout`, its copies taken from the layout's ids
// and checked to lie inside them; counts the copies in `copies`.
lib_git::FanoutTable::WindowAnswer find_by_copies(const Layout& layout, const ObjectId& id,
                                                  int& copies)
{
    return layout.table.find_in_windows(
        id, [&](std::uint32_t first, std::uint32_t count, std::uint8_t* out) {
            ++copies;
            const std::size_t begin = std::size_t{first} * layout.table.stride;
            const std::size_t size = layout.table.window_bytes(count);
            EXPECT_GT(count, 0u);
            EXPECT_LE(count, lib_git::FanoutTable::k_window_entries);
            EXPECT_LE(begin + size, layout.ids.size());
            if (count == 0 || begin + size > layout.ids.size()) return false;
            std::copy_n(layout.ids.begin() + static_cast<std::ptrdiff_t>(begin), size, out);
            return true;
        });
}

// Every id is found at its position and no other id is found, however the
// ids are spread: evenly, as digests are, bunched, or equal in the first
// eight bytes that settle most comparisons. The search through copied
// windows answers the same, and for evenly spread ids mostly with one copy.
// Both hashes, in the strides their formats use; an id of the other hash is
// never found.
class FanoutTableOfHash : public testing::TestWithParam<HashAlgorithm> {};

TEST_P(FanoutTableOfHash, FindsExactlyTheIdsItHolds)
{
    const HashAlgorithm hash = GetParam();
    struct Case {
        const char* label;
        std::function<ObjectId(std::mt19937_64&, int)> make;
        int count = 3000;
    };
    const auto random_id = [hash](std::mt19937_64& random) {
        ObjectId id;
        id.hash = hash;
        for (std::size_t i = 0; i < id.size(); ++i)
            id.bytes[i] = static_cast<std::uint8_t>(random());
        return id;
    };
    const std::vector<std::size_t> strides = hash == HashAlgorithm::Sha1
                                                 ? std::vector<std::size_t>{20, 24}
                                                 : std::vector<std::size_t>{32};
    const std::vector<Case> cases = {
        {"even", [&](std::mt19937_64& random, int) { return random_id(random); }},
        {"even, buckets of about 800",
         [&](std::mt19937_64& random, int) { return random_id(random); }, 200000},
        {"one bucket, most ids bunched at its top",
         [&](std::mt19937_64& random, int i) {
             ObjectId id = random_id(random);
             id.bytes[0] = 0x42;
             if (i % 7 != 0) std::fill(id.bytes.begin() + 1, id.bytes.begin() + 7, 0xff);
             return id;
         }},
        {"equal first eight bytes",
         [&](std::mt19937_64& random, int) {
             ObjectId id = random_id(random);
             std::fill(id.bytes.begin(), id.bytes.begin() + 8, 0x17);
             return id;
         }},
        {"a geometric spread",
         [&](std::mt19937_64& random, int i) {
             ObjectId id = random_id(random);
             id.bytes[0] = 0x80;
             std::fill(id.bytes.begin() + 1, id.bytes.begin() + 8, 0);
             id.bytes[1 + (i % 7)] = static_cast<std::uint8_t>(1 + i % 5);
             return id;
         }},
    };
    for (const auto& c : cases) {
        for (std::size_t stride : strides) {
            SCOPED_TRACE(std::string(c.label) + ", stride " + std::to_string(stride));
            std::mt19937_64 random(11);
            std::vector<ObjectId> ids;
            for (int i = 0; i < c.count; ++i) ids.push_back(c.make(random, i));
            std::sort(ids.begin(), ids.end(),
                      [](const ObjectId& a, const ObjectId& b) { return a.bytes < b.bytes; });
            ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
            const Layout layout(ids, stride, hash);
            ASSERT_TRUE(layout.table.valid());
            const bool even = std::string(c.label).starts_with("even");
            int copies = 0;
            for (std::uint32_t i = 0; i < ids.size(); ++i) {
                const std::optional<std::uint32_t> here(i);
                ASSERT_EQ(layout.table.find(ids[i]), here);
                // A bunched bucket may take more copies than the search
                // allows itself; the caller then searches in place.
                const auto by_copies = find_by_copies(layout, ids[i], copies);
                if (even || by_copies.answered) {
                    ASSERT_EQ(by_copies, (lib_git::FanoutTable::WindowAnswer{true, here}));
                }
                ObjectId other_hash = ids[i];
                other_hash.hash =
                    hash == HashAlgorithm::Sha1 ? HashAlgorithm::Sha256 : HashAlgorithm::Sha1;
                ASSERT_EQ(layout.table.find(other_hash), std::nullopt);
                ObjectId absent = ids[i];
                absent.bytes[absent.size() - 1] ^= 0x01;
                const bool held = std::binary_search(
                    ids.begin(), ids.end(), absent,
                    [](const ObjectId& a, const ObjectId& b) { return a.bytes < b.bytes; });
                if (!held) {
                    ASSERT_EQ(layout.table.find(absent), std::nullopt);
                    const auto by_copies = find_by_copies(layout, absent, copies);
                    if (even || by_copies.answered) {
                        ASSERT_EQ(by_copies, (lib_git::FanoutTable::WindowAnswer{true, {}}));
                    }
                }
            }
            if (even) {
                EXPECT_LT(copies, 2.2 * static_cast<double>(ids.size()));
            }
        }
    }
}

// A batch asks find_next() in ascending order, each id maybe several times
// and absent ones between; other callers in any order. Each answer is
// find()'s, whether the search gallops from the one before or starts
// afresh.
TEST_P(FanoutTableOfHash, FindsTheNextIdAsFindDoesInAnyOrder)
{
    const HashAlgorithm hash = GetParam();
    std::mt19937_64 random(5);
    std::vector<ObjectId> ids;
    for (int i = 0; i < 20000; ++i) {
        ObjectId id;
        id.hash = hash;
        for (std::size_t b = 0; b < id.size(); ++b)
            id.bytes[b] = static_cast<std::uint8_t>(random());
        // A tenth in one first byte, bunched, so that some ways are long.
        if (i % 10 == 0) {
            id.bytes[0] = 0x42;
            id.bytes[1] = static_cast<std::uint8_t>(i % 3);
        }
        ids.push_back(id);
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    const Layout layout(ids, lib_git::id_size(hash), hash);

    std::vector<ObjectId> ascending;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        for (std::size_t times = 0; times < 1 + i % 3; ++times) ascending.push_back(ids[i]);
        ObjectId absent = ids[i];
        absent.bytes[absent.size() - 1] ^= 0x01;
        if (i % 2 == 0) ascending.push_back(absent);
    }
    std::sort(ascending.begin(), ascending.end());
    std::vector<ObjectId> descending(ascending.rbegin(), ascending.rend());
    std::vector<ObjectId> shuffled = ascending;
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    for (const auto& [label, asked] :
         {std::pair{"ascending", ascending}, {"descending", descending}, {"shuffled", shuffled}}) {
        SCOPED_TRACE(label);
        lib_git::FanoutTable::Cursor cursor;
        for (const ObjectId& id : asked)
            ASSERT_EQ(layout.table.find_next(id, cursor), layout.table.find(id)) << id.hex();
    }
}

// The window search gives up, rather than answering, when a copy fails, and
// stays within its copies and the table on ids that are not sorted.
TEST_P(FanoutTableOfHash, WindowSearchGivesUpOnFailedCopiesAndDisorder)
{
    const HashAlgorithm hash = GetParam();
    const std::size_t stride = lib_git::id_size(hash);
    std::mt19937_64 random(5);
    std::vector<ObjectId> ids(5000);
    for (auto& id : ids) {
        id.hash = hash;
        for (std::size_t i = 0; i < id.size(); ++i)
            id.bytes[i] = static_cast<std::uint8_t>(random());
        id.bytes[0] = 0x33;
    }
    std::sort(ids.begin(), ids.end(),
              [](const ObjectId& a, const ObjectId& b) { return a.bytes < b.bytes; });
    const Layout sorted(ids, stride, hash);
    const auto failing = [](std::uint32_t, std::uint32_t, std::uint8_t*) { return false; };
    EXPECT_FALSE(sorted.table.find_in_windows(ids[2500], failing).answered);

    std::shuffle(ids.begin(), ids.end(), random);
    const Layout shuffled(ids, stride, hash);
    int copies = 0;
    for (const ObjectId& id : ids) {
        const auto found = find_by_copies(shuffled, id, copies);
        if (found.position) {
            ASSERT_EQ(shuffled.table.id_at(*found.position), id);
        }
    }
    EXPECT_LE(copies, 4 * static_cast<int>(ids.size()));
}

INSTANTIATE_TEST_SUITE_P(Hashes, FanoutTableOfHash,
                         testing::Values(HashAlgorithm::Sha1, HashAlgorithm::Sha256),
                         [](const auto& info) {
                             return std::string(lib_git::hash_name(info.param));
                         });

} // namespace
