// The files backend: loose reference files merged with the
// packed-references file, a loose one hiding the packed one of its name.
#include "files_ref_backend.hpp"

#include "lib_git/loose_refs.hpp"
#include "lib_git/odb.hpp"
#include "lib_git/packed_refs.hpp"

#include <algorithm>
#include <limits>

namespace lib_git {

namespace {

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

// Whether `entries`, in name order, hold `name`.
bool range_holds(const PackedRefList& entries, std::string_view name)
{
    std::size_t low = 0;
    std::size_t high = entries.size();
    while (low < high) {
        const std::size_t mid = low + (high - low) / 2;
        if (entries.name_at(mid) < name)
            low = mid + 1;
        else
            high = mid;
    }
    return low < entries.size() && entries.name_at(low) == name;
}

class FilesBackend final : public RefBackend {
public:
    FilesBackend(std::filesystem::path git_dir, std::filesystem::path common_dir,
                 HashAlgorithm hash, RefReadHooks hooks)
        : m_git_dir(std::move(git_dir)), m_common_dir(std::move(common_dir)), m_hash(hash),
          m_packed(std::make_unique<PackedRefsSnapshot>(packed_refs_path(m_common_dir), hash,
                                                        hooks.before_packed_read)),
          m_hooks(std::move(hooks))
    {
    }

    Result<void> prepare() const override
    {
        LIB_GIT_TRY(m_packed->get());
        return {};
    }

    // The Git directory's own HEAD file.
    Result<std::optional<Reference>> head() const override
    {
        LIB_GIT_TRY_ASSIGN(auto head, read_loose_ref(m_git_dir, "HEAD", m_hash));
        if (!head) return std::nullopt;
        return Reference{"HEAD", std::move(*head), std::nullopt};
    }

    // Loose first, then packed as the file is now: the loose file may have
    // been packed since the snapshot. A loose file that cannot be used
    // fails in the words of following; a packed file that cannot be read
    // keeps its own text.
    Result<std::optional<Reference>> find(std::string_view name) const override
    {
        auto loose = read_loose_ref(base_dir_of(name), name, m_hash);
        if (!loose) return fail(std::string(k_follow_text), std::move(loose.error()));
        if (*loose) return Reference{std::string(name), std::move(**loose), std::nullopt};
        LIB_GIT_TRY_ASSIGN(const auto entry, m_packed->find_current(name));
        if (!entry) return std::nullopt;
        return Reference{std::string(name), entry->id, entry->peeled};
    }

    std::filesystem::path file_of(std::string_view name) const override
    {
        return base_dir_of(name) / name;
    }

    Result<void> for_each(std::string_view full_prefix, const BatchLookup* batch,
                          const std::function<void(const Result<Reference>&, const KnownTypes&)>&
                              visit) const override;

private:
    // Names outside "refs/", such as HEAD, belong to the work tree's own Git
    // directory; everything else is shared.
    const std::filesystem::path& base_dir_of(std::string_view name) const
    {
        return name.starts_with("refs/") ? m_common_dir : m_git_dir;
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
    // the index of the packed entry an item comes from, or null.
    void
    merge(std::string_view full_prefix, const Listing& listing,
          const std::function<void(const Result<Reference>&, const std::size_t*)>& visit) const;
    // merge() over the packed entries as kept, and the loose names.
    template <class Entries>
    void merge_sorted(
        std::string_view full_prefix, const Listing& listing, Entries entries,
        const std::function<void(const Result<Reference>&, const std::size_t*)>& visit) const;
    void visit_vanished(
        const std::string& name,
        const std::function<void(const Result<Reference>&, const std::size_t*)>& visit) const;

    std::filesystem::path m_git_dir;
    std::filesystem::path m_common_dir;
    HashAlgorithm m_hash;
    // Read once, then shared by every view of the store.
    std::unique_ptr<PackedRefsSnapshot> m_packed;
    RefReadHooks m_hooks;
};

Result<FilesBackend::Listing> FilesBackend::list(std::string_view full_prefix) const
{
    LIB_GIT_TRY_ASSIGN(auto loose, list_loose_refs(m_common_dir, walk_start(full_prefix)));
    if (m_hooks.after_loose_listing) m_hooks.after_loose_listing();
    LIB_GIT_TRY_ASSIGN(const PackedRefs* const packed_refs, m_packed->get());
    LIB_GIT_TRY_ASSIGN(auto range, packed_refs->with_prefix(full_prefix));
    std::vector<Reference> packed_since;
    const auto known = [&](std::string_view name) {
        return range_holds(range.entries, name) ||
               std::binary_search(loose.names.begin(), loose.names.end(), name);
    };
    for (const PackedRef& entry : m_packed->current_range_if_changed(full_prefix))
        if (!known(entry.name))
            packed_since.push_back(Reference{std::string(entry.name), entry.id, entry.peeled});
    return Listing{std::move(loose), std::move(range), std::move(packed_since)};
}

void FilesBackend::merge(
    std::string_view full_prefix, const Listing& listing,
    const std::function<void(const Result<Reference>&, const std::size_t*)>& visit) const
{
    // A damaged line where the prefix's entries lie may have been one of
    // them, so it is reported.
    for (const auto& line : listing.packed.invalid_lines)
        visit(fail(invalid_line_text(line)), nullptr);
    if (listing.packed.unlisted_invalid_lines != 0)
        visit(fail(unlisted_lines_text(listing.packed.unlisted_invalid_lines,
                                       packed_refs_path(m_common_dir))),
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
    listing.packed.entries.with_stored(
        [&](const auto entries) { merge_sorted(full_prefix, listing, entries, visit); });
    for (const Reference& reference : listing.packed_since) visit(reference, nullptr);
}

template <class Entries>
void FilesBackend::merge_sorted(
    std::string_view full_prefix, const Listing& listing, Entries entries,
    const std::function<void(const Result<Reference>&, const std::size_t*)>& visit) const
{
    const HashAlgorithm hash = m_hash;
    std::size_t next_packed = 0;
    // One item for all packed entries: its name keeps its storage, so that
    // many thousands of them cost no allocation each.
    Result<Reference> packed_item = Reference{};
    const auto visit_packed = [&](std::size_t index) {
        const auto& entry = entries[index];
        packed_item->name.assign(entry.name);
        packed_item->target = entry.id_of(entry.id, hash);
        if (entry.has_peeled)
            packed_item->peeled = entry.id_of(entry.peeled, hash);
        else
            packed_item->peeled.reset();
        visit(packed_item, &index);
    };
    StorageDevice known;
    for (const std::string& name : listing.loose.names) {
        if (!name.starts_with(full_prefix)) continue;
        while (next_packed < entries.size() && entries[next_packed].name < name)
            visit_packed(next_packed++);
        // Hidden by the loose file, and stale once that is gone: an entry
        // for a vanished name comes from the file as it is now.
        if (next_packed < entries.size() && entries[next_packed].name == name) ++next_packed;

        auto target = read_loose_ref(m_common_dir, name, m_hash, known);
        if (!target) {
            visit(std::unexpected(std::move(target.error())), nullptr);
        } else if (*target) {
            visit(Reference{name, std::move(**target), std::nullopt}, nullptr);
        } else {
            visit_vanished(name, visit);
        }
    }
    while (next_packed < entries.size()) visit_packed(next_packed++);
}

// A listed loose name whose file went away before it was read: git packed
// it since, or deleted it. The snapshot may be older than either, so the
// name is looked up in the packed file as it is now.
void FilesBackend::visit_vanished(
    const std::string& name,
    const std::function<void(const Result<Reference>&, const std::size_t*)>& visit) const
{
    const auto entry = m_packed->find_current(name);
    if (!entry)
        visit(std::unexpected(entry.error()), nullptr);
    else if (*entry)
        visit(Reference{name, (*entry)->id, (*entry)->peeled}, nullptr);
}

Result<void> FilesBackend::for_each(
    std::string_view full_prefix, const BatchLookup* batch,
    const std::function<void(const Result<Reference>&, const KnownTypes&)>& visit) const
{
    LIB_GIT_TRY_ASSIGN(const auto listing, list(full_prefix));
    if (batch == nullptr) {
        merge(full_prefix, listing,
              [&](const Result<Reference>& item, const std::size_t*) { visit(item, {}); });
        return {};
    }

    // The objects the packed entries name, then the peeled ones they record,
    // looked up in one batch. Loose references are few; theirs are looked
    // up alone.
    const PackedRefList& packed = listing.packed.entries;
    std::vector<ObjectId> ids;
    constexpr std::size_t k_none = std::numeric_limits<std::size_t>::max();
    std::vector<std::size_t> peeled_at(packed.size(), k_none);
    packed.with_stored([&](const auto entries) {
        std::size_t peeled_count = 0;
        for (const auto& entry : entries) peeled_count += entry.has_peeled ? 1 : 0;
        ids.reserve(entries.size() + peeled_count);
        for (const auto& entry : entries) ids.push_back(entry.id_of(entry.id, m_hash));
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (!entries[i].has_peeled) continue;
            peeled_at[i] = ids.size();
            ids.push_back(entries[i].id_of(entries[i].peeled, m_hash));
        }
    });
    const auto types = batch->odb.find_types(ids, batch->known_commit);

    merge(full_prefix, listing, [&](const Result<Reference>& item, const std::size_t* entry) {
        KnownTypes known;
        if (item && entry != nullptr) {
            const std::size_t i = *entry;
            known.object = types.at(i);
            if (peeled_at[i] != k_none) known.peeled = types.at(peeled_at[i]);
        }
        visit(item, known);
    });
    return {};
}

} // namespace

std::shared_ptr<RefBackend> make_files_backend(std::filesystem::path git_dir,
                                               std::filesystem::path common_dir, HashAlgorithm hash,
                                               RefReadHooks hooks)
{
    return std::make_shared<FilesBackend>(std::move(git_dir), std::move(common_dir), hash,
                                          std::move(hooks));
}

} // namespace lib_git
