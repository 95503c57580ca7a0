// The reference store: loose files and the packed-references file merged
// into one view, and peeling of references to the objects they name.
//
// References are looked up by their full names as stored: a reference inside
// a namespace keeps its "refs/namespaces/..." prefix, and symbolic targets are
// full names of that kind too.
#include "lib_git/refs.hpp"

#include "lib_git/loose_refs.hpp"
#include "lib_git/odb.hpp"
#include "lib_git/packed_refs.hpp"
#include "lib_git/quote.hpp"
#include "ref_resolve.hpp"

#include <algorithm>
#include <limits>

namespace lib_git {

namespace {

// Symbolic references are followed at most this many times; a chain that
// needs more steps is taken for damage.
constexpr int k_max_symbolic_steps = 5;

constexpr std::string_view k_follow_text =
    "Could not follow a single level of a symbolic reference";

std::filesystem::path packed_refs_path(const std::filesystem::path& common_dir)
{
    return common_dir / "packed-refs";
}

// The first directory of `prefix` to walk for loose references: the prefix
// up to its last slash, or all of "refs/" for a prefix outside it.
std::string walk_start(std::string_view prefix)
{
    if (!prefix.starts_with("refs/")) return "refs/";
    return std::string(prefix.substr(0, prefix.rfind('/') + 1));
}

} // namespace

struct RefView::Impl {
    std::filesystem::path git_dir;
    std::filesystem::path common_dir;
    std::string namespace_prefix;
    std::shared_ptr<PackedRefsSnapshot> packed;
    RefReadHooks hooks;

    // Names outside "refs/", such as HEAD, belong to the work tree's own Git
    // directory; everything else is shared.
    const std::filesystem::path& base_dir_of(std::string_view name) const
    {
        return name.starts_with("refs/") ? common_dir : git_dir;
    }

    // The reference a symbolic one names, loose first, then packed as the
    // file is now: the loose file may have been packed since the snapshot.
    // A loose file that cannot be used fails in the words of following; a
    // packed file that cannot be read keeps its own text.
    Result<std::optional<Reference>> lookup_target(std::string_view name) const
    {
        auto loose = read_loose_ref(base_dir_of(name), name);
        if (!loose) return fail(std::string(k_follow_text), std::move(loose.error()));
        if (*loose) return Reference{std::string(name), std::move(**loose), std::nullopt};
        LIB_GIT_TRY_ASSIGN(const auto entry, packed->find_current(name));
        if (!entry) return std::nullopt;
        return Reference{std::string(name), entry->id, entry->peeled};
    }

    // What an iteration over `full_prefix` merges: the loose names and the
    // packed entries; and the references that were packed and lost their
    // loose file between the snapshot and the loose listing, so that neither
    // holds them: those in the packed file as it is now whose names are in
    // neither, with their names kept here, since that file may be read
    // again while they are visited.
    struct Listing {
        LooseRefListing loose;
        PackedRange packed;
        std::vector<Reference> packed_since;
    };
    Result<Listing> list(std::string_view full_prefix) const;
    // Visits the references of `listing` in name order; `visit` also gets
    // the packed entry an item comes from, or null.
    void merge(std::string_view full_prefix, const Listing& listing,
               const std::function<void(const Result<Reference>&, const PackedRef*)>& visit) const;
    void visit_vanished(
        const std::string& name,
        const std::function<void(const Result<Reference>&, const PackedRef*)>& visit) const;
    // `known_commit` as in for_each_peeled(); may be empty.
    Result<ObjectId> peel(const Reference& reference, const ObjectDatabase& odb,
                          const KnownTypes& known,
                          const std::function<bool(const ObjectId&)>& known_commit) const;

    // Follows symbolic targets to a direct reference, loose files first.
    ResolveResult<Reference> follow(Reference reference) const
    {
        const SymbolicLookup lookup{
            [this](std::string_view name) { return lookup_target(name); },
            [this](std::string_view name) { return base_dir_of(name) / name; }};
        return follow_symbolic(std::move(reference), k_max_symbolic_steps, lookup);
    }
};

RefStore::RefStore(std::filesystem::path git_dir, std::filesystem::path common_dir,
                   std::string namespace_prefix, RefReadHooks hooks)
    : m_git_dir(std::move(git_dir)), m_common_dir(std::move(common_dir)),
      m_namespace_prefix(std::move(namespace_prefix)),
      m_packed(std::make_shared<PackedRefsSnapshot>(packed_refs_path(m_common_dir),
                                                    hooks.before_packed_read)),
      m_hooks(std::move(hooks))
{
}

Result<RefView> RefStore::open_view() const
{
    LIB_GIT_TRY(m_packed->get());
    auto impl = std::make_unique<RefView::Impl>();
    impl->git_dir = m_git_dir;
    impl->common_dir = m_common_dir;
    impl->namespace_prefix = m_namespace_prefix;
    impl->packed = m_packed;
    impl->hooks = m_hooks;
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
    LIB_GIT_TRY_ASSIGN(auto head, read_loose_ref(m_git_dir, "HEAD"));
    if (!head)
        return fail("The ref file " + quoted_form((m_git_dir / "HEAD").string()) +
                    " could not be read in full");
    if (const auto* id = std::get_if<ObjectId>(&*head)) return *id;

    // The packed file is read only when the branch is not a loose file.
    RefView::Impl refs{m_git_dir, m_common_dir, m_namespace_prefix, m_packed, m_hooks};

    auto branch = refs.follow(Reference{"HEAD", std::move(*head), std::nullopt});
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

RefView::RefView(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
RefView::RefView(RefView&&) noexcept = default;
RefView& RefView::operator=(RefView&&) noexcept = default;
RefView::~RefView() = default;

Result<RefView::Impl::Listing> RefView::Impl::list(std::string_view full_prefix) const
{
    LIB_GIT_TRY_ASSIGN(auto loose, list_loose_refs(common_dir, walk_start(full_prefix)));
    if (hooks.after_loose_listing) hooks.after_loose_listing();
    LIB_GIT_TRY_ASSIGN(const PackedRefs* const packed_refs, packed->get());
    LIB_GIT_TRY_ASSIGN(auto range, packed_refs->with_prefix(full_prefix));
    std::vector<Reference> packed_since;
    const auto known = [&](std::string_view name) {
        const auto by_name = [](const PackedRef& entry, std::string_view n) {
            return entry.name < n;
        };
        const auto at = std::lower_bound(range.entries.begin(), range.entries.end(), name, by_name);
        return (at != range.entries.end() && at->name == name) ||
               std::binary_search(loose.names.begin(), loose.names.end(), name);
    };
    for (const PackedRef& entry : packed->current_range_if_changed(full_prefix))
        if (!known(entry.name))
            packed_since.push_back(Reference{std::string(entry.name), entry.id, entry.peeled});
    return Listing{std::move(loose), std::move(range), std::move(packed_since)};
}

void RefView::Impl::merge(
    std::string_view full_prefix, const Listing& listing,
    const std::function<void(const Result<Reference>&, const PackedRef*)>& visit) const
{
    // A damaged line where the prefix's entries lie may have been one of
    // them, so it is reported.
    for (const auto& line : listing.packed.invalid_lines)
        visit(fail(invalid_line_text(line)), nullptr);
    if (listing.packed.unlisted_invalid_lines != 0)
        visit(fail(unlisted_lines_text(listing.packed.unlisted_invalid_lines,
                                       packed_refs_path(common_dir))),
              nullptr);
    for (const auto& dir : listing.loose.unreadable_dirs)
        if (dir.starts_with(full_prefix) || full_prefix.starts_with(dir))
            visit(fail("The file system could not be traversed"), nullptr);
    for (const auto& link : listing.loose.links_leading_out)
        if (link.starts_with(full_prefix) || full_prefix.starts_with(link))
            visit(fail("The symbolic link at \"" + link +
                       "\" leads out of the repository and was not followed"),
                  nullptr);

    // Both lists are in name order; merge them, a loose reference hiding the
    // packed one of the same name.
    const std::span<const PackedRef> entries = listing.packed.entries;
    auto next_packed = entries.begin();
    // One item for all packed entries: its name keeps its storage, so that
    // many thousands of them cost no allocation each.
    Result<Reference> packed_item = Reference{};
    const auto visit_packed = [&](const PackedRef& entry) {
        packed_item->name.assign(entry.name);
        packed_item->target = entry.id;
        packed_item->peeled = entry.peeled;
        visit(packed_item, &entry);
    };
    for (const std::string& name : listing.loose.names) {
        if (!name.starts_with(full_prefix)) continue;
        while (next_packed != entries.end() && next_packed->name < name)
            visit_packed(*next_packed++);
        // Hidden by the loose file, and stale once that is gone: an entry
        // for a vanished name comes from the file as it is now.
        if (next_packed != entries.end() && next_packed->name == name) ++next_packed;

        auto target = read_loose_ref(common_dir, name);
        if (!target) {
            visit(std::unexpected(std::move(target.error())), nullptr);
        } else if (*target) {
            visit(Reference{name, std::move(**target), std::nullopt}, nullptr);
        } else {
            visit_vanished(name, visit);
        }
    }
    while (next_packed != entries.end()) visit_packed(*next_packed++);
    for (const Reference& reference : listing.packed_since) visit(reference, nullptr);
}

// A listed loose name whose file went away before it was read: git packed
// it since, or deleted it. The snapshot may be older than either, so the
// name is looked up in the packed file as it is now.
void RefView::Impl::visit_vanished(
    const std::string& name,
    const std::function<void(const Result<Reference>&, const PackedRef*)>& visit) const
{
    const auto entry = packed->find_current(name);
    if (!entry)
        visit(std::unexpected(entry.error()), nullptr);
    else if (*entry)
        visit(Reference{name, (*entry)->id, (*entry)->peeled}, nullptr);
}

Result<ObjectId> RefView::Impl::peel(const Reference& reference, const ObjectDatabase& odb,
                                     const KnownTypes& known,
                                     const std::function<bool(const ObjectId&)>& known_commit) const
{
    // An object the batch did not look up (a loose reference's, a symbolic
    // one's) is looked up alone, with the same shortcut for the commits the
    // caller knows.
    const auto looked_up_alone = [&](const ObjectId& id) -> KnownTypes {
        if (!known_commit) return {};
        return {odb.find_types(std::span(&id, 1), known_commit).at(0), std::nullopt};
    };
    // Most references are direct; they need no copy to be followed.
    if (const auto* target = std::get_if<ObjectId>(&reference.target)) {
        auto id = known.object ? peel_object(odb, *target, reference.peeled, reference.name, known)
                               : peel_object(odb, *target, reference.peeled, reference.name,
                                             looked_up_alone(*target));
        if (!id) return std::unexpected(std::move(id.error().error));
        return *id;
    }
    auto direct = follow(reference);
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
    LIB_GIT_TRY_ASSIGN(const auto listing, m_impl->list(full_prefix));
    m_impl->merge(full_prefix, listing,
                  [&](const Result<Reference>& item, const PackedRef*) { visit(item); });
    return {};
}

Result<void> RefView::for_each_peeled(
    std::string_view prefix, const ObjectDatabase& odb,
    const std::function<bool(const ObjectId&)>& known_commit,
    const std::function<void(const Result<Reference>&, const Result<ObjectId>*)>& visit) const
{
    const std::string full_prefix = m_impl->namespace_prefix + std::string(prefix);
    LIB_GIT_TRY_ASSIGN(const auto listing, m_impl->list(full_prefix));

    // The objects the packed entries name, then the peeled ones they record,
    // looked up in one batch.
    const std::span<const PackedRef> packed = listing.packed.entries;
    std::vector<ObjectId> ids;
    ids.reserve(packed.size());
    for (const PackedRef& entry : packed) ids.push_back(entry.id);
    constexpr std::size_t k_none = std::numeric_limits<std::size_t>::max();
    std::vector<std::size_t> peeled_at(packed.size(), k_none);
    for (std::size_t i = 0; i < packed.size(); ++i) {
        if (!packed[i].peeled) continue;
        peeled_at[i] = ids.size();
        ids.push_back(*packed[i].peeled);
    }
    const auto types = odb.find_types(ids, known_commit);

    m_impl->merge(full_prefix, listing, [&](const Result<Reference>& item, const PackedRef* entry) {
        if (!item) return visit(item, nullptr);
        KnownTypes known;
        if (entry != nullptr) {
            const auto i = static_cast<std::size_t>(entry - packed.data());
            known.object = types.at(i);
            if (peeled_at[i] != k_none) known.peeled = types.at(peeled_at[i]);
        }
        const Result<ObjectId> peeled = m_impl->peel(*item, odb, known, known_commit);
        visit(item, &peeled);
    });
    return {};
}

Result<ObjectId> RefView::peel(const Reference& reference, const ObjectDatabase& odb) const
{
    return m_impl->peel(reference, odb, {}, {});
}

} // namespace lib_git
