// Pack indexes (.idx): the sorted ids of one pack and where each of its
// entries starts.
//
// Version 1: a 256-entry fan-out table, then per object a 4-byte offset and
// the id. Version 2 starts with "\377tOc" and the version, then the fan-out
// table, the ids, one CRC-32 per object, one 4-byte offset per object (the
// high bit set means "index into the table of 8-byte offsets that follows").
// Both end with the pack's checksum and the index's own. The ids and the
// checksums are of the repository's hash; version 1 is SHA-1 only.
#pragma once

#include "lib_git/bytes.hpp"
#include "lib_git/error.hpp"
#include "lib_git/fanout.hpp"
#include "lib_git/object_id.hpp"

#include <cstdint>
#include <optional>

namespace lib_git {

class PackIndex {
public:
    // Checks the layout of the index bytes: sizes, the version, a monotonic
    // fan-out table. `hash` is the repository's. The bytes must outlive the
    // index.
    static Result<PackIndex> parse(Bytes data, HashAlgorithm hash);

    std::uint32_t count() const { return m_table.count; }

    // The position of `id` among the sorted ids, if the pack holds it.
    std::optional<std::uint32_t> find(const ObjectId& id) const { return m_table.find(id); }
    // The table find() searches, and the bytes its ids take in the index,
    // for a search that copies them from the file (read_budget.hpp).
    const FanoutTable& table() const { return m_table; }
    Bytes id_bytes() const { return m_table.id_bytes(); }

    // The caller passes a position below count().
    ObjectId id_at(std::uint32_t position) const { return m_table.id_at(position); }

    // Where the entry at `position` (below count()) starts in the pack. An
    // error when it names an 8-byte offset the table does not hold.
    Result<std::uint64_t> offset_at(std::uint32_t position) const;

    // The checksum of the pack this index describes, as recorded here.
    Bytes pack_checksum() const { return {m_pack_checksum, m_table.id_size()}; }
    HashAlgorithm hash() const { return m_table.hash; }

private:
    PackIndex() = default;

    FanoutTable m_table;
    int m_version = 0;
    const std::uint8_t* m_offsets = nullptr;       // version 2: count * 4 bytes
    const std::uint8_t* m_large_offsets = nullptr; // version 2: m_large_count * 8 bytes
    std::uint64_t m_large_count = 0;
    const std::uint8_t* m_pack_checksum = nullptr;
};

} // namespace lib_git
