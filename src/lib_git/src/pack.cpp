/*
 * Decodes the fixed header of a git pack and the header of each entry in it, and ties an index
 * file to the pack beside it. A Pack is built from its index alone; the pack file is mapped and
 * checked against that index on the first call of data(), and the outcome is kept for later calls.
 * The parsing functions keep no state and take the whole pack's bytes, trailer included.
 */
#include "lib_git/pack.hpp"

#include <cstring>

namespace lib_git {

namespace {

// Four bytes each of signature, version and object count, so no entry can start below offset 12.
constexpr std::size_t k_header_size = 12;
// Git refuses an entry size whose next 7-bit group would start beyond this
// bit, so sizes have at most 60 bits.
constexpr unsigned k_max_size_shift = 57;

Result<PackEntryHeader> bad_entry(const char* reason)
{
    return fail(std::string("pack entry is damaged: ") + reason);
}

// The backwards distance of an OfsDelta base: big-endian base-128 where
// each continuation adds one, so that every length has its own range.
std::optional<std::uint64_t> read_base_distance(ByteReader& reader)
{
    auto byte = reader.u8();
    if (!byte) return std::nullopt;
    std::uint64_t distance = *byte & 0x7fu;
    while (*byte & 0x80) {
        // The added one gives each length its own range: one byte reaches 127, and 0x80 0x00 reads
        // as (0 + 1) << 7 = 128.
        distance += 1;
        // The shift by 7 below would push set bits out of the top, so a distance of 2^57 or more
        // is refused first.
        if (distance >> (64 - 7) != 0) return std::nullopt;
        byte = reader.u8();
        if (!byte) return std::nullopt;
        distance = (distance << 7) | (*byte & 0x7fu);
    }
    return distance;
}

} // namespace

// A delta takes its type from its base, so both delta kinds give nullopt.
std::optional<ObjectType> object_type_of(PackEntryKind kind)
{
    switch (kind) {
    case PackEntryKind::Commit:
        return ObjectType::Commit;
    case PackEntryKind::Tree:
        return ObjectType::Tree;
    case PackEntryKind::Blob:
        return ObjectType::Blob;
    case PackEntryKind::Tag:
        return ObjectType::Tag;
    default:
        return std::nullopt;
    }
}

Result<std::uint32_t> parse_pack_header(Bytes pack, HashAlgorithm hash)
{
    if (pack.size() < k_header_size + id_size(hash)) return fail("pack file is too small");
    if (std::memcmp(pack.data(), "PACK", 4) != 0) return fail("pack file has no pack signature");
    const std::uint32_t version = load_be32(pack.data() + 4);
    if (version != 2 && version != 3) return fail("pack file has an unsupported version");
    return load_be32(pack.data() + 8);
}

Result<PackEntryHeader> parse_entry_header(Bytes pack, std::uint64_t offset, HashAlgorithm hash)
{
    const std::size_t trailer_size = id_size(hash);
    // Zero for a pack shorter than its trailer, as the subtraction would wrap; every offset is
    // then refused. The reader ends here too, so checksum bytes are never taken for entry data.
    const std::size_t end = pack.size() < trailer_size ? 0 : pack.size() - trailer_size;
    if (offset < k_header_size || offset >= end) return bad_entry("offset outside the pack");
    ByteReader reader(pack.subspan(0, end).subspan(static_cast<std::size_t>(offset)));

    PackEntryHeader header;
    auto byte = reader.u8();
    // The top bit says that more size bytes follow, the next three are the kind and the low four
    // start the size. For example, 0x95 0x0a is kind 1 with size 5 + (10 << 4) = 165.
    const unsigned kind = (*byte >> 4) & 0x7u;
    if (kind == 0 || kind == 5) return bad_entry("unknown entry type");
    header.kind = static_cast<PackEntryKind>(kind);
    header.size = *byte & 0x0fu;
    // The shift goes 4, 11 and so on up to 53; a continuation at 60 is refused, which limits kind
    // and size to nine bytes.
    for (unsigned shift = 4; *byte & 0x80; shift += 7) {
        if (shift > k_max_size_shift) return bad_entry("size is too long");
        byte = reader.u8();
        if (!byte) return bad_entry("header is truncated");
        header.size |= std::uint64_t{*byte & 0x7fu} << shift;
    }

    if (header.kind == PackEntryKind::OfsDelta) {
        const auto distance = read_base_distance(reader);
        if (!distance) return bad_entry("delta base offset is damaged");
        // Zero would make the entry its own base, and a distance of `offset` or more would reach
        // the pack's first byte or wrap below it.
        if (*distance == 0 || *distance >= offset)
            return bad_entry("delta base offset out of range");
        header.base_offset = offset - *distance;
    } else if (header.kind == PackEntryKind::RefDelta) {
        const auto id = reader.take(id_size(hash));
        if (!id) return bad_entry("header is truncated");
        header.base_id = ObjectId::from_raw(id->data(), hash);
    }
    if (reader.empty()) return bad_entry("data is missing");
    // The reader stops at `end`, so what remains is counted back from there to get an offset from
    // the start of the pack.
    header.data_offset = end - reader.remaining();
    return header;
}

Error file_error(const std::filesystem::path& path, const Error& cause)
{
    return Error{"could not read '" + path.string() + "': " + cause.message,
                 std::make_shared<const Error>(cause)};
}

Result<Pack> Pack::open(const std::filesystem::path& index_path, HashAlgorithm hash,
                        std::uint8_t reads_per_window)
{
    auto file = MappedFile::open(index_path, reads_per_window > 0);
    if (!file) return std::unexpected(file_error(index_path, file.error()));
    return with_index(index_path, std::move(*file), hash, reads_per_window);
}

Result<std::optional<Pack>> Pack::open_if_present(const std::filesystem::path& index_path,
                                                  HashAlgorithm hash, std::uint8_t reads_per_window)
{
    auto file = MappedFile::map(index_path, reads_per_window > 0);
    // Only a missing index counts as absent; any other failure to map it is still an error.
    if (!file && is_missing_error(file.error())) return std::nullopt;
    if (!file)
        return std::unexpected(
            file_error(index_path, Error{map_failure_text(file.error()), nullptr}));
    return with_index(index_path, std::move(*file), hash, reads_per_window);
}

Result<Pack> Pack::with_index(const std::filesystem::path& index_path, MappedFile file,
                              HashAlgorithm hash, std::uint8_t reads_per_window)
{
    Pack pack;
    pack.m_pack_path = index_path;
    pack.m_pack_path.replace_extension(".pack");
    // The parsed index points into the mapped bytes, so the mapping moves into the pack first and
    // must live as long as the index.
    pack.m_index_file = std::move(file);
    auto index = PackIndex::parse(pack.m_index_file.bytes(), hash);
    if (!index) return std::unexpected(file_error(index_path, index.error()));
    pack.m_index = *index;
    pack.m_index_ids = pack.m_index_file.region(index->id_bytes());
    pack.m_index_reads = ReadBudget(pack.m_index_file.bytes().size(), reads_per_window);
    return pack;
}

std::optional<std::uint32_t> Pack::find(const ObjectId& id)
{
    return find_id(m_index->table(), id, m_index_ids, m_index_reads, m_cursor);
}

Result<Bytes> Pack::data()
{
    if (!m_pack_checked) {
        // Set before the attempt, so a failure is not retried: later calls return the stored
        // error.
        m_pack_checked = true;
        auto checked = map_and_check();
        if (!checked) m_pack_error = file_error(m_pack_path, checked.error());
    }
    if (m_pack_error) return std::unexpected(*m_pack_error);
    return m_pack_file.bytes();
}

Result<void> Pack::map_and_check()
{
    auto file = MappedFile::map(m_pack_path);
    if (!file) {
        m_vanished = is_missing_error(file.error());
        return fail(map_failure_text(file.error()));
    }
    m_pack_file = std::move(*file);
    const Bytes bytes = m_pack_file.bytes();
    // This also proves that the pack has room for its trailer, which the subtraction below relies
    // on.
    LIB_GIT_TRY_ASSIGN(const std::uint32_t count, parse_pack_header(bytes, hash()));
    if (count != m_index->count()) return fail("pack file's object count differs from its index");
    // The index stores the checksum of the pack it was made for; it is compared with the pack's
    // own trailer, without hashing the contents.
    const Bytes checksum = m_index->pack_checksum();
    if (std::memcmp(bytes.data() + bytes.size() - checksum.size(), checksum.data(),
                    checksum.size()) != 0)
        return fail("pack file's checksum differs from its index");
    return {};
}

} // namespace lib_git
