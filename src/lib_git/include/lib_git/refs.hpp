// References of one repository, read only, by name and by prefix, whichever
// way the repository stores them.
#pragma once

#include "lib_git/error.hpp"
#include "lib_git/object_id.hpp"
#include "lib_git/ref_read_hooks.hpp"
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
class RefBackend;

class RefView;

class RefStore {
public:
    // HEAD is read from `git_dir`, every other reference from `common_dir`
    // (a linked work tree's own references from `git_dir` too), as
    // `storage` keeps them. `namespace_prefix` is empty, or
    // "refs/namespaces/<a>/refs/namespaces/<b>/" built from GIT_NAMESPACE;
    // iterations then list the references below it. HEAD is always the Git
    // directory's own. Ids are read as ids of `hash`, the repository's.
    RefStore(std::filesystem::path git_dir, std::filesystem::path common_dir,
             std::string namespace_prefix, HashAlgorithm hash,
             RefStorage storage = RefStorage::Files, RefReadHooks hooks = {});

    // A view over what the store read first, kept for the view's lifetime:
    // the packed-references file, or the table stack. It is read once per
    // store: a run opens several views (replacements, HEAD, the remotes)
    // and they all see the same snapshot. Only a name whose loose file is
    // gone when it is read (git packed or deleted it meanwhile), or is not
    // there when a symbolic reference is followed to it, is looked up in the
    // packed file as it is then.
    Result<RefView> open_view() const;

    // HEAD resolved to one id: symbolic HEAD followed and peeled; a
    // detached HEAD taken as it is. An unborn branch gives
    // "The rev-spec is malformed and misses a ref name, at <name>", the name
    // of the last reference reached from HEAD (as stored), and so does a
    // branch whose object is missing.
    Result<ObjectId> resolve_head(const ObjectDatabase& odb) const;

    // The name HEAD's symbolic chain ends at, whether that reference exists
    // or not; nullopt for a detached HEAD, or one that cannot be read or
    // followed.
    std::optional<std::string> head_target() const;

    const std::string& namespace_prefix() const { return m_namespace_prefix; }
    HashAlgorithm hash() const { return m_hash; }

private:
    std::string m_namespace_prefix;
    HashAlgorithm m_hash;
    // Shared with the views, so that it outlives a move of the store.
    std::shared_ptr<RefBackend> m_backend;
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
