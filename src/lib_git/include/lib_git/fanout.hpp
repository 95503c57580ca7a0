// The OID fan-out lookup shared by pack indexes and the commit-graph.
//
// Both formats store a table of 256 big-endian counts (entry i is the number
// of ids whose first byte is at most i) followed by the sorted ids, each
// `stride` bytes apart, each of the size its hash gives. The parsers validate the table (monotonic,
// last entry equal to the id count, ids inside the file) before lookups run.
#pragma once

#include "lib_git/bytes.hpp"
#include "lib_git/file_access.hpp"
#include "lib_git/object_id.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>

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
    // another hash is never there. Ids are digests, spread evenly, so the key's value between the
    // smallest and the largest key its range can hold predicts its position closely. Each probe
    // replaces one bound of that key range with the key found there, so the guesses close in
    // quickly; a few probes leave a handful of entries that are halved as usual. Uneven or unsorted
    // ids only make the guesses miss: every probe stays inside [lo, hi), which shrinks.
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

    // find() for ids of `Size` bytes, a constant in the comparisons.
    template <std::size_t Size>
    std::optional<std::uint32_t> find_sized(const ObjectId& id, std::uint32_t& bound) const
    {
        auto [lo, hi, low_key, high_key] = range_of(id);
        const std::uint64_t key = load_be64(id.bytes.data());
        for (int probe = 0; probe < k_guessed_probes && hi - lo > k_halving_size; ++probe) {
            const std::uint32_t guess = guess_position(key, low_key, high_key, lo, hi);
            const std::uint64_t found = prefix_at(guess);
            if (found < key) {
                lo = guess + 1;
                low_key = found;
            } else if (found > key) {
                hi = guess;
                high_key = found;
            } else {
                break;
            }
        }
        while (lo < hi) {
            const std::uint32_t mid = lo + (hi - lo) / 2;
            const int c = compare_at<Size>(mid, id);
            if (c == 0) {
                bound = mid;
                return mid;
            }
            if (c < 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        bound = lo;
        return std::nullopt;
    }

    ObjectId id_at(std::uint32_t position) const
    {
        return ObjectId::from_raw(ids + std::size_t{position} * stride, hash);
    }

    // find(), where `file` (mapped from the same bytes, its ids starting
    // at `ids_offset`) prefers reads at the middle of the id's fan-out range
    // (MappedFile::prefers_read()): the ids are then copied with reads a
    // window at a time (find_in_windows()) instead of touched in the
    // mapping. The range spans a few KiB of ids even in a large table, so
    // its middle tells the part of the file the search goes to.
    std::optional<std::uint32_t> find(const ObjectId& id, const MappedFile& file,
                                      std::uint64_t ids_offset) const
    {
        // Once the file has stopped reads, a long run pays no more than find().
        return file.reads_left() ? find_by_reading(id, file, ids_offset) : find(id);
    }

    // Where the last find_next() ended: the id it looked for and the first
    // position whose id is not below it. Unset after a miss of a search
    // that read the file.
    struct Cursor {
        ObjectId last;
        std::uint32_t position = 0;
        bool set = false;
    };

    // find(id, file, ids_offset) for ids that may come in ascending order,
    // as a sorted batch asks them. Once `file` has stopped reads (the batch
    // goes through most of it), an id that is the cursor's or follows it
    // within the same first byte is searched by galloping forward from the
    // cursor, touching only the entries between; any other id is found
    // afresh, so that ids in no order cost what they did. The cursor moves
    // either way, to where a miss would lie too.
    std::optional<std::uint32_t> find_next(const ObjectId& id, Cursor& cursor,
                                           const MappedFile& file, std::uint64_t ids_offset) const
    {
        if (id.hash != hash) return std::nullopt;
        if (hash == HashAlgorithm::Sha256)
            return find_next_sized<k_sha256_size>(id, cursor, file, ids_offset);
        return find_next_sized<k_sha1_size>(id, cursor, file, ids_offset);
    }

    template <std::size_t Size>
    std::optional<std::uint32_t> find_next_sized(const ObjectId& id, Cursor& cursor,
                                                 const MappedFile& file,
                                                 std::uint64_t ids_offset) const
    {
        if (file.reads_left()) {
            const auto found = find(id, file, ids_offset);
            cursor = found ? Cursor{id, *found, true} : Cursor{};
            return found;
        }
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

    // find_in_windows() for ids of `Size` bytes.
    template <std::size_t Size, class CopyEntries>
    WindowAnswer find_in_windows_sized(const ObjectId& id, const CopyEntries& copy) const
    {
        constexpr std::size_t size = Size;
        auto [lo, hi, low_key, high_key] = range_of(id);
        const std::uint64_t key = load_be64(id.bytes.data());
        std::array<std::uint8_t, k_window_entries * k_max_window_stride> window;
        for (int copies = 0; copies < k_window_copies; ++copies) {
            if (lo >= hi) return {true, std::nullopt};
            std::uint32_t start = lo;
            std::uint32_t count = hi - lo;
            if (count > k_window_entries) {
                const std::uint32_t guess = guess_position(key, low_key, high_key, lo, hi);
                start = std::clamp(guess - std::min(guess, k_window_entries / 2), lo,
                                   hi - k_window_entries);
                count = k_window_entries;
            }
            if (!copy(start, count, window.data())) return {};
            const auto entry = [&](std::uint32_t i) { return window.data() + i * stride; };
            if (std::memcmp(id.bytes.data(), entry(0), size) < 0) {
                hi = start;
                high_key = load_be64(entry(0));
                continue;
            }
            if (std::memcmp(id.bytes.data(), entry(count - 1), size) > 0) {
                lo = start + count;
                low_key = load_be64(entry(count - 1));
                continue;
            }
            for (std::uint32_t a = 0, b = count; a < b;) {
                const std::uint32_t mid = a + (b - a) / 2;
                const int c = std::memcmp(entry(mid), id.bytes.data(), size);
                if (c == 0) return {true, start + mid};
                if (c < 0)
                    a = mid + 1;
                else
                    b = mid;
            }
            return {true, std::nullopt};
        }
        return {};
    }

    std::optional<std::uint32_t> find_by_reading(const ObjectId& id, const MappedFile& file,
                                                 std::uint64_t ids_offset) const;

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
        const std::uint64_t prefix = prefix_at(position);
        const std::uint64_t key = load_be64(id.bytes.data());
        if (prefix != key) return prefix < key ? -1 : 1;
        const std::uint8_t* entry = ids + std::size_t{position} * stride;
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
