// A list of object ids of one hash, each kept in exactly its hash's size:
// a list of a hundred thousand SHA-1 ids costs 20 bytes each, not the size
// of an ObjectId, which has room for either hash.
#pragma once

#include "lib_git/object_id.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lib_git {

class ObjectIdList {
public:
    explicit ObjectIdList(HashAlgorithm hash) : m_hash(hash) {}

    HashAlgorithm hash() const { return m_hash; }
    std::size_t size() const { return m_bytes.size() / id_size(m_hash); }
    bool empty() const { return m_bytes.empty(); }

    // `id` is of the list's hash.
    void push_back(const ObjectId& id)
    {
        m_bytes.insert(m_bytes.end(), id.bytes.begin(),
                       id.bytes.begin() + static_cast<std::ptrdiff_t>(id_size(m_hash)));
    }
    ObjectId operator[](std::size_t i) const
    {
        return ObjectId::from_raw(m_bytes.data() + i * id_size(m_hash), m_hash);
    }

private:
    HashAlgorithm m_hash;
    std::vector<std::uint8_t> m_bytes;
};

} // namespace lib_git
