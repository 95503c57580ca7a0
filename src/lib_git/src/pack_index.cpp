#include "lib_git/pack_index.hpp"

#include <cstring>

namespace lib_git {

namespace {

constexpr std::uint8_t k_v2_magic[4] = {0xff, 't', 'O', 'c'};
constexpr std::size_t k_fanout_size = 256 * 4;
// Version 1 exists for SHA-1 alone: per object a 4-byte offset and the id.
constexpr std::size_t k_v1_entry_size = 4 + k_sha1_size;
constexpr std::uint32_t k_large_offset_flag = 0x80000000u;

Result<PackIndex> damaged(const char* reason)
{
    return fail(std::string("pack index is damaged: ") + reason);
}

} // namespace

Result<PackIndex> PackIndex::parse(Bytes data, HashAlgorithm hash)
{
    PackIndex index;
    std::size_t header_size = 0;
    // git writes version 2 for either hash; a version 3 index, which its
    // hash transition plans, is not written, so it reads as damage.
    if (data.size() >= 8 && std::memcmp(data.data(), k_v2_magic, 4) == 0) {
        const std::uint32_t version = load_be32(data.data() + 4);
        if (version != 2) return damaged("unsupported version");
        index.m_version = 2;
        header_size = 8;
    } else {
        if (hash != HashAlgorithm::Sha1) return damaged("version 1 holds SHA-1 ids only");
        index.m_version = 1;
    }
    const std::size_t id_bytes = id_size(hash);
    // Both checksums, of the pack and of the index, are of the same hash.
    const std::size_t trailer_size = 2 * id_bytes;
    // Version 2 keeps per object an id, a CRC-32 and a 4-byte offset.
    const std::size_t v2_entry_size = id_bytes + 4 + 4;
    index.m_table.hash = hash;
    if (data.size() < header_size + k_fanout_size + trailer_size)
        return damaged("file is too small");

    index.m_table.fanout = data.data() + header_size;
    const std::uint32_t count = load_be32(index.m_table.fanout + 255 * 4);
    index.m_table.count = count;
    const std::size_t entries_start = header_size + k_fanout_size;
    const std::size_t entry_size = index.m_version == 1 ? k_v1_entry_size : v2_entry_size;
    // count < 2^32 and the entry sizes are small, so this cannot overflow.
    const std::uint64_t minimum = entries_start + std::uint64_t{count} * entry_size + trailer_size;
    if (data.size() < minimum) return damaged("file is too small for its object count");

    if (index.m_version == 1) {
        if (data.size() != minimum) return damaged("file size does not match its object count");
        index.m_table.ids = data.data() + entries_start + 4;
        index.m_table.stride = k_v1_entry_size;
        index.m_offsets = data.data() + entries_start;
    } else {
        // Whatever lies between the 4-byte offsets and the trailer is the
        // table of 8-byte offsets; at most one per object but the first.
        const std::uint64_t large_bytes = data.size() - minimum;
        if (large_bytes % 8 != 0) return damaged("large offset table has a partial entry");
        index.m_large_count = large_bytes / 8;
        if (count == 0 ? index.m_large_count != 0 : index.m_large_count > count - 1)
            return damaged("large offset table is larger than its object count allows");
        index.m_table.ids = data.data() + entries_start;
        index.m_table.stride = id_bytes;
        index.m_offsets = index.m_table.ids + std::size_t{count} * (id_bytes + 4);
        index.m_large_offsets = index.m_offsets + std::size_t{count} * 4;
    }
    if (!index.m_table.valid()) return damaged("fan-out table is not sorted");
    index.m_pack_checksum = data.data() + data.size() - trailer_size;
    return index;
}

Result<std::uint64_t> PackIndex::offset_at(std::uint32_t position) const
{
    if (m_version == 1) return load_be32(m_offsets + std::size_t{position} * k_v1_entry_size);
    const std::uint32_t offset = load_be32(m_offsets + std::size_t{position} * 4);
    if ((offset & k_large_offset_flag) == 0) return offset;
    const std::uint32_t large = offset & ~k_large_offset_flag;
    if (large >= m_large_count) return fail("pack index is damaged: large offset out of range");
    return load_be64(m_large_offsets + std::size_t{large} * 8);
}

} // namespace lib_git
