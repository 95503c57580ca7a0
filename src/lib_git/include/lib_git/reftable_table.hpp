// One reference table of a reftable stack: a binary file of reference
// records, sorted by name and prefix-compressed, in blocks with restart
// points, optionally with an index of its blocks.
//
// File: a header ("REFT", version 1 or 2, block size, update-index range;
// version 2 adds the hash id), the ref blocks (the first shares its bytes
// with the header), then index, object and log blocks, and a footer that
// repeats the header, gives the section offsets and ends in a CRC-32 of
// itself. Only ref and index blocks are read; object and log blocks are
// skipped unread.
#pragma once

#include "lib_git/bytes.hpp"
#include "lib_git/error.hpp"
#include "lib_git/object_id.hpp"
#include "lib_git/refname.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lib_git {

// Tables larger than this are refused as damage; a table of 100,000
// references takes a few MB.
inline constexpr std::uint64_t k_max_reftable_size = std::uint64_t{2} << 30;

// A reference name longer than this is damage. git's names are paths of
// loose files as well, and a path is at most 4096 bytes; without a bound,
// prefix compression would let a few bytes of a record stand for a name of
// megabytes.
inline constexpr std::size_t k_max_reftable_name_size = 4096;

// A varint of the format holds at most this many bytes.
inline constexpr std::size_t k_max_reftable_varint_size = 10;

// Decodes one varint of the format (7 bits a byte, high bit set on all but
// the last, each continuation adding one) off the front of `reader`. nullopt
// when it runs past the bytes, is longer than k_max_reftable_varint_size or
// overflows 64 bits.
std::optional<std::uint64_t> read_reftable_varint(ByteReader& reader);

// The hash a version 2 table names in its header.
enum class ReftableHash : std::uint32_t { Sha1 = 0x73686131, Sha256 = 0x73323536 };

// What a reference record says of its name.
enum class RefValueType : std::uint8_t { Deletion = 0, Id = 1, IdPeeled = 2, Symbolic = 3 };

// One reference record. A cursor reuses the strings of the record it
// fills, so that visiting many costs no allocation each.
struct RefRecord {
    std::string name;
    RefValueType type = RefValueType::Deletion;
    ObjectId id = {};        // Id, IdPeeled
    ObjectId peeled = {};    // IdPeeled: the first object that is not a tag
    std::string target = {}; // Symbolic: the full name of another reference
};

class ReftableTable;

// Reads the reference records of one table in name order, from where a
// seek put it. Every step checks what it reads: a damaged block or record
// fails with a text that says what is wrong.
class ReftableCursor {
public:
    // The next record into `record`; false at the end of the references.
    Result<bool> next(RefRecord& record);

private:
    friend class ReftableTable;
    explicit ReftableCursor(const ReftableTable& table) : m_table(&table) {}

    struct Block {
        std::uint64_t offset = 0;        // of the block in the file
        std::uint32_t records_start = 0; // relative to the block
        std::uint32_t records_end = 0;   // where its restart table begins
        std::uint32_t restart_count = 0;
        std::uint64_t full_size = 0; // to the next block, padding included
        char type = 0;
    };

    // Opens the block at `offset`; nullopt (and the cursor at its end) when
    // there is no block of type `want` there.
    Result<bool> enter_block(std::uint64_t offset, char want);
    // Places the cursor on the first record of the current block whose
    // name is at least `key`, through its restart points.
    Result<void> seek_in_block(std::string_view key);
    // Decodes the key of the record at m_pos of the current block into
    // m_name, leaving `value` on its value bytes; returns the value type
    // bits.
    Result<std::uint8_t> read_key(ByteReader& value);
    Result<void> read_ref_value(std::uint8_t type, ByteReader& value, RefRecord& record);
    Result<std::uint64_t> read_index_value(std::uint8_t type, ByteReader& value);
    Result<void> seek_linear(std::uint64_t start, char type, std::string_view key);
    Result<void> seek(std::string_view key);
    Bytes block_bytes() const;

    const ReftableTable* m_table;
    Block m_block;
    std::uint32_t m_pos = 0;
    bool m_at_end = true;
    // The name of the record just read: the base of the next one's prefix,
    // and what it must sort after.
    std::string m_name;
    bool m_have_name = false;
    // Whether m_name is the base of the next record's prefix: not at the
    // start of a block or of a restart.
    bool m_base_valid = false;
    // The key of the seek, until a record at or past it has been read.
    std::string m_floor;
    RefNameRun m_names;
};

class ReftableTable {
public:
    // Checks the header and footer of `bytes` (the whole file): magic,
    // version 1 or 2, the hash of the table against `hash`, the
    // repository's (version 1 is SHA-1 only), the footer's copy of the
    // header, its CRC-32, and that the sections it names lie inside the
    // file. The error text says what is wrong, for the caller to name the
    // file.
    static Result<ReftableTable> parse(Bytes bytes, HashAlgorithm hash);

    // A cursor at the first reference record whose name is at least `key`:
    // through the ref index when the table has one, else from block to
    // block by their first names, then through the restart points.
    Result<ReftableCursor> seek(std::string_view key) const;

    // The record named `name`, nullopt when the table has none.
    Result<std::optional<RefRecord>> find(std::string_view name) const;

    std::uint32_t block_size() const { return m_block_size; }
    bool has_ref_index() const { return m_ref_index != 0; }

private:
    friend class ReftableCursor;
    ReftableTable() = default;

    Bytes m_bytes;
    std::uint32_t m_header_size = 0;
    std::uint32_t m_block_size = 0;
    std::uint64_t m_sections_end = 0; // where the footer begins
    std::uint64_t m_ref_index = 0;    // 0: none
    bool m_has_refs = false;
    HashAlgorithm m_hash = HashAlgorithm::Sha1;
};

} // namespace lib_git
