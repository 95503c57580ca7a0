#include "lib_git/reftable_table.hpp"

#include "lib_git/refname.hpp"

#include <cstring>
#include <zlib.h>

namespace lib_git {

namespace {

constexpr std::uint32_t k_v1_header_size = 24;
constexpr std::uint32_t k_v2_header_size = 28;
// The footer: the header again, five 64-bit offsets and the CRC-32.
constexpr std::uint32_t k_footer_tail_size = 5 * 8 + 4;
// A block's own header: its type and its 24-bit length.
constexpr std::uint32_t k_block_header_size = 4;
constexpr char k_ref_block = 'r';
constexpr char k_index_block = 'i';
// An index of an index: git writes two levels for the largest tables; a
// chain of more than this many is a loop as far as reading goes.
constexpr int k_max_index_levels = 16;

std::uint32_t load_be24(const std::uint8_t* p)
{
    return std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]};
}

std::uint32_t load_be16(const std::uint8_t* p)
{
    return std::uint32_t{p[0]} << 8 | std::uint32_t{p[1]};
}

std::unexpected<Error> damage(std::string what)
{
    return fail(std::move(what));
}

std::uint32_t crc32_of(Bytes bytes)
{
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib takes the length as a 32-bit count; the footer is small.
    crc = crc32(crc, bytes.data(), static_cast<uInt>(bytes.size()));
    return static_cast<std::uint32_t>(crc);
}

} // namespace

std::optional<std::uint64_t> read_reftable_varint(ByteReader& reader)
{
    auto byte = reader.u8();
    if (!byte) return std::nullopt;
    std::uint64_t value = *byte & 0x7f;
    for (std::size_t length = 1; (*byte & 0x80) != 0; ++length) {
        if (length == k_max_reftable_varint_size) return std::nullopt;
        // Each continuation adds one, so that no two encodings mean the
        // same value; the shift must not lose a bit.
        value += 1;
        if (value == 0 || (value >> 57) != 0) return std::nullopt;
        byte = reader.u8();
        if (!byte) return std::nullopt;
        value = (value << 7) + (*byte & 0x7f);
    }
    return value;
}

Result<ReftableTable> ReftableTable::parse(Bytes bytes, HashAlgorithm hash)
{
    if (bytes.size() > k_max_reftable_size) return damage("the table is larger than 2 GiB");
    if (bytes.size() < k_v1_header_size || std::memcmp(bytes.data(), "REFT", 4) != 0)
        return damage("the file does not start with a table header");
    ReftableTable table;
    const std::uint8_t version = bytes[4];
    if (version != 1 && version != 2)
        return damage("unknown table version " + std::to_string(version));
    table.m_header_size = version == 1 ? k_v1_header_size : k_v2_header_size;
    const std::uint64_t footer_size = table.m_header_size + k_footer_tail_size;
    if (bytes.size() < table.m_header_size + footer_size)
        return damage("the file is too short for its header and footer");

    table.m_bytes = bytes;
    table.m_block_size = load_be24(bytes.data() + 5);
    table.m_hash = hash;
    const ReftableHash expected =
        hash == HashAlgorithm::Sha256 ? ReftableHash::Sha256 : ReftableHash::Sha1;
    if (version == 2) {
        const std::uint32_t id = load_be32(bytes.data() + 24);
        if (id != static_cast<std::uint32_t>(ReftableHash::Sha1) &&
            id != static_cast<std::uint32_t>(ReftableHash::Sha256))
            return damage("the header names an unknown hash");
        if (id != static_cast<std::uint32_t>(expected))
            return damage("the header names a hash other than the repository's");
    } else if (expected != ReftableHash::Sha1) {
        return damage("a version 1 table holds SHA-1 ids, not the repository's");
    }

    table.m_sections_end = bytes.size() - footer_size;
    const Bytes footer = bytes.subspan(table.m_sections_end);
    if (std::memcmp(footer.data(), bytes.data(), table.m_header_size) != 0)
        return damage("the footer does not repeat the header");
    const std::size_t crc_at = footer.size() - 4;
    if (crc32_of(footer.first(crc_at)) != load_be32(footer.data() + crc_at))
        return damage("the footer's CRC-32 does not match");

    table.m_ref_index = load_be64(footer.data() + table.m_header_size);
    if (table.m_ref_index >= table.m_sections_end)
        return damage("the ref index lies outside the file");
    table.m_has_refs = table.m_header_size < table.m_sections_end &&
                       bytes[table.m_header_size] == static_cast<std::uint8_t>(k_ref_block);
    return table;
}

Result<ReftableCursor> ReftableTable::seek(std::string_view key) const
{
    ReftableCursor cursor(*this);
    LIB_GIT_TRY(cursor.seek(key));
    return cursor;
}

Result<std::optional<RefRecord>> ReftableTable::find(std::string_view name) const
{
    LIB_GIT_TRY_ASSIGN(auto cursor, seek(name));
    RefRecord record;
    LIB_GIT_TRY_ASSIGN(const bool found, cursor.next(record));
    if (!found || record.name != name) return std::nullopt;
    return record;
}

Bytes ReftableCursor::block_bytes() const
{
    return m_table->m_bytes.subspan(m_block.offset, m_block.records_end);
}

Result<bool> ReftableCursor::enter_block(std::uint64_t offset, char want)
{
    const ReftableTable& table = *m_table;
    if (offset >= table.m_sections_end) return false;
    const std::uint32_t header_size = offset == 0 ? table.m_header_size : 0;
    if (offset + header_size + k_block_header_size > table.m_sections_end)
        return damage("a block header lies outside the file");
    const std::uint8_t* start = table.m_bytes.data() + offset;
    const char type = static_cast<char>(start[header_size]);
    // Object and log blocks (the latter compressed, with the inflated
    // length in their header) end the references unread.
    if (type != want && !(want == 0 && (type == k_ref_block || type == k_index_block)))
        return false;

    const std::uint32_t length = load_be24(start + header_size + 1);
    if (length < header_size + k_block_header_size + 2 || offset + length > table.m_sections_end)
        return damage("a block's length runs outside the file");
    if (table.m_block_size != 0 && length > table.m_block_size)
        return damage("a block is longer than the table's block size");
    const std::uint32_t restart_count = load_be16(start + length - 2);
    const std::uint64_t restarts_size = 2 + std::uint64_t{3} * restart_count;
    if (header_size + k_block_header_size + restarts_size > length)
        return damage("a block's restart points run outside the block");

    Block block;
    block.offset = offset;
    block.records_start = header_size + k_block_header_size;
    block.records_end = static_cast<std::uint32_t>(length - restarts_size);
    block.restart_count = restart_count;
    block.type = type;
    // An aligned block is padded with zeros to the block size; a writer
    // may leave blocks unpadded, and then the next block's type follows.
    block.full_size = table.m_block_size;
    if (table.m_block_size == 0 ||
        (length < table.m_block_size && offset + length < table.m_sections_end &&
         table.m_bytes[offset + length] != 0))
        block.full_size = length;
    m_block = block;
    m_pos = block.records_start;
    m_base_valid = false;
    m_at_end = false;
    return true;
}

Result<std::uint8_t> ReftableCursor::read_key(ByteReader& value)
{
    const Bytes block = block_bytes();
    ByteReader reader(block.subspan(m_pos, m_block.records_end - m_pos));
    const auto prefix = read_reftable_varint(reader);
    const auto suffix_and_type = read_reftable_varint(reader);
    if (!prefix || !suffix_and_type) return damage("a record's key length is malformed");
    const std::uint64_t base = m_base_valid ? m_name.size() : 0;
    if (*prefix > base) return damage("a record's shared prefix is longer than the name before it");
    const auto suffix_bytes = reader.take(*suffix_and_type >> 3);
    if (!suffix_bytes) return damage("a record runs past the end of its block");
    const std::string_view suffix(reinterpret_cast<const char*>(suffix_bytes->data()),
                                  suffix_bytes->size());
    const auto shared = static_cast<std::size_t>(*prefix);
    if (shared + suffix.size() > k_max_reftable_name_size)
        return damage("a record's name is longer than 4096 bytes");
    // The new name shares `shared` bytes with the one before, so it sorts
    // after it exactly when its suffix sorts after the rest of that one.
    if (m_have_name && suffix <= std::string_view(m_name).substr(shared))
        return damage("the records are not in name order");
    m_name.resize(shared);
    m_name.append(suffix);
    m_have_name = true;
    m_base_valid = true;
    value = reader;
    return static_cast<std::uint8_t>(*suffix_and_type & 7);
}

Result<void> ReftableCursor::read_ref_value(std::uint8_t type, ByteReader& value, RefRecord& record)
{
    if (!read_reftable_varint(value)) return damage("a record's update index is malformed");
    // Names in order share their directories, so most of each is checked
    // once for all of them; a name outside refs/ is one such as HEAD.
    if (!m_names.is_valid(m_name) ||
        (!m_name.starts_with("refs/") && !is_valid_symbolic_target(m_name)))
        return damage("a record's name is not a valid reference name");
    record.name.assign(m_name);
    switch (type) {
    case static_cast<std::uint8_t>(RefValueType::Deletion):
        record.type = RefValueType::Deletion;
        break;
    case static_cast<std::uint8_t>(RefValueType::Id): {
        const HashAlgorithm hash = m_table->m_hash;
        const auto id = value.take(id_size(hash));
        if (!id) return damage("a record's object id runs past the end of its block");
        record.type = RefValueType::Id;
        record.id = ObjectId::from_raw(id->data(), hash);
        break;
    }
    case static_cast<std::uint8_t>(RefValueType::IdPeeled): {
        const HashAlgorithm hash = m_table->m_hash;
        const auto ids = value.take(2 * id_size(hash));
        if (!ids) return damage("a record's object ids run past the end of its block");
        record.type = RefValueType::IdPeeled;
        record.id = ObjectId::from_raw(ids->data(), hash);
        record.peeled = ObjectId::from_raw(ids->data() + id_size(hash), hash);
        break;
    }
    case static_cast<std::uint8_t>(RefValueType::Symbolic): {
        const auto length = read_reftable_varint(value);
        const auto target = length ? value.take(*length) : std::nullopt;
        if (!target) return damage("a record's symbolic target runs past the end of its block");
        record.type = RefValueType::Symbolic;
        record.target.assign(reinterpret_cast<const char*>(target->data()), target->size());
        if (!is_valid_symbolic_target(record.target))
            return damage("a record's symbolic target is not a valid reference name");
        break;
    }
    default:
        return damage("a record has an unknown value type");
    }
    m_pos = m_block.records_end - static_cast<std::uint32_t>(value.remaining());
    return {};
}

Result<std::uint64_t> ReftableCursor::read_index_value(std::uint8_t type, ByteReader& value)
{
    const auto offset = read_reftable_varint(value);
    if (type != 0 || !offset) return damage("an index record is malformed");
    m_pos = m_block.records_end - static_cast<std::uint32_t>(value.remaining());
    return *offset;
}

Result<void> ReftableCursor::seek_in_block(std::string_view key)
{
    // The restart points name records whose keys are stored whole: the
    // last of them whose key is not past `key` is where the scan starts.
    const Bytes block = block_bytes();
    const std::uint8_t* restarts = m_table->m_bytes.data() + m_block.offset + m_block.records_end;
    std::uint32_t low = 0;
    std::uint32_t high = m_block.restart_count;
    std::uint32_t start = m_block.records_start;
    while (low < high) {
        const std::uint32_t middle = low + (high - low) / 2;
        const std::uint32_t at = load_be24(restarts + 3 * middle);
        if (at < m_block.records_start || at >= m_block.records_end)
            return damage("a restart point lies outside its block's records");
        m_pos = at;
        m_base_valid = false;
        m_have_name = false;
        ByteReader value(block);
        LIB_GIT_TRY(read_key(value));
        if (m_name > key) {
            high = middle;
        } else {
            low = middle + 1;
            start = at;
        }
    }

    // Then record by record to the first one at or past `key`, stepping
    // back onto it so that next() reads it again.
    m_pos = start;
    m_base_valid = false;
    m_have_name = false;
    RefRecord skipped;
    while (m_pos < m_block.records_end) {
        const std::uint32_t at = m_pos;
        const bool had_base = m_base_valid;
        const bool had_name = m_have_name;
        std::string previous = m_name;
        ByteReader value(block);
        LIB_GIT_TRY_ASSIGN(const std::uint8_t type, read_key(value));
        if (m_name >= key) {
            m_pos = at;
            m_name = std::move(previous);
            m_base_valid = had_base;
            m_have_name = had_name;
            return {};
        }
        if (m_block.type == k_index_block) {
            LIB_GIT_TRY(read_index_value(type, value));
        } else {
            LIB_GIT_TRY(read_ref_value(type, value, skipped));
        }
    }
    return {};
}

Result<void> ReftableCursor::seek_linear(std::uint64_t start, char type, std::string_view key)
{
    LIB_GIT_TRY_ASSIGN(const bool entered, enter_block(start, type));
    if (!entered) {
        if (type == k_index_block) return damage("the ref index points to no index block");
        m_at_end = true;
        return {};
    }
    // Block by block while the next one's first name is not past `key`:
    // `key` can only be in the last of those.
    for (;;) {
        const Block current = m_block;
        LIB_GIT_TRY_ASSIGN(const bool next, enter_block(current.offset + current.full_size, type));
        if (!next) {
            m_block = current;
            break;
        }
        m_have_name = false;
        ByteReader value(block_bytes());
        LIB_GIT_TRY(read_key(value));
        if (m_name > key) {
            m_block = current;
            break;
        }
    }
    m_at_end = false;
    return seek_in_block(key);
}

Result<void> ReftableCursor::seek(std::string_view key)
{
    const ReftableTable& table = *m_table;
    m_floor.assign(key);
    m_at_end = true;
    if (!table.m_has_refs) return {};
    if (table.m_ref_index == 0) return seek_linear(0, k_ref_block, key);

    LIB_GIT_TRY(seek_linear(table.m_ref_index, k_index_block, key));
    // Each index record names the last key of the block it points to: the
    // first record at or past `key` leads one level down.
    for (int level = 0; level < k_max_index_levels; ++level) {
        if (m_pos >= m_block.records_end) {
            LIB_GIT_TRY_ASSIGN(const bool next,
                               enter_block(m_block.offset + m_block.full_size, k_index_block));
            if (!next) {
                // Past the last key of the table.
                m_at_end = true;
                return {};
            }
        }
        ByteReader value(block_bytes());
        LIB_GIT_TRY_ASSIGN(const std::uint8_t type, read_key(value));
        LIB_GIT_TRY_ASSIGN(const std::uint64_t offset, read_index_value(type, value));
        LIB_GIT_TRY_ASSIGN(const bool entered, enter_block(offset, 0));
        if (!entered) return damage("the ref index points to no ref or index block");
        m_have_name = false;
        LIB_GIT_TRY(seek_in_block(key));
        if (m_block.type == k_ref_block) return {};
    }
    return damage("the ref index has too many levels");
}

Result<bool> ReftableCursor::next(RefRecord& record)
{
    while (!m_at_end) {
        if (m_pos < m_block.records_end) {
            ByteReader value(block_bytes());
            LIB_GIT_TRY_ASSIGN(const std::uint8_t type, read_key(value));
            LIB_GIT_TRY(read_ref_value(type, value, record));
            // In a well-formed table the seek left the cursor on the first
            // record at or past its key; a crafted one (an empty block, an
            // index that disagrees with its blocks) may not, and what lies
            // before the key is passed over.
            if (!m_floor.empty()) {
                if (record.name < m_floor) continue;
                m_floor.clear();
            }
            return true;
        }
        LIB_GIT_TRY_ASSIGN(const bool next,
                           enter_block(m_block.offset + m_block.full_size, k_ref_block));
        if (!next) m_at_end = true;
    }
    return false;
}

} // namespace lib_git
