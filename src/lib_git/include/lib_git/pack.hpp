// Pack files (.pack) and their entries.
//
// A pack starts with "PACK", a version (2 or 3) and the object count, and
// ends with a checksum of the repository's hash. Each entry is a header (type and inflated
// size in a variable-length number; for the two delta kinds, the base as a
// backwards offset or as an id) followed by one zlib stream.
#pragma once

#include "lib_git/bytes.hpp"
#include "lib_git/error.hpp"
#include "lib_git/file_access.hpp"
#include "lib_git/object_id.hpp"
#include "lib_git/object_type.hpp"
#include "lib_git/pack_index.hpp"
#include "lib_git/read_budget.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>

namespace lib_git {

// The entry types of a pack: the four object types and two delta kinds.
enum class PackEntryKind : std::uint8_t {
    Commit = 1,
    Tree = 2,
    Blob = 3,
    Tag = 4,
    OfsDelta = 6, // base at a smaller offset in the same pack
    RefDelta = 7, // base named by id, anywhere in the database
};

struct PackEntryHeader {
    PackEntryKind kind = PackEntryKind::Commit;
    std::uint64_t size = 0;        // inflated size: of the object, or of the delta
    std::uint64_t data_offset = 0; // where the zlib stream starts
    std::uint64_t base_offset = 0; // OfsDelta only
    ObjectId base_id;              // RefDelta only
};

// The object type of a non-delta entry kind; nullopt for the delta kinds.
std::optional<ObjectType> object_type_of(PackEntryKind kind);

// Checks the header and the room for the trailer, a checksum of `hash`;
// returns the object count.
Result<std::uint32_t> parse_pack_header(Bytes pack, HashAlgorithm hash);

// Parses the entry header at `offset` of a whole pack of `hash` whose header
// has been checked. Everything it names lies before the trailer.
Result<PackEntryHeader> parse_entry_header(Bytes pack, std::uint64_t offset, HashAlgorithm hash);

// The bytes from the entry data at `data_offset` up to the trailer, where
// that entry's zlib stream must end. The caller got the offset from
// parse_entry_header().
inline Bytes entry_data(Bytes pack, std::uint64_t data_offset, HashAlgorithm hash)
{
    return pack.first(pack.size() - id_size(hash)).subspan(static_cast<std::size_t>(data_offset));
}

// "could not read '<path>': " and the cause's message, keeping the cause.
Error file_error(const std::filesystem::path& path, const Error& cause);

// One pack: its index, mapped and checked when the pack is opened, and the
// pack file itself, mapped and checked against the index on first use.
class Pack {
public:
    // `index_path` names the .idx file; the caller has seen the .pack beside it.
    // Its ids are of `hash`, the repository's. With `reads_per_window` above 0, the index's
    // descriptor stays open and lookups read the ids where the budget of that many reads
    // per window allows (see find()).
    static Result<Pack> open(const std::filesystem::path& index_path, HashAlgorithm hash,
                             std::uint8_t reads_per_window = 0);
    // open(), but nullopt when the index is gone: git removes the packs a
    // repack replaced, also between a listing of their directory and this.
    static Result<std::optional<Pack>> open_if_present(const std::filesystem::path& index_path,
                                                       HashAlgorithm hash,
                                                       std::uint8_t reads_per_window = 0);

    const PackIndex& index() const { return *m_index; }
    HashAlgorithm hash() const { return m_index->hash(); }
    // The position of `id` in the index. The ids around it are read from
    // the index file while its read budget allows, and searched in the
    // mapping after that (find_id(), read_budget.hpp): a short run that looks
    // up a handful of scattered ids in a large index would fault in pages
    // for each.
    std::optional<std::uint32_t> find(const ObjectId& id);
    // Turns every later find() to the mapping, for a caller about to look
    // up so many ids that it will touch most of the index anyway.
    void stop_reading() { m_index_reads.stop_reading(); }
    const std::filesystem::path& pack_path() const { return m_pack_path; }

    // The whole pack file. The first call maps and checks it; a failure is
    // remembered and returned by every later call.
    Result<Bytes> data();
    // Whether data() found the pack file gone: a repack removed it after its
    // index was opened, and its objects are in the pack that replaced it.
    bool vanished() const { return m_vanished; }

private:
    Pack() = default;
    Result<void> map_and_check();
    static Result<Pack> with_index(const std::filesystem::path& index_path, MappedFile file,
                                   HashAlgorithm hash, std::uint8_t reads_per_window);

    std::filesystem::path m_pack_path;
    MappedFile m_index_file;
    std::optional<PackIndex> m_index;
    FileRegion m_index_ids; // the index's ids, for the reads of find()
    ReadBudget m_index_reads;
    // Where the last find() ended: a hint that changes no answer.
    FanoutTable::Cursor m_cursor;
    MappedFile m_pack_file;
    bool m_pack_checked = false;
    std::optional<Error> m_pack_error;
    bool m_vanished = false;
};

} // namespace lib_git
