// A cache of recently used delta bases, so that the objects of one delta
// chain, or of chains that share a base, are inflated once rather than once
// per object that needs them.
//
// Reading the objects of a chain one after the other (a walk through a
// history whose commits are deltas of each other) needs the base the
// previous read left behind, whatever its size: without it every read
// rebuilds the chain from its far end. So a base of any size up to the whole
// budget is kept, and the least recently used ones make room for it.
#pragma once

#include "lib_git/object_type.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lib_git {

class DeltaBaseCache {
public:
    // Git's default core.deltaBaseCacheLimit: a chain git resolves from its
    // cache is resolved from ours as well.
    static constexpr std::size_t k_max_bytes = std::size_t{96} << 20;

    struct Entry {
        const void* pack = nullptr; // nullptr marks an empty slot
        std::uint64_t offset = 0;
        ObjectType type = ObjectType::Blob;
        std::vector<std::uint8_t> data;
        std::uint64_t last_used = 0;
    };

    // The cached object at `offset` of `pack`, valid until the next put().
    const Entry* find(const void* pack, std::uint64_t offset)
    {
        if (m_slots.empty()) return nullptr;
        Entry& entry = m_slots[slot(pack, offset)];
        if (entry.pack != pack || entry.offset != offset) return nullptr;
        entry.last_used = ++m_clock;
        return &entry;
    }

    void put(const void* pack, std::uint64_t offset, ObjectType type,
             std::vector<std::uint8_t>&& data)
    {
        if (data.capacity() > k_max_bytes) return;
        if (m_slots.empty()) m_slots.resize(k_slots);
        const std::size_t index = slot(pack, offset);
        clear(m_slots[index]);
        m_bytes += data.capacity();
        m_slots[index] = Entry{pack, offset, type, std::move(data), ++m_clock};
        while (m_bytes > k_max_bytes) clear(least_recently_used(index));
    }

    // The storage of the last entry evicted, for the caller to rebuild the
    // next base in: pages already at hand, where a new buffer of a large
    // base would cost more to clear and map than the delta costs to apply.
    // So the cache holds at most twice its budget.
    std::vector<std::uint8_t> take_spare()
    {
        std::vector<std::uint8_t> spare;
        spare.swap(m_spare);
        return spare;
    }

private:
    static constexpr std::size_t k_slot_bits = 10;
    static constexpr std::size_t k_slots = std::size_t{1} << k_slot_bits;

    static std::size_t slot(const void* pack, std::uint64_t offset)
    {
        const std::uint64_t key = offset ^ reinterpret_cast<std::uintptr_t>(pack);
        return static_cast<std::size_t>((key * 0x9e3779b97f4a7c15u) >> (64 - k_slot_bits));
    }

    // Over budget there is always another entry, since the one at `keep`
    // fits the budget alone. A scan of the slots, but only while over
    // budget: filling 96 MiB takes bases of 96 KB on average, which cost far
    // more to inflate than 1024 slots to scan.
    Entry& least_recently_used(std::size_t keep)
    {
        Entry* oldest = nullptr;
        for (std::size_t i = 0; i < k_slots; ++i) {
            Entry& entry = m_slots[i];
            if (i == keep || entry.pack == nullptr) continue;
            if (oldest == nullptr || entry.last_used < oldest->last_used) oldest = &entry;
        }
        return *oldest;
    }

    void clear(Entry& entry)
    {
        m_bytes -= entry.data.capacity();
        entry.pack = nullptr;
        if (entry.data.capacity() != 0) m_spare.swap(entry.data);
        entry.data = std::vector<std::uint8_t>();
    }

    // Made at the first put(): a run that reads no delta from a pack, as
    // most short listings, never clears the table's pages.
    std::vector<Entry> m_slots;
    // Of storage, not of data: a buffer reused for a smaller base keeps
    // its size.
    std::size_t m_bytes = 0;
    std::uint64_t m_clock = 0;
    std::vector<std::uint8_t> m_spare;
};

} // namespace lib_git
