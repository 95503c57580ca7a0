// The OID fan-out lookup shared by pack indexes and the commit-graph.
//
// Both formats store a table of 256 big-endian counts (entry i is the number
// of ids whose first byte is at most i) followed by the sorted ids, each
// `stride` bytes apart. The parsers validate the table (monotonic, last entry
// equal to the id count, ids inside the file) before lookups run.
#pragma once

#include "lib_git/bytes.hpp"
#include "lib_git/object_id.hpp"

#include <cstring>
#include <optional>

namespace lib_git {

struct FanoutTable {
    const std::uint8_t* fanout = nullptr; // 256 * 4 bytes
    const std::uint8_t* ids = nullptr;    // count * stride bytes
    std::size_t stride = ObjectId::k_size;
    std::uint32_t count = 0;

    // Checks what a lookup relies on: a monotonic table whose last entry is
    // `count`. The caller checks that both regions lie inside the file.
    bool valid() const
    {
        std::uint32_t previous = 0;
        for (int i = 0; i < 256; ++i) {
            std::uint32_t n = load_be32(fanout + 4 * i);
            if (n < previous) return false;
            previous = n;
        }
        return previous == count;
    }

    // The position of `id` in the sorted table, if present. The first eight
    // bytes, compared as one big-endian number, settle almost every step of
    // the search; the rest is compared only on a tie.
    std::optional<std::uint32_t> find(const ObjectId& id) const
    {
        const int first = id.bytes[0];
        std::uint32_t lo = first == 0 ? 0 : load_be32(fanout + 4 * (first - 1));
        std::uint32_t hi = load_be32(fanout + 4 * first);
        const std::uint64_t key = load_be64(id.bytes.data());
        while (lo < hi) {
            const std::uint32_t mid = lo + (hi - lo) / 2;
            const std::uint8_t* entry = ids + std::size_t{mid} * stride;
            const std::uint64_t prefix = load_be64(entry);
            int c = prefix < key ? -1 : prefix > key ? 1 : 0;
            if (c == 0) c = std::memcmp(entry + 8, id.bytes.data() + 8, ObjectId::k_size - 8);
            if (c == 0) return mid;
            if (c < 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        return std::nullopt;
    }

    ObjectId id_at(std::uint32_t position) const
    {
        return ObjectId::from_raw(ids + std::size_t{position} * stride);
    }
};

} // namespace lib_git
