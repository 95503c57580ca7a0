// A list of object ids of one hash, each kept in exactly its hash's size:
// a list of a hundred thousand SHA-1 ids costs 20 bytes each, not the size
// of an ObjectId, which has room for either hash.
#pragma once

#include "lib_git/object_id.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace lib_git {

class ObjectIdList {
public:
    explicit ObjectIdList(HashAlgorithm hash) : m_hash(hash) {}

    HashAlgorithm hash() const { return m_hash; }
    std::size_t size() const { return is_long() ? m_long.size() : m_short.size(); }
    bool empty() const { return size() == 0; }

    // `id` is of the list's hash.
    void push_back(const ObjectId& id)
    {
        if (is_long())
            std::memcpy(m_long.emplace_back().data(), id.bytes.data(), k_sha256_size);
        else
            std::memcpy(m_short.emplace_back().data(), id.bytes.data(), k_sha1_size);
    }
    ObjectId operator[](std::size_t i) const
    {
        return is_long() ? id_of(m_long[i]) : id_of(m_short[i]);
    }

    // The ids as kept: `Size` bytes each, compared as the ids are.
    template <std::size_t Size> using Key = std::array<std::uint8_t, Size>;

    // Calls `visit` with the keys as a span of Key of the list's id size,
    // so that a loop over many is compiled for it.
    template <class Visit> decltype(auto) with_keys(const Visit& visit) const
    {
        if (is_long()) return visit(std::span<const Key<k_sha256_size>>(m_long));
        return visit(std::span<const Key<k_sha1_size>>(m_short));
    }

    // Calls `visit` with each id in order: one loop for each id size, for
    // the callers that go through many.
    template <class Visit> void for_each(const Visit& visit) const
    {
        if (is_long()) {
            for (const auto& key : m_long) visit(id_of(key));
        } else {
            for (const auto& key : m_short) visit(id_of(key));
        }
    }

private:
    template <std::size_t Size> ObjectId id_of(const Key<Size>& key) const
    {
        ObjectId id;
        id.hash = m_hash;
        std::memcpy(id.bytes.data(), key.data(), Size);
        return id;
    }
    bool is_long() const { return m_hash == HashAlgorithm::Sha256; }

    HashAlgorithm m_hash;
    std::vector<Key<k_sha1_size>> m_short;
    std::vector<Key<k_sha256_size>> m_long;
};

} // namespace lib_git
