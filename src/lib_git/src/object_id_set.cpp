#include "lib_git/object_id_set.hpp"

#include <algorithm>
#include <bit>
#include <utility>

namespace lib_git {

namespace {

// A power of two, as the slot computation needs. Small: with a
// commit-graph, a set holds only the few commits newer than the graph, and
// a table that grows rehashes little next to clearing pages it never uses.
constexpr std::size_t k_initial_slots = 64;

} // namespace

template <std::size_t Size> void FixedSizeIdTable<Size>::reserve(std::size_t count)
{
    if (2 * count <= m_slots.size()) return;
    rehash(std::max(k_initial_slots, std::bit_ceil(2 * count)));
}

template <std::size_t Size> void FixedSizeIdTable<Size>::grow()
{
    rehash(m_slots.empty() ? k_initial_slots : m_slots.size() * 2);
}

template <std::size_t Size> void FixedSizeIdTable<Size>::rehash(std::size_t slot_count)
{
    std::vector<Key> old = std::move(m_slots);
    m_slots.assign(slot_count, Key{});
    m_shift = 64 - static_cast<unsigned>(std::countr_zero(m_slots.size()));
    for (const Key& key : old)
        if (!is_free(key)) m_slots[slot_of(key)] = key;
}

template class FixedSizeIdTable<k_sha1_size>;
template class FixedSizeIdTable<k_sha256_size>;

} // namespace lib_git
