// The object database: loose objects, packs and alternates of one
// repository, read only.
#pragma once

#include "lib_git/bytes.hpp"
#include "lib_git/error.hpp"
#include "lib_git/object_id.hpp"
#include "lib_git/object_type.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace lib_git {

// ObjectType and object_type_name() come from object_type.hpp.

struct ObjectHeader {
    ObjectType type;
    std::uint64_t size;
};

struct Object {
    ObjectType type;
    std::vector<std::uint8_t> data;
};

// Reads reuse buffers and caches held inside, so one database must not be
// used by two threads at once.
class ObjectDatabase {
public:
    // Opens the object directory and the alternates it names. Fails with
    // "'<objects_dir>' wasn't a directory" when the directory is missing.
    static Result<ObjectDatabase> open(const std::filesystem::path& objects_dir);

    ObjectDatabase(ObjectDatabase&&) noexcept;
    ObjectDatabase& operator=(ObjectDatabase&&) noexcept;
    ~ObjectDatabase();

    // nullopt when no store holds the object; an error when a file that
    // should hold it is damaged or cannot be read.
    Result<std::optional<Object>> find(const ObjectId& id) const;

    // Type and size only, without inflating the whole object where the
    // storage allows it.
    Result<std::optional<ObjectHeader>> find_header(const ObjectId& id) const;

    // find_header() for many ids, the results in the order of `ids`. The ids
    // are looked up in sorted order and the pack entries read in the order
    // they lie in their packs, so that many objects cost a sweep through
    // each file instead of a scattered search for each.
    std::vector<Result<std::optional<ObjectHeader>>>
    find_headers(std::span<const ObjectId> ids) const;

    // find(), with absence reported as
    // "An object with id <40 hex> could not be found".
    Result<Object> read(const ObjectId& id) const;

    // read(), requiring a commit: otherwise "Object named <40 hex> was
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

    // How many pack indexes the object directory and its alternates hold.
    std::size_t pack_index_count() const;

private:
    struct Impl;
    explicit ObjectDatabase(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace lib_git
