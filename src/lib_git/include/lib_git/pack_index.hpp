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
#include "lib_git/file_access.hpp"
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
    // find(), with the ids read from `file`, the file the index was parsed
    // from, where it prefers reads (FanoutTable::find()).
    std::optional<std::uint32_t> find(const ObjectId& id, const MappedFile& file) const
    {
        return m_table.find(id, file, m_ids_offset);
    }

    // find(id, file) for ids that may come in ascending order
    // (FanoutTable::find_next()).
    std::optional<std::uint32_t> find_next(const ObjectId& id, FanoutTable::Cursor& cursor,
                                           const MappedFile& file) const
    {
        return m_table.find_next(id, cursor, file, m_ids_offset);
    }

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
    std::uint64_t m_ids_offset = 0; // where the first id lies in the file
    int m_version = 0;
    const std::uint8_t* m_offsets = nullptr;       // version 2: count * 4 bytes
    const std::uint8_t* m_large_offsets = nullptr; // version 2: m_large_count * 8 bytes
    std::uint64_t m_large_count = 0;
    const std::uint8_t* m_pack_checksum = nullptr;
};

} // namespace lib_git
