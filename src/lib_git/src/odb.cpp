// The object database of one repository: the packs and loose objects of its
// object directory and of the alternates it names.
//
// A lookup searches every pack first (mapped, so a lookup is a binary search
// in memory), then every loose directory, and after a miss scans the pack
// directories once more for packs written since. Delta chains are resolved
// iteratively, newest entry first, then applied from the base outwards; the
// bases on the way are cached, so that the next object of the same chain
// starts where this one left off.
#include "lib_git/odb.hpp"

#include "delta_base_cache.hpp"
#include "lib_git/alternates.hpp"
#include "lib_git/delta.hpp"
#include "lib_git/inflate.hpp"
#include "lib_git/loose_object.hpp"
#include "lib_git/pack.hpp"
#include "lib_git/tag.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <functional>
#include <set>
#include <string>
#include <system_error>
#include <unordered_map>
#include <variant>

namespace lib_git {

namespace {

// Git writes chains of at most 4095 deltas; a longer chain is damaged or
// loops through REF_DELTA bases.
constexpr std::size_t k_max_delta_chain = 10000;
// The two sizes at the start of a delta take at most 10 bytes each.
constexpr std::size_t k_delta_header_prefix = 20;
// A tag starts with "object <hex id>\n" and "type <type>\n": 84 bytes at
// most, even with 64-digit ids and the longest type name. Peeling reads no
// more than this, however long the tag's message.
constexpr std::uint64_t k_tag_prefix_size = 256;

struct PackLocation {
    Pack* pack = nullptr;
    std::uint64_t offset = 0;
};

// One delta of a chain being resolved: where it is and its parsed header.
struct ChainLink {
    PackLocation where;
    PackEntryHeader header;
};

// An object directory with the packs found in it so far.
struct Store {
    std::filesystem::path directory;
    std::vector<std::unique_ptr<Pack>> packs;
    std::set<std::string> seen_indexes;
};

std::string not_found_text(const ObjectId& id)
{
    return "An object with id " + id.hex() + " could not be found";
}

Error entry_error(const PackLocation& where, const Error& cause)
{
    return Error{"could not read the object at offset " + std::to_string(where.offset) + " of '" +
                     where.pack->pack_path().string() + "': " + cause.message,
                 std::make_shared<const Error>(cause)};
}

Error entry_error(const PackLocation& where, std::string reason)
{
    return entry_error(where, Error{std::move(reason), nullptr});
}

// A loose object file, read whole but not yet inflated.
struct LooseFile {
    std::filesystem::path path;
    std::string content;

    Bytes compressed() const
    {
        return {reinterpret_cast<const std::uint8_t*>(content.data()), content.size()};
    }
};

// Where an object is stored.
using Location = std::variant<PackLocation, LooseFile>;

// The numbers 0 to count - 1 ordered by `bucket_of(i)`, a value below
// 2^16: a counting sort, stable within a bucket. Below a few thousand the
// order saves less than the table of buckets costs, so it stays as it is.
template <class BucketOf>
std::vector<std::size_t> counting_order(std::size_t count, const BucketOf& bucket_of)
{
    constexpr std::size_t k_buckets = std::size_t{1} << 16;
    constexpr std::size_t k_smallest_sorted = 4096;
    std::vector<std::size_t> order(count);
    if (count < k_smallest_sorted) {
        for (std::size_t i = 0; i < count; ++i) order[i] = i;
        return order;
    }
    std::vector<std::size_t> starts(k_buckets + 1, 0);
    for (std::size_t i = 0; i < count; ++i) ++starts[bucket_of(i) + 1];
    for (std::size_t b = 0; b < k_buckets; ++b) starts[b + 1] += starts[b];
    for (std::size_t i = 0; i < count; ++i) order[starts[bucket_of(i)]++] = i;
    return order;
}

// The positions of `ids` in the order of their first two bytes. Looked up
// in that order, the searches move through each index from front to back
// and mostly find their entries in cache lines the search before them
// brought in; the order within two bytes does not matter for that.
std::vector<std::size_t> sorted_by_id(std::span<const ObjectId> ids)
{
    return counting_order(ids.size(), [&](std::size_t i) {
        return std::size_t{ids[i].bytes[0]} << 8 | ids[i].bytes[1];
    });
}

// The positions of `locations` in roughly ascending offset (the top 16
// bits of the largest offset's width), so that their entries are read
// front to back through the packs.
std::vector<std::size_t> sorted_by_offset(std::span<const PackLocation> locations)
{
    std::uint64_t largest = 0;
    for (const PackLocation& where : locations) largest = std::max(largest, where.offset);
    const int shift = std::max(0, static_cast<int>(std::bit_width(largest)) - 16);
    return counting_order(locations.size(), [&](std::size_t i) {
        return static_cast<std::size_t>(locations[i].offset >> shift);
    });
}

// The outcome of reading an object that must be a commit.
Result<void> require_commit(const ObjectId& id, const Result<std::optional<ObjectType>>& type)
{
    if (!type) return std::unexpected(type.error());
    if (!*type) return fail(not_found_text(id));
    if (**type != ObjectType::Commit)
        return fail("Object named " + id.hex() +
                    " was supposed to be of kind commit, but was kind " +
                    std::string(object_type_name(**type)) + ".");
    return {};
}

} // namespace

struct ObjectDatabase::Impl {
    std::vector<Store> stores;
    std::uint64_t max_rebuilt_bytes = k_max_rebuilt_bytes;
    bool packs_scanned = false;
    // Indexes that could not be opened; a lookup that finds its object
    // nowhere else reports the first, since the object may be in that pack.
    std::vector<Error> damaged_indexes;
    Pack* last_pack = nullptr;

    Inflater inflater;
    DeltaBaseCache cache;
    std::vector<ChainLink> chain;
    std::vector<std::uint8_t> base;
    std::vector<std::uint8_t> delta;
    std::vector<std::uint8_t> result;
    // Of a prefix read: how much of the result of each delta of `chain`
    // is needed.
    std::vector<std::uint64_t> wanted;
    std::vector<std::uint8_t> tag_prefix;
    std::unordered_map<ObjectId, Result<std::optional<TagView>>, ObjectIdHash> tags;

    bool scan_packs();
    Result<std::optional<PackLocation>> find_in_packs(const ObjectId& id);
    std::vector<std::optional<PackLocation>> find_all_in_packs(std::span<const ObjectId> ids);
    Result<std::optional<LooseFile>> find_loose(const ObjectId& id);
    Result<std::optional<Location>> locate(const ObjectId& id, bool rescan_on_miss);
    Result<ObjectType> inflate_loose(const LooseFile& file, std::vector<std::uint8_t>& out);
    Result<ObjectHeader> inflate_loose_header(const LooseFile& file);

    Result<std::optional<ObjectType>> read(const ObjectId& id, std::vector<std::uint8_t>& out,
                                           std::optional<ObjectType> wanted);
    Result<ObjectType> read_packed(PackLocation where, std::vector<std::uint8_t>& out,
                                   std::optional<ObjectType> wanted);
    Result<void> apply_chain(PackLocation object, Bytes innermost_base,
                             std::optional<PackLocation> cache_base_as, ObjectType type,
                             std::vector<std::uint8_t>& out);

    Result<std::optional<ObjectType>> read_prefix(const ObjectId& id, std::uint64_t limit,
                                                  std::vector<std::uint8_t>& out);
    Result<ObjectType> read_packed_prefix(PackLocation where, std::uint64_t limit,
                                          std::vector<std::uint8_t>& out);
    Result<void> inflate_delta_prefix(const ChainLink& link, std::uint64_t wanted);
    Result<void> apply_prefix_chain(std::uint64_t base_size, std::vector<std::uint8_t>& out);
    Result<std::optional<TagView>> read_tag(const ObjectId& id);

    Result<std::optional<ObjectHeader>> read_header(const ObjectId& id);
    Result<ObjectHeader> read_packed_header(PackLocation where);
    Result<Location> delta_base(const PackLocation& delta, const PackEntryHeader& header);
};

// Adds the packs that appeared in any pack directory since the last scan;
// true when there was one.
bool ObjectDatabase::Impl::scan_packs()
{
    packs_scanned = true;
    bool added = false;
    for (Store& store : stores) {
        const auto pack_dir = store.directory / "pack";
        std::error_code error;
        std::set<std::string> names;
        for (std::filesystem::directory_iterator it(pack_dir, error), end; !error && it != end;
             it.increment(error))
            names.insert(it->path().filename().string());
        // Only indexes with their pack beside them: a pack being written or
        // removed has one without the other.
        for (const auto& name : names) {
            if (!name.ends_with(".idx") || store.seen_indexes.contains(name)) continue;
            const std::string stem = name.substr(0, name.size() - 4);
            if (!names.contains(stem + ".pack")) continue;
            store.seen_indexes.insert(name);
            auto pack = Pack::open(pack_dir / name);
            if (!pack) {
                damaged_indexes.push_back(pack.error());
                continue;
            }
            store.packs.push_back(std::make_unique<Pack>(std::move(*pack)));
            added = true;
        }
    }
    return added;
}

Result<std::optional<PackLocation>> ObjectDatabase::Impl::find_in_packs(const ObjectId& id)
{
    if (!packs_scanned) scan_packs();
    // Consecutive lookups (a walk, the objects of one commit) tend to hit
    // the same pack.
    auto try_pack = [&](Pack* pack) -> Result<std::optional<PackLocation>> {
        const auto position = pack->index().find(id);
        if (!position) return std::nullopt;
        const auto offset = pack->index().offset_at(*position);
        if (!offset)
            return std::unexpected(
                file_error(std::filesystem::path(pack->pack_path()).replace_extension(".idx"),
                           offset.error()));
        last_pack = pack;
        return PackLocation{pack, *offset};
    };
    if (last_pack != nullptr) {
        auto found = try_pack(last_pack);
        if (!found || *found) return found;
    }
    for (Store& store : stores) {
        for (auto& pack : store.packs) {
            if (pack.get() == last_pack) continue;
            auto found = try_pack(pack.get());
            if (!found || *found) return found;
        }
    }
    return std::nullopt;
}

// Where each of `ids` lies in the packs, looked up in sorted order (see
// sorted_by_id()). Ids not found, or whose entries cannot be located, are
// left empty.
std::vector<std::optional<PackLocation>>
ObjectDatabase::Impl::find_all_in_packs(std::span<const ObjectId> ids)
{
    std::vector<std::optional<PackLocation>> found(ids.size());
    for (const std::size_t i : sorted_by_id(ids)) {
        if (auto location = find_in_packs(ids[i]); location && *location) found[i] = **location;
    }
    return found;
}

Result<std::optional<LooseFile>> ObjectDatabase::Impl::find_loose(const ObjectId& id)
{
    for (const Store& store : stores) {
        auto path = loose_object_path(store.directory, id);
        auto content = read_loose_file(path);
        if (!content) return std::unexpected(content.error());
        if (*content) return LooseFile{std::move(path), std::move(**content)};
    }
    return std::nullopt;
}

Result<ObjectType> ObjectDatabase::Impl::inflate_loose(const LooseFile& file,
                                                       std::vector<std::uint8_t>& out)
{
    auto type = inflate_loose_object(file.compressed(), inflater, out);
    if (!type) return std::unexpected(file_error(file.path, type.error()));
    return type;
}

Result<ObjectHeader> ObjectDatabase::Impl::inflate_loose_header(const LooseFile& file)
{
    const auto header = lib_git::inflate_loose_header(file.compressed(), inflater);
    if (!header) return std::unexpected(file_error(file.path, header.error()));
    return ObjectHeader{header->type, header->size};
}

// Packs first, then loose files; after a miss, once more through the packs
// that appeared since the last scan. A miss while an index is damaged is
// that index's error, since the object may be in its pack.
Result<std::optional<Location>> ObjectDatabase::Impl::locate(const ObjectId& id,
                                                             bool rescan_on_miss)
{
    auto packed = find_in_packs(id);
    if (!packed) return std::unexpected(packed.error());
    if (*packed) return Location{**packed};
    auto loose = find_loose(id);
    if (!loose) return std::unexpected(loose.error());
    if (*loose) return Location{std::move(**loose)};
    if (rescan_on_miss && scan_packs()) {
        packed = find_in_packs(id);
        if (!packed) return std::unexpected(packed.error());
        if (*packed) return Location{**packed};
    }
    if (!damaged_indexes.empty()) return std::unexpected(damaged_indexes.front());
    return std::nullopt;
}

Result<std::optional<ObjectType>> ObjectDatabase::Impl::read(const ObjectId& id,
                                                             std::vector<std::uint8_t>& out,
                                                             std::optional<ObjectType> wanted)
{
    const auto where = locate(id, true);
    if (!where) return std::unexpected(where.error());
    if (!*where) return std::nullopt;
    const auto type = std::holds_alternative<PackLocation>(**where)
                          ? read_packed(std::get<PackLocation>(**where), out, wanted)
                          : inflate_loose(std::get<LooseFile>(**where), out);
    if (!type) return std::unexpected(type.error());
    return *type;
}

Result<ObjectType> ObjectDatabase::Impl::read_packed(PackLocation where,
                                                     std::vector<std::uint8_t>& out,
                                                     std::optional<ObjectType> wanted)
{
    chain.clear();
    PackLocation current = where;
    for (;;) {
        if (const auto* cached = cache.find(current.pack, current.offset)) {
            const ObjectType type = cached->type;
            if (wanted && type != *wanted) return type;
            if (chain.empty()) {
                out.assign(cached->data.begin(), cached->data.end());
                return type;
            }
            // Read in place: nothing is put in the cache before the first
            // delta has been applied to it.
            auto applied = apply_chain(where, cached->data, std::nullopt, type, out);
            if (!applied) return std::unexpected(applied.error());
            return type;
        }
        const auto data = current.pack->data();
        if (!data) return std::unexpected(data.error());
        const auto header = parse_entry_header(*data, current.offset);
        if (!header) return std::unexpected(entry_error(current, header.error()));

        if (const auto type = object_type_of(header->kind)) {
            if (wanted && *type != *wanted) return *type;
            if (header->size > k_max_object_size)
                return std::unexpected(entry_error(current, "object is too large"));
            // The object that ends the chain goes straight to `out` when
            // there is no delta to apply.
            std::vector<std::uint8_t>& target = chain.empty() ? out : base;
            const auto inflated = inflater.inflate_exact(entry_data(*data, header->data_offset),
                                                         header->size, target);
            if (!inflated) return std::unexpected(entry_error(current, inflated.error()));
            if (chain.empty()) return *type;
            auto applied = apply_chain(where, base, current, *type, out);
            if (!applied) return std::unexpected(applied.error());
            return *type;
        }

        if (chain.size() == k_max_delta_chain)
            return std::unexpected(entry_error(where, "delta chain is too long or loops"));
        chain.push_back({current, *header});
        const auto base_location = delta_base(current, *header);
        if (!base_location) return std::unexpected(base_location.error());
        if (const auto* packed = std::get_if<PackLocation>(&*base_location)) {
            current = *packed;
            continue;
        }
        const auto type = inflate_loose(std::get<LooseFile>(*base_location), base);
        if (!type) return std::unexpected(type.error());
        if (wanted && *type != *wanted) return *type;
        auto applied = apply_chain(where, base, std::nullopt, *type, out);
        if (!applied) return std::unexpected(applied.error());
        return *type;
    }
}

// Where the base of the delta entry at `delta` lives: an OFS_DELTA base is
// earlier in the same pack; a REF_DELTA base may be in any pack, or loose.
Result<Location> ObjectDatabase::Impl::delta_base(const PackLocation& delta,
                                                  const PackEntryHeader& header)
{
    if (header.kind == PackEntryKind::OfsDelta)
        return Location{PackLocation{delta.pack, header.base_offset}};
    auto found = locate(header.base_id, false);
    if (!found) return std::unexpected(found.error());
    if (!*found)
        return std::unexpected(
            entry_error(delta, "delta base " + header.base_id.hex() + " is missing"));
    return std::move(**found);
}

// Applies the deltas of `chain` from the innermost outwards to
// `innermost_base`, which lies in `base` or in the cache, for the object at
// `object`. Each base used on the way is cached, keyed by where it lives in
// its pack; the innermost one only when `cache_base_as` says where.
Result<void> ObjectDatabase::Impl::apply_chain(PackLocation object, Bytes innermost_base,
                                               std::optional<PackLocation> cache_base_as,
                                               ObjectType type, std::vector<std::uint8_t>& out)
{
    Bytes base_bytes = innermost_base;
    std::optional<PackLocation> base_location = cache_base_as;
    std::uint64_t rebuilt = 0;
    for (std::size_t i = chain.size(); i-- > 0;) {
        const ChainLink& link = chain[i];
        if (link.header.size > k_max_object_size)
            return std::unexpected(entry_error(link.where, "delta is too large"));
        const auto data = link.where.pack->data();
        if (!data) return std::unexpected(data.error());
        const auto inflated = inflater.inflate_exact(entry_data(*data, link.header.data_offset),
                                                     link.header.size, delta);
        if (!inflated) return std::unexpected(entry_error(link.where, inflated.error()));
        // A damaged header, or a size no object may have, is left for
        // apply_delta() to report.
        if (const auto sizes = parse_delta_header(delta);
            sizes && sizes->result_size <= k_max_object_size) {
            rebuilt += sizes->result_size;
            if (rebuilt > max_rebuilt_bytes)
                return std::unexpected(entry_error(object, "delta chain rebuilds too much"));
        }
        std::vector<std::uint8_t>& target = i == 0 ? out : result;
        const auto applied = apply_delta(base_bytes, delta, target);
        if (!applied) return std::unexpected(entry_error(link.where, applied.error()));
        if (base_location)
            cache.put(base_location->pack, base_location->offset, type, std::move(base));
        base.swap(result);
        if (result.capacity() == 0) result = cache.take_spare();
        base_bytes = base;
        base_location = link.where;
    }
    return {};
}

// The first `limit` bytes of the object at `where`. The chain is followed
// inwards as read_packed() does, and on the way each delta says how much of
// its base the start of its result copies from; then only those starts are
// rebuilt, from the innermost outwards. Nothing of it is cached: the bases
// are incomplete.
Result<ObjectType> ObjectDatabase::Impl::read_packed_prefix(PackLocation where, std::uint64_t limit,
                                                            std::vector<std::uint8_t>& out)
{
    chain.clear();
    wanted.clear();
    std::uint64_t needed = limit; // of the object at `current`
    std::uint64_t rebuilt = 0;
    PackLocation current = where;
    for (;;) {
        if (const auto* cached = cache.find(current.pack, current.offset)) {
            std::vector<std::uint8_t>& target = chain.empty() ? out : base;
            const auto size = std::min<std::uint64_t>(needed, cached->data.size());
            target.assign(cached->data.begin(),
                          cached->data.begin() + static_cast<std::ptrdiff_t>(size));
            const ObjectType type = cached->type;
            auto applied = apply_prefix_chain(cached->data.size(), out);
            if (!applied) return std::unexpected(applied.error());
            return type;
        }
        const auto data = current.pack->data();
        if (!data) return std::unexpected(data.error());
        const auto header = parse_entry_header(*data, current.offset);
        if (!header) return std::unexpected(entry_error(current, header.error()));

        if (const auto type = object_type_of(header->kind)) {
            if (header->size > k_max_object_size)
                return std::unexpected(entry_error(current, "object is too large"));
            std::vector<std::uint8_t>& target = chain.empty() ? out : base;
            const auto size = std::min(needed, header->size);
            const auto inflated =
                inflater.inflate_prefix(entry_data(*data, header->data_offset), size, target);
            if (!inflated) return std::unexpected(entry_error(current, inflated.error()));
            if (target.size() < size)
                return std::unexpected(
                    entry_error(current, "object data is shorter than its declared size"));
            auto applied = apply_prefix_chain(header->size, out);
            if (!applied) return std::unexpected(applied.error());
            return *type;
        }

        if (chain.size() == k_max_delta_chain)
            return std::unexpected(entry_error(where, "delta chain is too long or loops"));
        chain.push_back({current, *header});
        wanted.push_back(needed);
        auto inflated = inflate_delta_prefix(chain.back(), needed);
        if (!inflated) return std::unexpected(inflated.error());
        const auto prefix = delta_prefix(delta, needed);
        if (!prefix) return std::unexpected(entry_error(current, prefix.error()));
        rebuilt += prefix->result_size;
        if (rebuilt > max_rebuilt_bytes)
            return std::unexpected(entry_error(where, "delta chain rebuilds too much"));
        needed = prefix->base_reach;

        const auto base_location = delta_base(current, *header);
        if (!base_location) return std::unexpected(base_location.error());
        if (const auto* packed = std::get_if<PackLocation>(&*base_location)) {
            current = *packed;
            continue;
        }
        const LooseFile& file = std::get<LooseFile>(*base_location);
        const auto loose = inflate_loose_prefix(file.compressed(), needed, inflater, base);
        if (!loose) return std::unexpected(file_error(file.path, loose.error()));
        auto applied = apply_prefix_chain(loose->size, out);
        if (!applied) return std::unexpected(applied.error());
        return loose->type;
    }
}

// Into `delta`: as much of the start of the delta at `link` as the first
// `wanted` bytes of its result need.
Result<void> ObjectDatabase::Impl::inflate_delta_prefix(const ChainLink& link, std::uint64_t wanted)
{
    if (link.header.size > k_max_object_size)
        return std::unexpected(entry_error(link.where, "delta is too large"));
    const auto data = link.where.pack->data();
    if (!data) return std::unexpected(data.error());
    const auto size = std::min(link.header.size, delta_prefix_size(wanted));
    const auto inflated =
        inflater.inflate_prefix(entry_data(*data, link.header.data_offset), size, delta);
    if (!inflated) return std::unexpected(entry_error(link.where, inflated.error()));
    if (delta.size() < size)
        return std::unexpected(
            entry_error(link.where, "object data is shorter than its declared size"));
    return {};
}

// Rebuilds the starts that read_packed_prefix() found needed, from the one
// of the innermost base, in `base` unless the chain is empty, outwards.
Result<void> ObjectDatabase::Impl::apply_prefix_chain(std::uint64_t base_size,
                                                      std::vector<std::uint8_t>& out)
{
    for (std::size_t i = chain.size(); i-- > 0;) {
        const ChainLink& link = chain[i];
        auto inflated = inflate_delta_prefix(link, wanted[i]);
        if (!inflated) return std::unexpected(inflated.error());
        std::vector<std::uint8_t>& target = i == 0 ? out : result;
        const auto applied = apply_delta_prefix(base, base_size, delta, wanted[i], target);
        if (!applied) return std::unexpected(entry_error(link.where, applied.error()));
        // Checked by apply_delta_prefix().
        base_size = parse_delta_header(delta)->result_size;
        base.swap(result);
    }
    return {};
}

Result<std::optional<ObjectType>> ObjectDatabase::Impl::read_prefix(const ObjectId& id,
                                                                    std::uint64_t limit,
                                                                    std::vector<std::uint8_t>& out)
{
    const auto where = locate(id, true);
    if (!where) return std::unexpected(where.error());
    if (!*where) return std::nullopt;
    if (const auto* packed = std::get_if<PackLocation>(&**where)) {
        const auto type = read_packed_prefix(*packed, limit, out);
        if (!type) return std::unexpected(type.error());
        return *type;
    }
    const LooseFile& file = std::get<LooseFile>(**where);
    const auto header = inflate_loose_prefix(file.compressed(), limit, inflater, out);
    if (!header) return std::unexpected(file_error(file.path, header.error()));
    return header->type;
}

// The start of the tag, and the whole of it only when the start does not
// parse: a start that holds both lines gives what the whole would give, and
// any failure is then the whole object's own.
Result<std::optional<TagView>> ObjectDatabase::Impl::read_tag(const ObjectId& id)
{
    if (const auto type = read_prefix(id, k_tag_prefix_size, tag_prefix); type && *type) {
        if (const auto tag = parse_tag(tag_prefix)) return *tag;
    }
    std::vector<std::uint8_t> whole;
    const auto type = read(id, whole, std::nullopt);
    if (!type) return std::unexpected(type.error());
    if (!*type) return std::nullopt;
    const auto tag = parse_tag(whole);
    if (!tag) return std::unexpected(tag.error());
    return *tag;
}

Result<std::optional<ObjectHeader>> ObjectDatabase::Impl::read_header(const ObjectId& id)
{
    const auto where = locate(id, true);
    if (!where) return std::unexpected(where.error());
    if (!*where) return std::nullopt;
    const auto header = std::holds_alternative<PackLocation>(**where)
                            ? read_packed_header(std::get<PackLocation>(**where))
                            : inflate_loose_header(std::get<LooseFile>(**where));
    if (!header) return std::unexpected(header.error());
    return *header;
}

// The size comes from the first entry (for a delta, the result size at the
// start of its data); the type from the end of its chain, found by entry
// headers alone.
Result<ObjectHeader> ObjectDatabase::Impl::read_packed_header(PackLocation where)
{
    std::optional<std::uint64_t> size;
    PackLocation current = where;
    for (std::size_t steps = 0;; ++steps) {
        if (steps > k_max_delta_chain)
            return std::unexpected(entry_error(where, "delta chain is too long or loops"));
        if (const auto* cached = cache.find(current.pack, current.offset))
            return ObjectHeader{cached->type, size.value_or(cached->data.size())};
        const auto data = current.pack->data();
        if (!data) return std::unexpected(data.error());
        const auto header = parse_entry_header(*data, current.offset);
        if (!header) return std::unexpected(entry_error(current, header.error()));
        if (const auto type = object_type_of(header->kind))
            return ObjectHeader{*type, size.value_or(header->size)};

        if (!size) {
            std::array<std::uint8_t, k_delta_header_prefix> prefix{};
            const auto produced =
                inflater.inflate_prefix(entry_data(*data, header->data_offset), prefix);
            if (!produced) return std::unexpected(entry_error(current, produced.error()));
            const auto sizes = parse_delta_header(Bytes(prefix).first(*produced));
            if (!sizes) return std::unexpected(entry_error(current, sizes.error()));
            size = sizes->result_size;
        }
        const auto base_location = delta_base(current, *header);
        if (!base_location) return std::unexpected(base_location.error());
        if (const auto* packed = std::get_if<PackLocation>(&*base_location)) {
            current = *packed;
            continue;
        }
        const auto base_header = inflate_loose_header(std::get<LooseFile>(*base_location));
        if (!base_header) return std::unexpected(base_header.error());
        return ObjectHeader{base_header->type, *size};
    }
}

ObjectDatabase::ObjectDatabase(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
ObjectDatabase::ObjectDatabase(ObjectDatabase&&) noexcept = default;
ObjectDatabase& ObjectDatabase::operator=(ObjectDatabase&&) noexcept = default;
ObjectDatabase::~ObjectDatabase() = default;

Result<ObjectDatabase> ObjectDatabase::open(const std::filesystem::path& objects_dir,
                                            std::uint64_t max_rebuilt_bytes)
{
    std::error_code error;
    if (!std::filesystem::is_directory(objects_dir, error))
        return fail("'" + objects_dir.string() + "' wasn't a directory");
    auto impl = std::make_unique<Impl>();
    impl->max_rebuilt_bytes = max_rebuilt_bytes;
    for (auto& directory : object_directories(objects_dir))
        impl->stores.push_back(Store{std::move(directory), {}, {}});
    return ObjectDatabase(std::move(impl));
}

Result<std::optional<Object>> ObjectDatabase::find(const ObjectId& id) const
{
    Object object{ObjectType::Blob, {}};
    const auto type = m_impl->read(id, object.data, std::nullopt);
    if (!type) return std::unexpected(type.error());
    if (!*type) return std::nullopt;
    object.type = **type;
    return object;
}

Result<std::optional<Object>> ObjectDatabase::find_prefix(const ObjectId& id,
                                                          std::uint64_t size) const
{
    Object object{ObjectType::Blob, {}};
    const auto type = m_impl->read_prefix(id, size, object.data);
    if (!type) return std::unexpected(type.error());
    if (!*type) return std::nullopt;
    object.type = **type;
    return object;
}

Result<std::optional<TagView>> ObjectDatabase::find_tag(const ObjectId& id) const
{
    if (const auto known = m_impl->tags.find(id); known != m_impl->tags.end()) return known->second;
    return m_impl->tags.emplace(id, m_impl->read_tag(id)).first->second;
}

Result<std::optional<ObjectHeader>> ObjectDatabase::find_header(const ObjectId& id) const
{
    return m_impl->read_header(id);
}

std::vector<Result<std::optional<ObjectHeader>>>
ObjectDatabase::find_headers(std::span<const ObjectId> ids) const
{
    // Located in id order, then read in pack order.
    std::vector<PackLocation> locations;
    std::vector<std::size_t> located;
    std::vector<std::size_t> elsewhere;
    for (const std::size_t i : sorted_by_id(ids)) {
        const auto location = m_impl->find_in_packs(ids[i]);
        if (location && *location) {
            locations.push_back(**location);
            located.push_back(i);
        } else {
            elsewhere.push_back(i);
        }
    }
    std::vector<Result<std::optional<ObjectHeader>>> headers(ids.size(), std::nullopt);
    for (const std::size_t k : sorted_by_offset(locations)) {
        auto header = m_impl->read_packed_header(locations[k]);
        if (header)
            headers[located[k]] = *header;
        else
            headers[located[k]] = std::unexpected(std::move(header.error()));
    }
    // What the sweep did not find in a pack, or could not locate there,
    // takes the whole lookup, with its loose files, rescan and errors.
    for (const std::size_t i : elsewhere) headers[i] = m_impl->read_header(ids[i]);
    return headers;
}

Result<Object> ObjectDatabase::read(const ObjectId& id) const
{
    auto object = find(id);
    if (!object) return std::unexpected(object.error());
    if (!*object) return fail(not_found_text(id));
    return std::move(**object);
}

Result<Object> ObjectDatabase::read_commit(const ObjectId& id) const
{
    Object object{ObjectType::Commit, {}};
    auto read = read_commit_into(id, object.data);
    if (!read) return std::unexpected(read.error());
    return object;
}

Result<void> ObjectDatabase::read_commit_into(const ObjectId& id,
                                              std::vector<std::uint8_t>& buffer) const
{
    return require_commit(id, m_impl->read(id, buffer, ObjectType::Commit));
}

void ObjectDatabase::read_commits(std::span<const ObjectId> ids,
                                  const std::function<bool(Result<Bytes>)>& visit) const
{
    const std::vector<std::optional<PackLocation>> packed = m_impl->find_all_in_packs(ids);
    std::vector<std::uint8_t> buffer;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // What the sweep did not find in a pack, or could not locate there,
        // takes the whole lookup, with its loose files, rescan and errors.
        const auto type = packed[i] ? m_impl->read_packed(*packed[i], buffer, ObjectType::Commit)
                                    : m_impl->read(ids[i], buffer, ObjectType::Commit);
        const auto read = require_commit(ids[i], type);
        if (!visit(read ? Result<Bytes>(Bytes(buffer)) : std::unexpected(read.error()))) return;
    }
}

std::size_t ObjectDatabase::pack_index_count() const
{
    if (!m_impl->packs_scanned) m_impl->scan_packs();
    std::size_t count = 0;
    for (const Store& store : m_impl->stores) count += store.seen_indexes.size();
    return count;
}

} // namespace lib_git
