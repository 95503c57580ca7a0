// A set of object ids in one flat table: open addressing with linear
// probing, at most half full, doubled when an insert would pass that. A
// hundred thousand ids cost no allocation each, and a membership test
// touches one or two slots, which keeps it fit for a walk's hot path.
#pragma once

#include "lib_git/object_id.hpp"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace lib_git {

class ObjectIdSet {
public:
    // Adds `id`; false when it was already there.
    bool insert(const ObjectId& id)
    {
        if (id.is_null()) return !std::exchange(m_has_null, true);
        if ((m_count + 1) * 2 > m_slots.size()) grow();
        ObjectId& slot = m_slots[slot_of(id)];
        if (!slot.is_null()) return false; // `id` itself
        slot = id;
        ++m_count;
        return true;
    }

    bool contains(const ObjectId& id) const
    {
        if (id.is_null()) return m_has_null;
        return !m_slots.empty() && !m_slots[slot_of(id)].is_null();
    }

    // Sizes the table once for `count` ids, so that inserting them moves
    // nothing; a table that is large enough already is kept.
    void reserve(std::size_t count);

    std::size_t size() const { return m_count + (m_has_null ? 1 : 0); }
    bool empty() const { return size() == 0; }

private:
    // 2^64 divided by the golden ratio, the usual multiplier for hashing by
    // multiplication.
    static constexpr std::uint64_t k_hash_multiplier = 0x9E3779B97F4A7C15;

    // The slot that holds `id`, or else the free slot where it would go. Linear
    // probing; the table is at most half full, so a free slot exists. The
    // slot comes from the top bits of the id's first 8 bytes times a large
    // odd constant, so that it depends on all 64 of them: ids made to agree
    // in some bits still spread over the table.
    std::size_t slot_of(const ObjectId& id) const
    {
        const std::size_t mask = m_slots.size() - 1;
        std::size_t index = (ObjectIdHash{}(id)*k_hash_multiplier) >> m_shift;
        while (!m_slots[index].is_null() && m_slots[index] != id) index = (index + 1) & mask;
        return index;
    }

    void grow();
    // Moves every id into a table of `slot_count` slots, a power of two.
    void rehash(std::size_t slot_count);

    std::vector<ObjectId> m_slots; // a null id marks a free slot
    unsigned m_shift = 64;         // 64 - log2(slot count)
    std::size_t m_count = 0;       // ids in slots
    bool m_has_null = false;       // the null id is held here, not in a slot
};

} // namespace lib_git
