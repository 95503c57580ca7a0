// A small cache of recently used delta bases, so that the objects of one
// delta chain, or of chains that share a base, are inflated once rather than
// once per object that needs them.
#pragma once

#include "lib_git/object_type.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace lib_git {

class DeltaBaseCache {
public:
    struct Entry {
        const void* pack = nullptr; // nullptr marks an empty slot
        std::uint64_t offset = 0;
        ObjectType type = ObjectType::Blob;
        std::vector<std::uint8_t> data;
    };

    // The cached object at `offset` of `pack`, valid until the next put().
    const Entry* find(const void* pack, std::uint64_t offset) const
    {
        const Entry& entry = m_slots[slot(pack, offset)];
        return entry.pack == pack && entry.offset == offset ? &entry : nullptr;
    }

    void put(const void* pack, std::uint64_t offset, ObjectType type,
             std::vector<std::uint8_t>&& data)
    {
        // One base this large would push out everything else.
        if (data.size() > k_max_bytes / 4) return;
        const std::size_t index = slot(pack, offset);
        clear(m_slots[index]);
        m_bytes += data.size();
        m_slots[index] = Entry{pack, offset, type, std::move(data)};
        // Over budget: empty other slots in turn, the new entry last of all.
        for (std::size_t step = 1; m_bytes > k_max_bytes && step < k_slots; ++step)
            clear(m_slots[(index + step) % k_slots]);
    }

private:
    static constexpr std::size_t k_slot_bits = 10;
    static constexpr std::size_t k_slots = std::size_t{1} << k_slot_bits;
    static constexpr std::size_t k_max_bytes = std::size_t{64} << 20;

    static std::size_t slot(const void* pack, std::uint64_t offset)
    {
        const std::uint64_t key = offset ^ reinterpret_cast<std::uintptr_t>(pack);
        return static_cast<std::size_t>((key * 0x9e3779b97f4a7c15u) >> (64 - k_slot_bits));
    }

    void clear(Entry& entry)
    {
        m_bytes -= entry.data.size();
        entry.pack = nullptr;
        entry.data = {};
    }

    std::array<Entry, k_slots> m_slots;
    std::size_t m_bytes = 0;
};

} // namespace lib_git
