/*
 * Resolves ids to pack offsets or loose file contents across several object directories, searched
 * in the order given. Pack lookups all pass through find_entry_in_packs(), which makes the first
 * scan if none was made, and location_of() turns the index position into an offset. locate() adds
 * loose files, a rescan and the report of damaged indexes, while the batch lookups stay with the
 * packs. Scans only add packs; one that is gone keeps its place and is skipped.
 */
#include "object_locator.hpp"

#include "lib_git/file_access.hpp"

#include <algorithm>
#include <bit>
#include <system_error>

namespace lib_git {

Result<ObjectType> LooseFile::inflate(Inflater& inflater, std::vector<std::uint8_t>& out) const
{
    auto type = inflate_loose_object(compressed(), inflater, out);
    if (!type) return std::unexpected(file_error(path, type.error()));
    return type;
}

Result<LooseHeader> LooseFile::inflate_header(Inflater& inflater) const
{
    auto header = inflate_loose_header(compressed(), inflater);
    if (!header) return std::unexpected(file_error(path, header.error()));
    return header;
}

Result<LooseHeader> LooseFile::inflate_prefix(std::uint64_t limit, Inflater& inflater,
                                              std::vector<std::uint8_t>& out) const
{
    auto header = inflate_loose_prefix(compressed(), limit, inflater, out);
    if (!header) return std::unexpected(file_error(path, header.error()));
    return header;
}

ObjectLocator::ObjectLocator(std::vector<std::filesystem::path> directories, HashAlgorithm hash)
    : m_hash(hash)
{
    for (auto& directory : directories) m_stores.push_back(Store{std::move(directory), {}, {}});
}

// Adds the packs that appeared in any pack directory since the last scan;
// true when there was one.
bool ObjectLocator::scan_packs()
{
    // Set even if nothing is found, so that lookups in a database without packs do not list the
    // directories each time.
    m_packs_scanned = true;
    bool added = false;
    for (Store& store : m_stores) {
        const auto pack_dir = store.directory / "pack";
        // All names are collected before any is judged, since a listing may give an index before
        // or after its pack.
        std::set<std::string> names;
        // A pack directory that cannot be listed counts as holding no packs.
        if (auto entries = list_directory(pack_dir))
            for (DirectoryEntry& entry : *entries) names.insert(std::move(entry.name));
        // Only indexes with their pack beside them: a pack being written or
        // removed has one without the other.
        for (const auto& name : names) {
            // An index skipped for want of its pack is not marked as seen, so a later scan can
            // still take it up.
            if (!name.ends_with(".idx") || store.seen_indexes.contains(name)) continue;
            const std::string stem = name.substr(0, name.size() - 4);
            if (!names.contains(stem + ".pack")) continue;
            // The allowance is shared by all stores and scans; packs opened once it is used up get
            // 0 reads per window.
            const bool keep = m_kept_descriptors < k_max_read_pack_indexes;
            auto pack =
                Pack::open_if_present(pack_dir / name, m_hash, keep ? k_reads_per_window : 0);
            // Removed since the listing: it was replaced, and is no pack of ours.
            if (pack && !*pack) continue;
            // Damaged indexes are marked too, or each rescan would open them again and record the
            // same error twice.
            store.seen_indexes.insert(name);
            if (!pack) {
                m_damaged_indexes.push_back(pack.error());
                continue;
            }
            if (keep) ++m_kept_descriptors;
            // Held by pointer because m_last_pack and the entries handed out refer to the Pack
            // itself, which must not move when the vector grows.
            store.packs.push_back(std::make_unique<Pack>(std::move(**pack)));
            added = true;
        }
    }
    return added;
}

std::optional<PackEntry> ObjectLocator::find_entry_in_packs(const ObjectId& id)
{
    if (!m_packs_scanned) scan_packs();
    // Consecutive lookups (a walk, the objects of one commit) tend to hit
    // the same pack.
    auto try_pack = [&](Pack* pack) -> std::optional<PackEntry> {
        if (pack->vanished()) return std::nullopt;
        const auto position = pack->find(id);
        if (!position) return std::nullopt;
        // Changed only on a hit, so a miss does not lose the pack that served the previous
        // lookups.
        m_last_pack = pack;
        return PackEntry{pack, *position};
    };
    if (m_last_pack != nullptr) {
        if (auto found = try_pack(m_last_pack)) return found;
    }
    for (Store& store : m_stores) {
        for (auto& pack : store.packs) {
            if (pack.get() == m_last_pack) continue;
            if (auto found = try_pack(pack.get())) return found;
        }
    }
    return std::nullopt;
}

Result<PackLocation> ObjectLocator::location_of(const PackEntry& entry)
{
    const auto offset = entry.pack->index().offset_at(entry.position);
    // The offset comes from the index, so the error names that file: "x.idx" for the pack
    // "x.pack".
    if (!offset)
        return std::unexpected(
            file_error(std::filesystem::path(entry.pack->pack_path()).replace_extension(".idx"),
                       offset.error()));
    return PackLocation{entry.pack, *offset};
}

Result<std::optional<PackLocation>> ObjectLocator::find_in_packs(const ObjectId& id)
{
    const auto entry = find_entry_in_packs(id);
    if (!entry) return std::nullopt;
    LIB_GIT_TRY_ASSIGN(const PackLocation location, location_of(*entry));
    return location;
}

std::vector<std::optional<PackLocation>>
ObjectLocator::find_all_in_packs(std::span<const ObjectId> ids)
{
    return find_all_of(ids);
}

std::vector<std::optional<PackLocation>> ObjectLocator::find_all_in_packs(const ObjectIdList& ids)
{
    return find_all_of(ids);
}

template <class Ids>
std::vector<std::optional<PackLocation>> ObjectLocator::find_all_of(const Ids& ids)
{
    std::vector<std::optional<PackLocation>> found(ids.size());
    if (ids.size() >= k_mapped_batch) search_mapped_indexes();
    // Ids are visited in sorted order, but each answer goes to the id's own position, so `found`
    // lines up with `ids`.
    for (const std::size_t i : sorted_by_id(ids)) {
        // An error leaves the slot empty just as a miss does; a caller that needs the reason must
        // look the id up again, as read_commits() does.
        if (auto location = find_in_packs(ids[i]); location && *location) found[i] = **location;
    }
    return found;
}

Result<std::optional<LooseFile>> ObjectLocator::find_loose(const ObjectId& id)
{
    for (const Store& store : m_stores) {
        auto path = loose_object_path(store.directory, id);
        // Only a missing file moves the search to the next store; any other read failure ends it.
        LIB_GIT_TRY_ASSIGN(auto content, read_loose_file(path));
        if (content) return LooseFile{std::move(path), std::move(*content)};
    }
    return std::nullopt;
}

Result<std::optional<Location>> ObjectLocator::locate(const ObjectId& id, bool rescan_on_miss)
{
    LIB_GIT_TRY_ASSIGN(auto packed, find_in_packs(id));
    if (packed) return Location{*packed};
    LIB_GIT_TRY_ASSIGN(auto loose, find_loose(id));
    if (loose) return Location{std::move(*loose)};
    // Git writes the new pack before it removes loose objects, so an object that was in neither
    // place may be in a pack newer than the last scan. Without a new pack, searching again would
    // change nothing.
    if (rescan_on_miss && scan_packs()) {
        LIB_GIT_TRY_ASSIGN(packed, find_in_packs(id));
        if (packed) return Location{*packed};
    }
    if (!m_damaged_indexes.empty()) return std::unexpected(m_damaged_indexes.front());
    return std::nullopt;
}

void ObjectLocator::search_mapped_indexes()
{
    if (!m_packs_scanned) scan_packs();
    for (Store& store : m_stores)
        for (auto& pack : store.packs) pack->stop_reading();
}

std::size_t ObjectLocator::pack_index_count()
{
    if (!m_packs_scanned) scan_packs();
    std::size_t count = 0;
    // Counts damaged indexes as well as opened ones, and packs that have vanished since.
    for (const Store& store : m_stores) count += store.seen_indexes.size();
    return count;
}

bool ObjectLocator::rescan_after_failure()
{
    std::size_t vanished = 0;
    for (const Store& store : m_stores)
        for (const auto& pack : store.packs) vanished += pack->vanished() ? 1 : 0;
    // If two packs are gone and the last call saw none, this is true; the next call, still seeing
    // two, gets false, which keeps one loss from justifying endless retries.
    const bool newly_vanished = vanished != m_vanished_packs;
    m_vanished_packs = vanished;
    // Called before the result is combined, since `||` would skip the scan after a vanished pack,
    // and the retry needs the replacement pack to be known.
    const bool added = scan_packs();
    return newly_vanished || added;
}

std::vector<std::size_t> sorted_by_offset(std::span<const PackLocation> locations)
{
    std::uint64_t largest = 0;
    for (const PackLocation& where : locations) largest = std::max(largest, where.offset);
    // Keeps the sort keys below 65536: a largest offset of 1000000 is 20 bits wide, so the shift
    // is 4 and its key 62500. Offsets under 65536 are not shifted, and an empty list gives 0. The
    // key ignores the pack, so entries of different packs may interleave.
    const int shift = std::max(0, static_cast<int>(std::bit_width(largest)) - 16);
    return counting_order(locations.size(), [&](std::size_t i) {
        return static_cast<std::size_t>(locations[i].offset >> shift);
    });
}

} // namespace lib_git
