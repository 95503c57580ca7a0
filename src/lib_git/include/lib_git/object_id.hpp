// Object ids: the 20-byte SHA-1 names of Git objects.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace lib_git {

struct ObjectId {
    static constexpr std::size_t k_size = 20;
    static constexpr std::size_t k_hex_size = 40;

    std::array<std::uint8_t, k_size> bytes{};

    // Parses exactly 40 hexadecimal digits (either case); nullopt otherwise.
    static std::optional<ObjectId> from_hex(std::string_view text);
    // The caller guarantees k_size readable bytes.
    static ObjectId from_raw(const std::uint8_t* raw)
    {
        ObjectId id;
        std::memcpy(id.bytes.data(), raw, k_size);
        return id;
    }

    // The first `digits` (at most 40) lowercase hexadecimal digits.
    std::string hex(std::size_t digits = k_hex_size) const;
    // Inline and branch-free: the id sets ask it of every slot they probe.
    bool is_null() const
    {
        static_assert(k_size == 8 + 8 + 4);
        std::uint64_t head;
        std::uint64_t middle;
        std::uint32_t tail;
        std::memcpy(&head, bytes.data(), 8);
        std::memcpy(&middle, bytes.data() + 8, 8);
        std::memcpy(&tail, bytes.data() + 16, 4);
        return (head | middle | tail) == 0;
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
