#include "id_order.hpp"

#include <algorithm>

namespace lib_git {

namespace {

std::size_t bucket_of(const ObjectId& id)
{
    return std::size_t{id.bytes[0]} << 8 | id.bytes[1];
}

} // namespace

namespace {

template <class Ids> std::vector<std::size_t> sorted_of(const Ids& ids)
{
    std::vector<std::size_t> order =
        counting_order(ids.size(), [&](std::size_t i) { return bucket_of(ids[i]); });
    if (ids.size() < k_mapped_batch) return order;
    // Each bucket of the first two bytes holds a few ids, however many a
    // crafted batch puts in one: sorted one bucket at a time.
    const auto by_id = [&](std::size_t a, std::size_t b) { return ids[a] < ids[b]; };
    for (auto run = order.begin(); run != order.end();) {
        const std::size_t bucket = bucket_of(ids[*run]);
        const auto end = std::find_if(run, order.end(),
                                      [&](std::size_t i) { return bucket_of(ids[i]) != bucket; });
        if (end - run > 1) std::sort(run, end, by_id);
        run = end;
    }
    return order;
}

} // namespace

std::vector<std::size_t> sorted_by_id(std::span<const ObjectId> ids)
{
    return sorted_of(ids);
}

std::vector<std::size_t> sorted_by_id(const ObjectIdList& ids)
{
    return sorted_of(ids);
}

} // namespace lib_git
