#include "lib_git/fanout.hpp"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace {

using lib_git::ObjectId;

// A fan-out table and its sorted ids laid out as the file formats hold them,
// each id `stride` bytes apart.
struct Layout {
    std::vector<std::uint8_t> fanout = std::vector<std::uint8_t>(256 * 4);
    std::vector<std::uint8_t> ids;
    lib_git::FanoutTable table;

    Layout(std::vector<ObjectId> sorted, std::size_t stride)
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
            std::copy(sorted[i].bytes.begin(), sorted[i].bytes.end(), ids.begin() + i * stride);
        table = {fanout.data(), ids.data(), stride, total};
    }
};

// Every id is found at its position and no other id is found, however the
// ids are spread: evenly, as digests are, bunched, or equal in the first
// eight bytes that settle most comparisons.
TEST(FanoutTable, FindsExactlyTheIdsItHolds)
{
    struct Case {
        const char* label;
        std::function<ObjectId(std::mt19937_64&, int)> make;
    };
    const auto random_id = [](std::mt19937_64& random) {
        ObjectId id;
        for (auto& byte : id.bytes) byte = static_cast<std::uint8_t>(random());
        return id;
    };
    const std::vector<Case> cases = {
        {"even", [&](std::mt19937_64& random, int) { return random_id(random); }},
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
        for (std::size_t stride : {std::size_t{20}, std::size_t{24}}) {
            SCOPED_TRACE(std::string(c.label) + ", stride " + std::to_string(stride));
            std::mt19937_64 random(11);
            std::vector<ObjectId> ids;
            for (int i = 0; i < 3000; ++i) ids.push_back(c.make(random, i));
            std::sort(ids.begin(), ids.end(),
                      [](const ObjectId& a, const ObjectId& b) { return a.bytes < b.bytes; });
            ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
            const Layout layout(ids, stride);
            ASSERT_TRUE(layout.table.valid());
            for (std::uint32_t i = 0; i < ids.size(); ++i) {
                ASSERT_EQ(layout.table.find(ids[i]), std::optional<std::uint32_t>(i));
                ObjectId absent = ids[i];
                absent.bytes[19] ^= 0x01;
                const bool held = std::binary_search(
                    ids.begin(), ids.end(), absent,
                    [](const ObjectId& a, const ObjectId& b) { return a.bytes < b.bytes; });
                if (!held) {
                    ASSERT_EQ(layout.table.find(absent), std::nullopt);
                }
            }
        }
    }
}

} // namespace
