// The orders in which a batch of lookups goes through sorted tables: pack
// indexes and commit-graph layers are searched front to back, and their
// entries read in the order they lie. A batch of k_mapped_batch lookups or
// more is made in id order (read_budget.hpp).
#pragma once

#include "lib_git/object_id.hpp"
#include "lib_git/object_id_list.hpp"
#include "lib_git/read_budget.hpp"

#include <array>
#include <cstddef>
#include <span>
#include <vector>

namespace lib_git {

// The numbers 0 to count - 1 ordered by `bucket_of(i)`, a value below
// 2^16: a counting sort, stable within a bucket, in two passes of a byte
// each, low byte first, so that its tables hold 256 counts rather than the
// 65,536 that a run would zero and fault in for every batch. Below
// k_mapped_batch the order saves less than it costs, so it stays as it is.
template <class BucketOf>
std::vector<std::size_t> counting_order(std::size_t count, const BucketOf& bucket_of)
{
    std::vector<std::size_t> order(count);
    for (std::size_t i = 0; i < count; ++i) order[i] = i;
    if (count < k_mapped_batch) return order;
    std::vector<std::size_t> sorted(count);
    for (const unsigned shift : {0u, 8u}) {
        const auto digit = [&](std::size_t i) { return (bucket_of(i) >> shift) & 0xff; };
        std::array<std::size_t, 257> starts{};
        for (const std::size_t i : order) ++starts[digit(i) + 1];
        for (std::size_t d = 0; d < 256; ++d) starts[d + 1] += starts[d];
        for (const std::size_t i : order) sorted[starts[digit(i)]++] = i;
        order.swap(sorted);
    }
    return order;
}

// The positions of `ids` in ascending order of id when there are at least
// k_mapped_batch of them, in their own order otherwise. Looked up in that
// order, a batch walks each table once from front to back
// (FanoutTable::find_next()).
std::vector<std::size_t> sorted_by_id(std::span<const ObjectId> ids);
std::vector<std::size_t> sorted_by_id(const ObjectIdList& ids);

} // namespace lib_git
