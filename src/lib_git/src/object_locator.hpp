// Where the objects of a database lie: which pack of which object directory
// holds an id, at what offset, or which loose file. The packs of each
// directory are found by listing its pack directory, once before the first
// lookup and again after a miss, for packs written since. The entries found
// in packs are read by delta_chain.cpp; a loose file found carries its own
// readers.
//
// Git may repack while we read: it writes the new pack, then removes the old
// ones and the loose objects it packed. A file gone since it was listed is a
// miss, never an error: a pack found gone is passed over from then on, and
// the read is tried again after a rescan (rescan_after_failure()). Packs
// already mapped stay readable, removed or not.
#pragma once

#include "id_order.hpp"
#include "lib_git/bytes.hpp"
#include "lib_git/error.hpp"
#include "lib_git/inflate.hpp"
#include "lib_git/loose_object.hpp"
#include "lib_git/object_id.hpp"
#include "lib_git/object_id_list.hpp"
#include "lib_git/object_type.hpp"
#include "lib_git/pack.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace lib_git {

struct PackLocation {
    Pack* pack = nullptr;
    std::uint64_t offset = 0;
};

// A loose object file, read whole but not yet inflated. Its readers name
// the file in their errors.
struct LooseFile {
    std::filesystem::path path;
    std::string content;

    Bytes compressed() const
    {
        return {reinterpret_cast<const std::uint8_t*>(content.data()), content.size()};
    }
    // The whole object into `out`.
    Result<ObjectType> inflate(Inflater& inflater, std::vector<std::uint8_t>& out) const;
    Result<LooseHeader> inflate_header(Inflater& inflater) const;
    // The header, and the first `limit` bytes of the object into `out`.
    Result<LooseHeader> inflate_prefix(std::uint64_t limit, Inflater& inflater,
                                       std::vector<std::uint8_t>& out) const;
};

// Where an object is stored.
using Location = std::variant<PackLocation, LooseFile>;

// A pack whose index holds an object, and the object's position there.
struct PackEntry {
    Pack* pack = nullptr;
    std::uint32_t position = 0;
};

class ObjectLocator {
public:
    // `directories`: the object directory, then its alternates; their
    // objects are named by `hash`.
    ObjectLocator(std::vector<std::filesystem::path> directories, HashAlgorithm hash);

    HashAlgorithm hash() const { return m_hash; }

    // Packs first, then loose files; after a miss, when `rescan_on_miss`,
    // once more through the packs that appeared since the last scan. A miss
    // while an index is damaged is that index's error, since the object may
    // be in its pack.
    Result<std::optional<Location>> locate(const ObjectId& id, bool rescan_on_miss);

    // The packs alone, as they are known now.
    Result<std::optional<PackLocation>> find_in_packs(const ObjectId& id);

    // find_in_packs() up to the index search: which pack holds `id`, without
    // reading where its entry starts. An object that only has to be there
    // costs the pages of one search.
    std::optional<PackEntry> find_entry_in_packs(const ObjectId& id);
    // Where the entry of `entry` starts; an error when its index cannot say.
    Result<PackLocation> location_of(const PackEntry& entry);

    // Where each of `ids` lies in the packs, looked up in the order of
    // sorted_by_id(). Ids not found, or whose entries cannot be located,
    // are left empty.
    std::vector<std::optional<PackLocation>> find_all_in_packs(std::span<const ObjectId> ids);
    std::vector<std::optional<PackLocation>> find_all_in_packs(const ObjectIdList& ids);

    // Searches the indexes in their mappings from now on (Pack::stop_reading()),
    // for a batch of lookups large enough to touch most of each index.
    void search_mapped_indexes();

    // How many pack indexes the directories hold.
    std::size_t pack_index_count();

    // After a read failed: whether it is worth trying again, because a pack
    // was found gone since the last call or the rescan this makes found a
    // new one. A read that fails on damage alone gives false, and its error
    // stands.
    bool rescan_after_failure();

private:
    // An object directory with the packs found in it so far.
    struct Store {
        std::filesystem::path directory;
        std::vector<std::unique_ptr<Pack>> packs;
        std::set<std::string> seen_indexes;
    };

    bool scan_packs();
    template <class Ids> std::vector<std::optional<PackLocation>> find_all_of(const Ids& ids);
    Result<std::optional<LooseFile>> find_loose(const ObjectId& id);

    HashAlgorithm m_hash;
    std::vector<Store> m_stores;
    bool m_packs_scanned = false;
    // Indexes that could not be opened; a lookup that finds its object
    // nowhere else reports the first.
    std::vector<Error> m_damaged_indexes;
    Pack* m_last_pack = nullptr;
    std::size_t m_kept_descriptors = 0;
    // How many packs had been found gone at the last rescan_after_failure().
    std::size_t m_vanished_packs = 0;
};

// The positions of `locations` in roughly ascending offset (the top 16
// bits of the largest offset's width), so that their entries are read
// front to back through the packs.
std::vector<std::size_t> sorted_by_offset(std::span<const PackLocation> locations);

} // namespace lib_git
