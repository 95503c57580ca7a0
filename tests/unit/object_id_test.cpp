// Object ids of either hash: parsed from exactly their hash's digits,
// printed back in full, and told apart by their hash.
#include "lib_git/object_id.hpp"

#include <cctype>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using lib_git::HashAlgorithm;
using lib_git::ObjectId;

const std::string k_sha1_hex = "0123456789abcdef0123456789abcdef01234567";
const std::string k_sha256_hex = "89abcdef0123456789abcdef0123456789abcdef0123456789abcdef01234567";

TEST(ObjectId, HexTakesExactlyTheDigitsOfItsHash)
{
    struct Case {
        std::string text;
        HashAlgorithm hash;
        bool parses;
    };
    const std::vector<Case> cases = {
        {k_sha1_hex, HashAlgorithm::Sha1, true},
        {k_sha256_hex, HashAlgorithm::Sha256, true},
        {"0123456789ABCDEF0123456789abcdef01234567", HashAlgorithm::Sha1, true},
        // The other hash's length is damage both ways.
        {k_sha1_hex, HashAlgorithm::Sha256, false},
        {k_sha256_hex, HashAlgorithm::Sha1, false},
        {k_sha256_hex.substr(0, 63), HashAlgorithm::Sha256, false},
        {k_sha256_hex + "0", HashAlgorithm::Sha256, false},
        {k_sha256_hex.substr(0, 63) + "g", HashAlgorithm::Sha256, false},
        {k_sha1_hex.substr(0, 39) + " ", HashAlgorithm::Sha1, false},
        {"", HashAlgorithm::Sha256, false},
    };
    for (const Case& c : cases) {
        const auto id = ObjectId::from_hex(c.text, c.hash);
        EXPECT_EQ(id.has_value(), c.parses) << c.text;
        if (!id) continue;
        EXPECT_EQ(id->hash, c.hash);
        EXPECT_EQ(id->size(), c.hash == HashAlgorithm::Sha256 ? 32u : 20u);
        std::string lower = c.text;
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_EQ(id->hex(), lower);
        EXPECT_EQ(id->hex(9), id->hex().substr(0, 9));
    }
    EXPECT_EQ(ObjectId::from_hex(k_sha256_hex, HashAlgorithm::Sha256)->hex(), k_sha256_hex);
}

// The same leading bytes in ids of the two hashes name different objects;
// raw bytes are taken at the hash's size.
TEST(ObjectId, IdsOfTheTwoHashesDiffer)
{
    const auto long_id = *ObjectId::from_hex(k_sha256_hex, HashAlgorithm::Sha256);
    const ObjectId short_id = ObjectId::from_raw(long_id.bytes.data(), HashAlgorithm::Sha1);
    EXPECT_EQ(short_id.hex(), k_sha256_hex.substr(0, 40));
    EXPECT_NE(short_id, long_id);
    ObjectId retagged = short_id;
    retagged.hash = HashAlgorithm::Sha256;
    EXPECT_NE(retagged, long_id) << "the last 12 bytes of a SHA-1 id are zero";
    EXPECT_EQ(ObjectId::from_raw(long_id.bytes.data(), HashAlgorithm::Sha256), long_id);
    EXPECT_FALSE(long_id.is_null());
    ObjectId tail_only;
    tail_only.hash = HashAlgorithm::Sha256;
    tail_only.bytes[31] = 1;
    EXPECT_FALSE(tail_only.is_null());
}

} // namespace
