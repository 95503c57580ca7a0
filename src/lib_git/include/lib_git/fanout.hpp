// The OID fan-out lookup shared by pack indexes and the commit-graph.
//
// Both formats store a table of 256 big-endian counts (entry i is the number
// of ids whose first byte is at most i) followed by the sorted ids, each
// `stride` bytes apart. The parsers validate the table (monotonic, last entry
// equal to the id count, ids inside the file) before lookups run.
#pragma once

#include "lib_git/bytes.hpp"
#include "lib_git/object_id.hpp"

#include <algorithm>
#include <bit>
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

    // The position of `id` in the sorted table, if present. Ids are SHA-1
    // digests, spread evenly, so where the key falls between the first and
    // the last id of its fan-out bucket predicts its position closely: the
    // search first narrows to a small window around that guess, keeping
    // each bound only when the entry there confirms it, then halves as
    // usual. Uneven ids only make the guess miss, never the search.
    std::optional<std::uint32_t> find(const ObjectId& id) const
    {
        const int first = id.bytes[0];
        std::uint32_t lo = first == 0 ? 0 : load_be32(fanout + 4 * (first - 1));
        std::uint32_t hi = load_be32(fanout + 4 * first);
        if (hi - lo > 4 * k_guess_window) narrow_to_guess(id, lo, hi);
        while (lo < hi) {
            const std::uint32_t mid = lo + (hi - lo) / 2;
            const int c = compare_at(mid, id);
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

private:
    static constexpr std::uint32_t k_guess_window = 8;

    std::uint64_t prefix_at(std::uint32_t position) const
    {
        return load_be64(ids + std::size_t{position} * stride);
    }

    // The entry at `position` against `id`: the first eight bytes, compared
    // as one big-endian number, settle almost every comparison.
    int compare_at(std::uint32_t position, const ObjectId& id) const
    {
        const std::uint64_t prefix = prefix_at(position);
        const std::uint64_t key = load_be64(id.bytes.data());
        if (prefix != key) return prefix < key ? -1 : 1;
        const std::uint8_t* entry = ids + std::size_t{position} * stride;
        return std::memcmp(entry + 8, id.bytes.data() + 8, ObjectId::k_size - 8);
    }

    // Moves `lo` and `hi` (lo < hi) towards the guessed position of `id`,
    // each only when the entry at the new bound shows that `id`, if present,
    // lies inside.
    void narrow_to_guess(const ObjectId& id, std::uint32_t& lo, std::uint32_t& hi) const
    {
        const std::uint64_t key = load_be64(id.bytes.data());
        const std::uint64_t low_key = prefix_at(lo);
        const std::uint64_t high_key = prefix_at(hi - 1);
        if (key <= low_key || key >= high_key) return;
        // (key - low_key) / (high_key - low_key) of the way, in 64 bits:
        // both differences lose their low bits until the span fits 32.
        const std::uint64_t span = high_key - low_key;
        const int shift = std::max(0, 32 - std::countl_zero(span));
        const std::uint64_t scaled = (key - low_key) >> shift;
        const std::uint64_t guess = lo + scaled * (hi - 1 - lo) / ((span >> shift) + 1);
        const std::uint32_t window_lo =
            guess > lo + k_guess_window ? static_cast<std::uint32_t>(guess) - k_guess_window : lo;
        const std::uint32_t window_hi =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(guess + k_guess_window + 1, hi));
        if (window_lo > lo && compare_at(window_lo, id) <= 0) lo = window_lo;
        if (window_hi < hi && compare_at(window_hi, id) > 0) hi = window_hi;
    }
};

} // namespace lib_git
