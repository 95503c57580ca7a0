// Object ids: the names of Git objects, SHA-1 (20 bytes) or SHA-256 (32
// bytes) digests as the repository's format says. An id carries its hash, so
// that a reader given one knows its size without asking anyone else.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace lib_git {

// The hash a repository names its objects with; decided once, when the
// repository's format is read, and handed to every reader as a value.
enum class HashAlgorithm : std::uint8_t { Sha1, Sha256 };

inline constexpr std::size_t k_sha1_size = 20;
inline constexpr std::size_t k_sha256_size = 32;

// The bytes of an id of `hash`.
constexpr std::size_t id_size(HashAlgorithm hash)
{
    return hash == HashAlgorithm::Sha256 ? k_sha256_size : k_sha1_size;
}

// The hexadecimal digits of an id of `hash`.
constexpr std::size_t hex_size(HashAlgorithm hash)
{
    return 2 * id_size(hash);
}

// git's name of the hash, as in `extensions.objectFormat`.
constexpr std::string_view hash_name(HashAlgorithm hash)
{
    return hash == HashAlgorithm::Sha256 ? "sha256" : "sha1";
}

struct ObjectId {
    static constexpr std::size_t k_max_size = k_sha256_size;

    // A SHA-1 id uses the first 20 bytes; the rest stay zero, so that
    // comparing whole arrays compares ids.
    std::array<std::uint8_t, k_max_size> bytes{};
    HashAlgorithm hash = HashAlgorithm::Sha1;

    std::size_t size() const { return id_size(hash); }
    std::size_t hex_size() const { return lib_git::hex_size(hash); }

    // Parses exactly the hash's digit count of hexadecimal digits (either
    // case); nullopt otherwise.
    static std::optional<ObjectId> from_hex(std::string_view text, HashAlgorithm hash);
    // The caller guarantees id_size(hash) readable bytes. Each size is its
    // own constant copy, which the compiler turns into a few moves.
    static ObjectId from_raw(const std::uint8_t* raw, HashAlgorithm hash)
    {
        ObjectId id;
        id.hash = hash;
        if (hash == HashAlgorithm::Sha256)
            std::memcpy(id.bytes.data(), raw, k_sha256_size);
        else
            std::memcpy(id.bytes.data(), raw, k_sha1_size);
        return id;
    }

    // The first `digits` lowercase hexadecimal digits, all of them by default.
    std::string hex(std::size_t digits = std::numeric_limits<std::size_t>::max()) const;
    // Inline and branch-free: the id sets ask it of every slot they probe.
    bool is_null() const
    {
        static_assert(k_max_size == 4 * 8);
        std::uint64_t words[4];
        std::memcpy(words, bytes.data(), sizeof words);
        return (words[0] | words[1] | words[2] | words[3]) == 0;
    }

    bool operator==(const ObjectId&) const = default;
    auto operator<=>(const ObjectId&) const = default;
};

// Object ids are uniformly distributed, so any 8 of their bytes make a good hash.
struct ObjectIdHash {
    std::size_t operator()(const ObjectId& id) const noexcept
    {
        std::size_t h;
        std::memcpy(&h, id.bytes.data(), sizeof h);
        return h;
    }
};

} // namespace lib_git
