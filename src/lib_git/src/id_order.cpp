#include "id_order.hpp"

#include <algorithm>

namespace lib_git {

namespace {

const std::uint8_t* bytes_of(const ObjectId& id)
{
    return id.bytes.data();
}

template <std::size_t Size> const std::uint8_t* bytes_of(const std::array<std::uint8_t, Size>& key)
{
    return key.data();
}

// The first two bytes of an id, or of an id's key in an ObjectIdList.
template <class Id> std::size_t bucket_of(const Id& id)
{
    const std::uint8_t* bytes = bytes_of(id);
    return std::size_t{bytes[0]} << 8 | bytes[1];
}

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
        // A bucket of many references to one id is in order already, and
        // would cost a sort's comparisons of equal ids in full.
        if (end - run > 1 && !std::is_sorted(run, end, by_id)) std::sort(run, end, by_id);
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
    // The keys as kept order as their ids do, and cost no copy to compare.
    return ids.with_keys([](const auto keys) { return sorted_of(keys); });
}

} // namespace lib_git
