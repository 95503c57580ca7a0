// A set of object ids in flat tables: open addressing with linear probing,
// at most half full, doubled when an insert would pass that. A hundred
// thousand ids cost no allocation each, and a membership test touches one
// or two slots, which keeps it fit for a walk's hot path.
//
// Each hash has its own table whose slots are exactly that hash's size, so
// a SHA-1 run keeps 20-byte slots and compares 20 bytes per probe.
#pragma once

#include "lib_git/object_id.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace lib_git {

// The table of one id size: the key of a slot is an id's `Size` bytes.
template <std::size_t Size> class FixedSizeIdTable {
public:
    using Key = std::array<std::uint8_t, Size>;

    static Key key_of(const ObjectId& id)
    {
        Key key;
        std::memcpy(key.data(), id.bytes.data(), Size);
        return key;
    }

    // Adds `key`, which is not all zeros; false when it was already there.
    bool insert(const Key& key)
    {
        if ((m_count + 1) * 2 > m_slots.size()) grow();
        Key& slot = m_slots[slot_of(key)];
        if (!is_free(slot)) return false; // `key` itself
        slot = key;
        ++m_count;
        return true;
    }

    bool contains(const Key& key) const
    {
        return !m_slots.empty() && !is_free(m_slots[slot_of(key)]);
    }

    void reserve(std::size_t count);
    std::size_t size() const { return m_count; }

private:
    // 2^64 divided by the golden ratio, the usual multiplier for hashing by
    // multiplication.
    static constexpr std::uint64_t k_hash_multiplier = 0x9E3779B97F4A7C15;

    // A zero key marks a free slot; the null id is kept beside the tables.
    // Whole words, overlapping at the end when Size is no multiple of 8.
    static bool is_free(const Key& slot)
    {
        static_assert(Size >= 8);
        std::uint64_t bits = 0;
        for (std::size_t at = 0; at + 8 <= Size; at += 8) bits |= word_at(slot, at);
        if constexpr (Size % 8 != 0) bits |= word_at(slot, Size - 8);
        return bits == 0;
    }
    static std::uint64_t word_at(const Key& slot, std::size_t at)
    {
        std::uint64_t word;
        std::memcpy(&word, slot.data() + at, sizeof word);
        return word;
    }

    // The slot that holds `key`, or else the free slot where it would go.
    // Linear probing; the table is at most half full, so a free slot
    // exists. The slot comes from the top bits of the key's first 8 bytes
    // times a large odd constant, so that it depends on all 64 of them: ids
    // made to agree in some bits still spread over the table.
    std::size_t slot_of(const Key& key) const
    {
        const std::size_t mask = m_slots.size() - 1;
        std::uint64_t head;
        std::memcpy(&head, key.data(), sizeof head);
        std::size_t index = (head * k_hash_multiplier) >> m_shift;
        while (!is_free(m_slots[index]) && m_slots[index] != key) index = (index + 1) & mask;
        return index;
    }

    void grow();
    // Moves every key into a table of `slot_count` slots, a power of two.
    void rehash(std::size_t slot_count);

    std::vector<Key> m_slots; // a zero key marks a free slot
    unsigned m_shift = 64;    // 64 - log2(slot count)
    std::size_t m_count = 0;  // keys in slots
};

class ObjectIdSet {
public:
    // Adds `id`; false when it was already there.
    bool insert(const ObjectId& id)
    {
        if (id.is_null()) return !std::exchange(has_null(id.hash), true);
        if (id.hash == HashAlgorithm::Sha256) return m_sha256.insert(m_sha256.key_of(id));
        return m_sha1.insert(m_sha1.key_of(id));
    }

    bool contains(const ObjectId& id) const
    {
        if (id.is_null()) return m_has_null[static_cast<std::size_t>(id.hash)];
        if (id.hash == HashAlgorithm::Sha256) return m_sha256.contains(m_sha256.key_of(id));
        return m_sha1.contains(m_sha1.key_of(id));
    }

    // Sizes the table of `hash` once for `count` ids, so that inserting them
    // moves nothing; a table that is large enough already is kept.
    void reserve(std::size_t count, HashAlgorithm hash)
    {
        if (hash == HashAlgorithm::Sha256)
            m_sha256.reserve(count);
        else
            m_sha1.reserve(count);
    }

    std::size_t size() const
    {
        return m_sha1.size() + m_sha256.size() + (m_has_null[0] ? 1 : 0) + (m_has_null[1] ? 1 : 0);
    }
    bool empty() const { return size() == 0; }

private:
    bool& has_null(HashAlgorithm hash) { return m_has_null[static_cast<std::size_t>(hash)]; }

    FixedSizeIdTable<k_sha1_size> m_sha1;
    FixedSizeIdTable<k_sha256_size> m_sha256;
    std::array<bool, 2> m_has_null{}; // the null ids are held here, not in a slot
};

} // namespace lib_git
