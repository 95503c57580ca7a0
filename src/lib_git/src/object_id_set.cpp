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

void ObjectIdSet::reserve(std::size_t count)
{
    if (2 * count <= m_slots.size()) return;
    rehash(std::max(k_initial_slots, std::bit_ceil(2 * count)));
}

void ObjectIdSet::grow()
{
    rehash(m_slots.empty() ? k_initial_slots : m_slots.size() * 2);
}

void ObjectIdSet::rehash(std::size_t slot_count)
{
    std::vector<ObjectId> old = std::move(m_slots);
    m_slots.assign(slot_count, ObjectId{});
    m_shift = 64 - static_cast<unsigned>(std::countr_zero(m_slots.size()));
    for (const ObjectId& id : old)
        if (!id.is_null()) m_slots[slot_of(id)] = id;
}

} // namespace lib_git
