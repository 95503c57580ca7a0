// A list of object ids of one hash, each kept in exactly its hash's size:
// a list of a hundred thousand SHA-1 ids costs 20 bytes each, not the size
// of an ObjectId, which has room for either hash.
#pragma once

#include "lib_git/object_id.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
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
            m_long.push_back(key_of<k_sha256_size>(id));
        else
            m_short.push_back(key_of<k_sha1_size>(id));
    }
    ObjectId operator[](std::size_t i) const
    {
        return is_long() ? ObjectId::from_raw(m_long[i].data(), m_hash)
                         : ObjectId::from_raw(m_short[i].data(), m_hash);
    }

private:
    template <std::size_t Size> using Key = std::array<std::uint8_t, Size>;

    template <std::size_t Size> static Key<Size> key_of(const ObjectId& id)
    {
        Key<Size> key;
        std::memcpy(key.data(), id.bytes.data(), Size);
        return key;
    }
    bool is_long() const { return m_hash == HashAlgorithm::Sha256; }

    HashAlgorithm m_hash;
    std::vector<Key<k_sha1_size>> m_short;
    std::vector<Key<k_sha256_size>> m_long;
};

} // namespace lib_git
