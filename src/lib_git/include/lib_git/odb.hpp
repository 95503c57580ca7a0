// The object database: loose objects, packs and alternates of one
// repository, read only.
#pragma once

#include "lib_git/bytes.hpp"
#include "lib_git/error.hpp"
#include "lib_git/object_id.hpp"
#include "lib_git/object_id_list.hpp"
#include "lib_git/object_type.hpp"
#include "lib_git/tag.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace lib_git {

// ObjectType, ObjectHeader and Object come from object_type.hpp.

// Reading an object from a delta chain rebuilds the result of each delta on
// the way; past this many bytes in all, the chain is taken for damage: a few
// KB of crafted deltas can ask for terabytes. Git deltifies objects below
// its core.bigFileThreshold (512 MiB) in chains of 50 by default (pack.depth),
// and such a chain fits even when nothing of it is cached.
inline constexpr std::uint64_t k_max_rebuilt_bytes = std::uint64_t{32} << 30;

// What ObjectDatabase::find_types() found of each id of a batch: its type,
// its absence, or the error looking it up gave. A byte per id, the errors
// kept aside: a batch of 100,000 references costs 100 KB, not the 5 MB a
// Result each would take.
class ObjectTypes {
public:
    explicit ObjectTypes(std::size_t count) : m_codes(count, k_absent) {}

    Result<std::optional<ObjectType>> at(std::size_t i) const;
    void set(std::size_t i, ObjectType type) { m_codes[i] = static_cast<std::uint8_t>(type); }
    void set(std::size_t i, Result<std::optional<ObjectHeader>> header);

private:
    static constexpr std::uint8_t k_absent = 0;
    static constexpr std::uint8_t k_failed = 0xff;
    std::vector<std::uint8_t> m_codes;
    std::unordered_map<std::size_t, Error> m_errors;
};

// Reads reuse buffers and caches held inside, so one database must not be
// used by two threads at once.
class ObjectDatabase {
public:
    // Opens the object directory and the alternates it names, whose objects
    // are named by `hash`, the repository's. Fails with
    // "'<objects_dir>' wasn't a directory" when the directory is missing.
    // An object whose delta chain rebuilds more than `max_rebuilt_bytes`
    // fails as a damaged pack entry does.
    static Result<ObjectDatabase> open(const std::filesystem::path& objects_dir, HashAlgorithm hash,
                                       std::uint64_t max_rebuilt_bytes = k_max_rebuilt_bytes);

    // The hash the database's objects are named by.
    HashAlgorithm hash() const;

    ObjectDatabase(ObjectDatabase&&) noexcept;
    ObjectDatabase& operator=(ObjectDatabase&&) noexcept;
    ~ObjectDatabase();

    // nullopt when no store holds the object; an error when a file that
    // should hold it is damaged or cannot be read.
    Result<std::optional<Object>> find(const ObjectId& id) const;

    // The type and the first `size` bytes of the object (all of it when it
    // is shorter); nullopt when no store holds it. Only what that start needs
    // is inflated: of a delta, the instructions that produce it and the part
    // of its base they copy from. Damage further on goes unseen.
    Result<std::optional<Object>> find_prefix(const ObjectId& id, std::uint64_t size) const;

    // The object line and type line at the start of the tag `id`, as
    // parse_tag() reads them; nullopt when no store holds it. They are read
    // from the start of the object; only when that does not hold them is the
    // whole object read, so that a damaged tag fails as reading and parsing
    // it whole does. Each id is read once per database and its answer, an
    // error included, kept: many references to one tag cost one read.
    Result<std::optional<TagView>> find_tag(const ObjectId& id) const;

    // Type and size only, without inflating the whole object where the
    // storage allows it.
    Result<std::optional<ObjectHeader>> find_header(const ObjectId& id) const;

    // find_header() for many ids, the results in the order of `ids`. The ids
    // are looked up in sorted order and the pack entries read in the order
    // they lie in their packs, so that many objects cost a sweep through
    // each file instead of a scattered search for each.
    std::vector<Result<std::optional<ObjectHeader>>>
    find_headers(std::span<const ObjectId> ids) const;

    // The types of `ids` as find_headers() finds them, except that an id
    // `known_commit` accepts is taken for a commit once a pack index is
    // found to hold it, without its offset or its entry being read: the
    // commit-graph already tells such an object's type, and only its
    // presence is left to check. Reading those entries is most of the cost
    // of a batch, large or small, as each lies somewhere else in a pack of
    // hundreds of MB, a page fault apiece. `known_commit` may be empty.
    ObjectTypes find_types(std::span<const ObjectId> ids,
                           const std::function<bool(const ObjectId&)>& known_commit) const;

    // find(), with absence reported as
    // "An object with id <full hex id> could not be found".
    Result<Object> read(const ObjectId& id) const;

    // read(), requiring a commit: otherwise "Object named <full hex id> was
    // supposed to be of kind commit, but was kind <kind>."
    Result<Object> read_commit(const ObjectId& id) const;

    // Reads a commit into `buffer`, reusing its storage, for the walk's
    // per-commit reads; same errors as read_commit().
    Result<void> read_commit_into(const ObjectId& id, std::vector<std::uint8_t>& buffer) const;

    // Reads the commits `ids` in that order, handing each to `visit` as its
    // bytes (valid during the call) or the error read_commit_into() would
    // give; `visit` returns false to stop. The ids are first looked up in
    // sorted order, so that a long list costs one sweep through the pack
    // indexes instead of a scattered search for each.
    void read_commits(std::span<const ObjectId> ids,
                      const std::function<bool(Result<Bytes>)>& visit) const;
    void read_commits(const ObjectIdList& ids,
                      const std::function<bool(Result<Bytes>)>& visit) const;

    // How many pack indexes the object directory and its alternates hold.
    std::size_t pack_index_count() const;

private:
    struct Impl;
    explicit ObjectDatabase(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace lib_git
