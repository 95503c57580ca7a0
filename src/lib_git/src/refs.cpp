// The reference store: the backend the repository's format chose, and
// above it what is alike for every backend, following symbolic references
// and peeling them to the objects they name.
//
// References are looked up by their full names as stored: a reference inside
// a namespace keeps its "refs/namespaces/..." prefix, and symbolic targets are
// full names of that kind too.
#include "lib_git/refs.hpp"

#include "files_ref_backend.hpp"
#include "lib_git/odb.hpp"
#include "lib_git/quote.hpp"
#include "ref_backend.hpp"
#include "ref_resolve.hpp"
#include "reftable_ref_backend.hpp"

#include <unordered_map>

namespace lib_git {

namespace {

// Symbolic references are followed at most this many times; a chain that
// needs more steps is taken for damage.
constexpr int k_max_symbolic_steps = 5;

// Follows symbolic targets to a direct reference through `backend`.
ResolveResult<Reference> follow(const RefBackend& backend, Reference reference)
{
    const SymbolicLookup lookup{[&](std::string_view name) { return backend.find(name); },
                                [&](std::string_view name) { return backend.file_of(name); }};
    return follow_symbolic(std::move(reference), k_max_symbolic_steps, lookup);
}

std::shared_ptr<RefBackend> make_backend(RefStorage storage, std::filesystem::path git_dir,
                                         std::filesystem::path common_dir, HashAlgorithm hash,
                                         RefReadHooks hooks)
{
    if (storage == RefStorage::Reftable)
        return make_reftable_backend(std::move(git_dir), std::move(common_dir), hash,
                                     std::move(hooks));
    return make_files_backend(std::move(git_dir), std::move(common_dir), hash, std::move(hooks));
}

} // namespace

// The types of the objects looked up alone during one listing, by id: many
// loose references often name the same few objects.
using TypesById = std::unordered_map<ObjectId, TypeResult, ObjectIdHash>;

struct RefView::Impl {
    std::string namespace_prefix;
    std::shared_ptr<RefBackend> backend;

    // `known_commit` as in for_each_peeled(); may be empty. `alone` keeps
    // what was looked up alone for later references; may be null.
    Result<ObjectId> peel(const Reference& reference, const ObjectDatabase& odb,
                          const KnownTypes& known,
                          const std::function<bool(const ObjectId&)>& known_commit,
                          TypesById* alone) const;
};

RefStore::RefStore(std::filesystem::path git_dir, std::filesystem::path common_dir,
                   std::string namespace_prefix, HashAlgorithm hash, RefStorage storage,
                   RefReadHooks hooks)
    : m_namespace_prefix(std::move(namespace_prefix)), m_hash(hash),
      m_backend(
          make_backend(storage, std::move(git_dir), std::move(common_dir), hash, std::move(hooks)))
{
}

Result<RefView> RefStore::open_view() const
{
    LIB_GIT_TRY(m_backend->prepare());
    auto impl = std::make_unique<RefView::Impl>();
    impl->namespace_prefix = m_namespace_prefix;
    impl->backend = m_backend;
    return RefView(std::move(impl));
}

Result<ObjectId> RefStore::resolve_head(const ObjectDatabase& odb) const
{
    // The detail names the branch to create or repair: the last reference
    // reached from HEAD, as HEAD's chain names it.
    const auto unborn = [](Error cause, const std::string& name) {
        return fail("The rev-spec is malformed and misses a ref name, at " + name,
                    std::move(cause));
    };
    LIB_GIT_TRY_ASSIGN(auto head, m_backend->head());
    if (!head)
        return fail("The ref file " + quoted_form(m_backend->file_of("HEAD").string()) +
                    " could not be read in full");
    if (const auto* id = std::get_if<ObjectId>(&head->target)) return *id;

    auto branch = follow(*m_backend, std::move(*head));
    if (!branch) {
        if (branch.error().missing)
            return unborn(std::move(branch.error().error), branch.error().missing_name);
        return std::unexpected(std::move(branch.error().error));
    }
    auto id = peel_object(odb, std::get<ObjectId>(branch->target), branch->peeled, branch->name);
    if (!id) {
        if (id.error().missing) return unborn(std::move(id.error().error), branch->name);
        return std::unexpected(std::move(id.error().error));
    }
    return *id;
}

std::optional<std::string> RefStore::head_target() const
{
    const auto head = m_backend->head();
    if (!head || !*head || !std::holds_alternative<std::string>((*head)->target))
        return std::nullopt;
    auto end = follow(*m_backend, std::move(**head));
    if (end) return end->name;
    if (end.error().missing) return end.error().missing_name;
    return std::nullopt;
}

RefView::RefView(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
RefView::RefView(RefView&&) noexcept = default;
RefView& RefView::operator=(RefView&&) noexcept = default;
RefView::~RefView() = default;

Result<ObjectId> RefView::Impl::peel(const Reference& reference, const ObjectDatabase& odb,
                                     const KnownTypes& known,
                                     const std::function<bool(const ObjectId&)>& known_commit,
                                     TypesById* alone) const
{
    // An object the batch did not look up (a loose reference's, a symbolic
    // one's) is looked up alone, with the same shortcut for the commits the
    // caller knows, and once for all the references that name it.
    const auto looked_up_alone = [&](const ObjectId& id) -> KnownTypes {
        if (!known_commit) return {};
        if (alone == nullptr) return {odb.find_types(std::span(&id, 1), known_commit).at(0), {}};
        auto found = alone->find(id);
        if (found == alone->end())
            found = alone->emplace(id, odb.find_types(std::span(&id, 1), known_commit).at(0)).first;
        return {found->second, std::nullopt};
    };
    // Most references are direct; they need no copy to be followed.
    if (const auto* target = std::get_if<ObjectId>(&reference.target)) {
        auto id = known.object ? peel_object(odb, *target, reference.peeled, reference.name, known)
                               : peel_object(odb, *target, reference.peeled, reference.name,
                                             looked_up_alone(*target));
        if (!id) return std::unexpected(std::move(id.error().error));
        return *id;
    }
    auto direct = follow(*backend, reference);
    if (!direct) return std::unexpected(std::move(direct.error().error));
    const ObjectId& target = std::get<ObjectId>(direct->target);
    auto id = peel_object(odb, target, direct->peeled, direct->name, looked_up_alone(target));
    if (!id) return std::unexpected(std::move(id.error().error));
    return *id;
}

Result<void> RefView::for_each(std::string_view prefix,
                               const std::function<void(const Result<Reference>&)>& visit) const
{
    const std::string full_prefix = m_impl->namespace_prefix + std::string(prefix);
    return m_impl->backend->for_each(
        full_prefix, nullptr,
        [&](const Result<Reference>& item, const KnownTypes&) { visit(item); });
}

Result<void> RefView::for_each_peeled(
    std::string_view prefix, const ObjectDatabase& odb,
    const std::function<bool(const ObjectId&)>& known_commit,
    const std::function<void(const Result<Reference>&, const Result<ObjectId>*)>& visit) const
{
    const std::string full_prefix = m_impl->namespace_prefix + std::string(prefix);
    const BatchLookup batch{odb, known_commit};
    TypesById alone;
    return m_impl->backend->for_each(
        full_prefix, &batch, [&](const Result<Reference>& item, const KnownTypes& known) {
            if (!item) return visit(item, nullptr);
            const Result<ObjectId> peeled = m_impl->peel(*item, odb, known, known_commit, &alone);
            visit(item, &peeled);
        });
}

Result<ObjectId> RefView::peel(const Reference& reference, const ObjectDatabase& odb) const
{
    return m_impl->peel(reference, odb, {}, {}, nullptr);
}

} // namespace lib_git
