// The OID fan-out lookup shared by pack indexes and the commit-graph.
//
// Both formats store a table of 256 big-endian counts (entry i is the number
// of ids whose first byte is at most i) followed by the sorted ids, each
// `stride` bytes apart, each of the size its hash gives. The parsers validate the table (monotonic,
// last entry equal to the id count, ids inside the file) before lookups run.
// Whether the ids are searched in place or copied out of the file first is
// the caller's choice (read_budget.hpp); the search is the same.
#pragma once

#include "lib_git/bytes.hpp"
#include "lib_git/object_id.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>
#include <utility>

namespace lib_git {

struct FanoutTable {
    const std::uint8_t* fanout = nullptr; // 256 * 4 bytes
    const std::uint8_t* ids = nullptr;    // count * stride bytes
    HashAlgorithm hash = HashAlgorithm::Sha1;
    std::size_t stride = k_sha1_size;
    std::uint32_t count = 0;

    std::size_t id_size() const { return lib_git::id_size(hash); }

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

    // The position of `id` in the sorted table, if present; an id of
    // another hash is never there. The entries are searched in place
    // (search()).
    std::optional<std::uint32_t> find(const ObjectId& id) const
    {
        std::uint32_t bound = 0;
        return find(id, bound);
    }

    // find(), also setting `bound` to the first position whose id is not
    // below `id` (the id's own position when found); 0 for an id of another
    // hash.
    std::optional<std::uint32_t> find(const ObjectId& id, std::uint32_t& bound) const
    {
        bound = 0;
        if (id.hash != hash) return std::nullopt;
        if (hash == HashAlgorithm::Sha256) return find_sized<k_sha256_size>(id, bound);
        return find_sized<k_sha1_size>(id, bound);
    }

    // find() for ids of `Size` bytes, a constant in the comparisons: the
    // search of find_in_windows() over the entries in place, where a window
    // of one entry is a probe and the range left after a few is halved.
    template <std::size_t Size>
    std::optional<std::uint32_t> find_sized(const ObjectId& id, std::uint32_t& bound) const
    {
        const auto in_place = [this](std::uint32_t first, std::uint32_t) {
            return ids + std::size_t{first} * stride;
        };
        return search<Size, k_in_place>(id, in_place, bound).position;
    }

    // The bytes from the first id to the end of the last.
    Bytes id_bytes() const { return {ids, count == 0 ? 0 : window_bytes(count)}; }

    ObjectId id_at(std::uint32_t position) const
    {
        return ObjectId::from_raw(ids + std::size_t{position} * stride, hash);
    }

    // The positions [lo, hi) that the fan-out gives `id`.
    std::pair<std::uint32_t, std::uint32_t> positions_of(const ObjectId& id) const
    {
        const Range range = range_of(id);
        return {range.lo, range.hi};
    }

    // Where the last find_next() ended: the id it looked for and the first
    // position whose id is not below it. Unset after a miss of a search
    // that read the file.
    struct Cursor {
        ObjectId last;
        std::uint32_t position = 0;
        bool set = false;
    };

    // find() for ids that may come in ascending order, as a sorted batch
    // asks them from the mapping. An id that is the cursor's or follows it
    // within the same first byte is searched by galloping forward from the
    // cursor, touching only the entries between; any other id is found
    // afresh, so that ids in no order cost what they did. The cursor moves
    // either way, to where a miss would lie too.
    std::optional<std::uint32_t> find_next(const ObjectId& id, Cursor& cursor) const
    {
        if (id.hash != hash) return std::nullopt;
        if (hash == HashAlgorithm::Sha256) return find_next_sized<k_sha256_size>(id, cursor);
        return find_next_sized<k_sha1_size>(id, cursor);
    }

    template <std::size_t Size>
    std::optional<std::uint32_t> find_next_sized(const ObjectId& id, Cursor& cursor) const
    {
        const Range range = range_of(id);
        std::uint32_t at = 0;
        if (cursor.set && id.bytes[0] == cursor.last.bytes[0] && !(id < cursor.last)) {
            at = lower_bound_from<Size>(id, std::max(cursor.position, range.lo), range.hi);
        } else if (const auto found = find_sized<Size>(id, at)) {
            cursor = {id, *found, true};
            return found;
        }
        cursor = {id, at, true};
        if (at < range.hi && compare_at<Size>(at, id) == 0) return at;
        return std::nullopt;
    }

    // The first position in [from, end) whose id is not below `id`, or
    // `end`; every entry of id's range before `from` is below it. Probes
    // from, from + 1, from + 3, from + 7, ... until one is not below, then
    // halves the last step: a short way costs a few probes, a long one
    // twice a binary search.
    template <std::size_t Size>
    std::uint32_t lower_bound_from(const ObjectId& id, std::uint32_t from, std::uint32_t end) const
    {
        std::uint32_t lo = from;
        std::uint32_t hi = end;
        for (std::uint64_t step = 1, probe = from; probe < end; step *= 2) {
            if (compare_at<Size>(static_cast<std::uint32_t>(probe), id) >= 0) {
                hi = static_cast<std::uint32_t>(probe);
                break;
            }
            lo = static_cast<std::uint32_t>(probe) + 1;
            probe = lo + step;
        }
        while (lo < hi) {
            const std::uint32_t mid = lo + (hi - lo) / 2;
            if (compare_at<Size>(mid, id) < 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    }

    // How many entries find_in_windows() copies at a time, and the longest
    // entry it takes.
    static constexpr std::uint32_t k_window_entries = 128;
    static constexpr std::size_t k_max_window_stride = k_sha256_size;

    // How many bytes a window of `count` (> 0) entries takes: from the
    // first id to the end of the last.
    std::size_t window_bytes(std::uint32_t count) const
    {
        return std::size_t{count - 1} * stride + id_size();
    }

    // What find_in_windows() found; `answered` is false when it gave up.
    struct WindowAnswer {
        bool answered = false;
        std::optional<std::uint32_t> position;

        bool operator==(const WindowAnswer&) const = default;
    };

    // find(), with the entries copied a window at a time by
    // `copy(first, count, out)` instead of touched in place: it fills `out`
    // with window_bytes(count) bytes from the id at position `first` on, and
    // says whether it could. A window centred on the guessed position holds
    // the id nearly always, so one copy usually answers. It gives up when a
    // copy fails, `stride` is too long for the window, or the windows do not
    // close in within a few copies, as with unsorted ids; the caller then
    // asks find().
    template <class CopyEntries>
    WindowAnswer find_in_windows(const ObjectId& id, const CopyEntries& copy) const
    {
        if (stride > k_max_window_stride || stride < id_size()) return {};
        if (id.hash != hash) return {true, std::nullopt};
        if (hash == HashAlgorithm::Sha256) return find_in_windows_sized<k_sha256_size>(id, copy);
        return find_in_windows_sized<k_sha1_size>(id, copy);
    }

private:
    static constexpr int k_guessed_probes = 4;
    static constexpr std::uint32_t k_halving_size = 8;
    // Sorted ids need two copies at most but for a very uneven bucket.
    static constexpr int k_window_copies = 4;

    // How search() takes its windows, a constant of each search: `probe` entries around the guessed
    // position while more than `whole` are left, at most `count` windows,
    // and, with `finish_whole`, the last of them the whole range left.
    struct Windows {
        std::uint32_t probe;
        std::uint32_t whole;
        int count;
        bool finish_whole;
    };
    // In place, a window is one entry: a guessed probe, and the few entries
    // left after some are halved.
    static constexpr Windows k_in_place{1, k_halving_size, k_guessed_probes + 1, true};
    static constexpr Windows k_copied{k_window_entries, k_window_entries, k_window_copies, false};

    // find_in_windows() for ids of `Size` bytes.
    template <std::size_t Size, class CopyEntries>
    WindowAnswer find_in_windows_sized(const ObjectId& id, const CopyEntries& copy) const
    {
        std::array<std::uint8_t, k_window_entries * k_max_window_stride> window;
        const auto copied = [&](std::uint32_t first, std::uint32_t count) -> const std::uint8_t* {
            return copy(first, count, window.data()) ? window.data() : nullptr;
        };
        std::uint32_t bound = 0;
        return search<Size, k_copied>(id, copied, bound);
    }

    // The one search of the table. Ids are digests, spread evenly, so the
    // key's value between the smallest and the largest key its range can
    // hold predicts its position closely. Each window is taken around that
    // guess by `entries(first, count)`, the address of `count` entries from
    // position `first` on (in place or copied; null when they cannot be
    // had); one that does not hold the id replaces one bound of the key
    // range with the key at its edge, so the guesses close in quickly, and
    // one that does is halved. Uneven or unsorted ids only make the guesses
    // miss: every window lies inside [lo, hi), which shrinks. Sets `bound`
    // as find() does when it answers.
    template <std::size_t Size, Windows windows, class Entries>
    WindowAnswer search(const ObjectId& id, const Entries& entries, std::uint32_t& bound) const
    {
        auto [lo, hi, low_key, high_key] = range_of(id);
        const std::uint64_t key = load_be64(id.bytes.data());
        for (int taken = 0; taken < windows.count; ++taken) {
            if (lo >= hi) {
                bound = lo;
                return {true, std::nullopt};
            }
            std::uint32_t start = lo;
            std::uint32_t count = hi - lo;
            const bool last = windows.finish_whole && taken + 1 == windows.count;
            if (count > windows.whole && !last) {
                const std::uint32_t guess = guess_position(key, low_key, high_key, lo, hi);
                start =
                    std::clamp(guess - std::min(guess, windows.probe / 2), lo, hi - windows.probe);
                count = windows.probe;
            }
            const std::uint8_t* window = entries(start, count);
            if (!window) return {};
            const auto entry = [&](std::uint32_t i) { return window + std::size_t{i} * stride; };
            std::uint32_t a = 0;
            std::uint32_t b = count;
            if (count < hi - lo) {
                // A window inside the range: its edges tell whether the id
                // can lie in it.
                const int first = compare_entry<Size>(entry(0), id);
                if (first == 0) return found_at(start, bound);
                if (first > 0) {
                    hi = start;
                    high_key = load_be64(entry(0));
                    continue;
                }
                const int final = count == 1 ? first : compare_entry<Size>(entry(count - 1), id);
                if (final == 0) return found_at(start + count - 1, bound);
                if (final < 0) {
                    lo = start + count;
                    low_key = load_be64(entry(count - 1));
                    continue;
                }
                a = 1;
                b = count - 1;
            }
            while (a < b) {
                const std::uint32_t mid = a + (b - a) / 2;
                const int c = compare_entry<Size>(entry(mid), id);
                if (c == 0) return found_at(start + mid, bound);
                if (c < 0)
                    a = mid + 1;
                else
                    b = mid;
            }
            bound = start + a;
            return {true, std::nullopt};
        }
        return {};
    }

    static WindowAnswer found_at(std::uint32_t position, std::uint32_t& bound)
    {
        bound = position;
        return {true, position};
    }

    // The positions [lo, hi) the fan-out gives an id, and the smallest and
    // largest key (first eight bytes) an id there can have.
    struct Range {
        std::uint32_t lo;
        std::uint32_t hi;
        std::uint64_t low_key;
        std::uint64_t high_key;
    };
    Range range_of(const ObjectId& id) const
    {
        const int first = id.bytes[0];
        const std::uint64_t low_key = std::uint64_t(first) << 56;
        return {first == 0 ? 0 : load_be32(fanout + 4 * (first - 1)), load_be32(fanout + 4 * first),
                low_key, low_key | 0x00ff'ffff'ffff'ffffu};
    }

    std::uint64_t prefix_at(std::uint32_t position) const
    {
        return load_be64(ids + std::size_t{position} * stride);
    }

    // The entry at `position` against `id`: the first eight bytes, compared
    // as one big-endian number, settle almost every comparison.
    template <std::size_t Size> int compare_at(std::uint32_t position, const ObjectId& id) const
    {
        return compare_entry<Size>(ids + std::size_t{position} * stride, id);
    }

    // The entry at `entry` against `id`, as compare_at().
    template <std::size_t Size>
    static int compare_entry(const std::uint8_t* entry, const ObjectId& id)
    {
        const std::uint64_t prefix = load_be64(entry);
        const std::uint64_t key = load_be64(id.bytes.data());
        if (prefix != key) return prefix < key ? -1 : 1;
        return std::memcmp(entry + 8, id.bytes.data() + 8, Size - 8);
    }

    // Where `key` falls in [lo, hi) if the keys from `low_key` to `high_key`
    // (key among them) are spread evenly over it: lo <= result < hi.
    static std::uint32_t guess_position(std::uint64_t key, std::uint64_t low_key,
                                        std::uint64_t high_key, std::uint32_t lo, std::uint32_t hi)
    {
        // (key - low_key) / (high_key - low_key + 1) of the way, in 64 bits:
        // both differences lose their low bits until the span fits 32.
        const std::uint64_t span = high_key - low_key;
        const int shift = std::max(0, 32 - std::countl_zero(span));
        const std::uint64_t scaled = (key - low_key) >> shift;
        return lo + static_cast<std::uint32_t>(scaled * (hi - lo) / ((span >> shift) + 1));
    }
};

} // namespace lib_git
