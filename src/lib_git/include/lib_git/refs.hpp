// References: loose files and the packed-references file of one repository,
// read only.
#pragma once

#include "lib_git/error.hpp"
#include "lib_git/object_id.hpp"
#include "lib_git/reference.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace lib_git {

class ObjectDatabase;
class PackedRefsSnapshot;

class RefView;

// Lets a test act between two steps of a read, where git may rewrite the
// repository at any moment; empty outside tests.
struct RefReadHooks {
    // After the loose names of an iteration are listed, before their files
    // are read.
    std::function<void()> after_loose_listing = {};
    // Before each read of the packed-references file, just before it is
    // opened.
    std::function<void()> before_packed_read = {};
};

class RefStore {
public:
    // HEAD is read from `git_dir`, every other reference from `common_dir`.
    // `namespace_prefix` is empty, or "refs/namespaces/<a>/refs/namespaces/<b>/"
    // built from GIT_NAMESPACE; iterations then list the references below
    // it. HEAD is always the Git directory's own. Ids are read as ids of
    // `hash`, the repository's.
    RefStore(std::filesystem::path git_dir, std::filesystem::path common_dir,
             std::string namespace_prefix, HashAlgorithm hash, RefReadHooks hooks = {});

    // A view over the packed-references file as it was first read by this
    // store, kept for the view's lifetime. The file is read once per store:
    // a run opens several views (replacements, HEAD, the remotes) and they
    // all see the same snapshot. Only a name whose loose file is gone when
    // it is read (git packed or deleted it meanwhile), or is not there when
    // a symbolic reference is followed to it, is looked up in the file as
    // it is then.
    Result<RefView> open_view() const;

    // HEAD resolved to one id: symbolic HEAD followed and peeled; a
    // detached HEAD taken as it is. An unborn branch gives
    // "The rev-spec is malformed and misses a ref name, at <name>", the name
    // of the last reference reached from HEAD (as stored), and so does a
    // branch whose object is missing.
    Result<ObjectId> resolve_head(const ObjectDatabase& odb) const;

    const std::filesystem::path& git_dir() const { return m_git_dir; }
    const std::filesystem::path& common_dir() const { return m_common_dir; }
    const std::string& namespace_prefix() const { return m_namespace_prefix; }
    HashAlgorithm hash() const { return m_hash; }

private:
    std::filesystem::path m_git_dir;
    std::filesystem::path m_common_dir;
    std::string m_namespace_prefix;
    HashAlgorithm m_hash;
    // Shared with the views, so that it outlives a move of the store.
    std::shared_ptr<PackedRefsSnapshot> m_packed;
    RefReadHooks m_hooks;
};

class RefView {
public:
    RefView(RefView&&) noexcept;
    RefView& operator=(RefView&&) noexcept;
    ~RefView();

    // Visits every reference whose full name begins with `prefix`, loose and
    // packed merged (a loose one wins over a packed one of the same name).
    // An item that cannot be read is visited as an error value; a failure to
    // start the iteration is returned. An item lives only for its visit.
    Result<void> for_each(std::string_view prefix,
                          const std::function<void(const Result<Reference>&)>& visit) const;

    // Follows symbolic targets, then annotated tags, to the first object that
    // is not a tag.
    Result<ObjectId> peel(const Reference& reference, const ObjectDatabase& odb) const;

    // for_each() and peel() in one: `visit` gets each item with what peeling
    // it gives, or a null pointer when the item is an error. The objects the
    // packed entries name are looked up as one batch first, which with many
    // references saves most of the time (ObjectDatabase::find_types()); the
    // objects of loose and symbolic references are looked up alone. An
    // object `known_commit` accepts, if it exists, is a commit, so only its
    // presence is checked, in the batch or alone. `known_commit` may be
    // empty.
    Result<void> for_each_peeled(
        std::string_view prefix, const ObjectDatabase& odb,
        const std::function<bool(const ObjectId&)>& known_commit,
        const std::function<void(const Result<Reference>&, const Result<ObjectId>*)>& visit) const;

private:
    friend class RefStore;
    struct Impl;
    explicit RefView(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace lib_git
